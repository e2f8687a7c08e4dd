// contopt_razriv: the squared distance from the origin over a feasible set
// that falls apart into pieces, two variables on [0, 10]^2, continuous edition.
#include "console/program.hpp"
#include "problems/kniga_razriv/kniga_razriv.hpp"

namespace {

genet::ContinuousSettings settings() {
  genet::ContinuousSettings s;
  s.FL_FILES = 1;
  s.FL_ITER = 0;
  s.FL_INTER = 0;
  s.GROUP_SIZE = 10;
  s.FL_REAL = 1;
  s.USRC = 1;
  s.MUTMODE = 1;
  s.NPOP = 1;
  s.NPOP2 = 30;
  s.MAXITER = 50;
  s.MAX_TRIES = 1000000;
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

// KNIGA_RAZRIV
int main() {
  return genet::run_entry("contopt_razriv", settings(), genet::kniga_razriv::init_block,
                          genet::kniga_razriv::problem(), {.NVAR = 2, .NCON = 6, .NCON2 = 6});
}
