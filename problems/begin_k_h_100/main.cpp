// contopt_kh100: a two-variable problem on [0, 10]^2 whose objective is the
// negated absolute value of a quartic times a damped sine, continuous edition.
#include "console/program.hpp"
#include "problems/begin_k_h_100/begin_k_h_100.hpp"

namespace {

genet::ContinuousSettings settings() {
  genet::ContinuousSettings s;
  s.FL_FILES = 1;
  s.FL_ITER = 0;
  s.FL_INTER = 0;
  s.GROUP_SIZE = 10;
  s.FL_REAL = 1;
  s.USRC = 1;
  s.MUTMODE = 2;
  s.NPOP = 100;
  s.NPOP2 = 50;
  s.MAXITER = 20;
  s.MAX_TRIES = 100000;
  s.CROSS_GATE = 0.7f;
  s.MUT_GATE = 0.0087f;
  s.PSTEP0 = 0.9f;
  s.PSTEP1 = 0.5f;
  s.EPS0 = 1e-19f;
  s.EPS1 = 1e-17f;
  s.TSIZE = 2;
  s.HLEN = 5;
  return s;
}

}  // namespace

// BEGIN+K+H_100
int main() {
  return genet::run_entry("contopt_kh100", settings(), genet::begin_k_h_100::init_block,
                          genet::begin_k_h_100::problem(), {.NVAR = 2, .NCON = 4, .NCON2 = 4});
}
