// contopt_griewank: the Griewank function in 500 variables on [-600, 600],
// continuous edition.
#include "console/program.hpp"
#include "problems/griewank/griewank.hpp"

namespace {

// Compiled-in settings of the continuous Griewank program: population 100 with NPOP2 10, up to
// 200000 iterations and 1000000 tries, CROSS_GATE 0.87, MUT_GATE 0.987, and EPS0 and EPS1 of 1e-6
// and 1e-4. main runs them with 500 variables and 1000 constraint values.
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
  s.NPOP2 = 10;
  s.MAXITER = 200000;
  s.MAX_TRIES = 1000000;
  s.CROSS_GATE = 0.87f;
  s.MUT_GATE = 0.987f;
  s.PSTEP0 = 0.9f;
  s.PSTEP1 = 0.5f;
  s.EPS0 = 1e-6f;
  s.EPS1 = 1e-4f;
  s.TSIZE = 2;
  s.HLEN = 5;
  return s;
}

}  // namespace

// GRIEWANGKS
int main() {
  return genet::run_entry("contopt_griewank", settings(), genet::griewank::init_block,
                          genet::griewank::problem(), {.NVAR = 500, .NCON = 1000, .NCON2 = 1000});
}
