// mixopt_penalized: the Generalized Penalized function in 30 continuous
// variables on [-50, 50], mixed edition, revision G1_1_2.
#include "console/program.hpp"
#include "problems/generalized_penalized/generalized_penalized.hpp"

namespace {

// Compiled-in settings of the penalized program under revision G1_1_2: a population of 100 with
// NPOP2 10, up to 1950000 iterations and 100000 tries, MUT_GATE 0.9, and EPS0 and EPS1 of 1e-26
// and 1e-24. main passes them to run_entry along with init_block, the routines, 30 variables and
// 60 for both NCON and NCON2.
genet::MixedSettings settings() {
  genet::MixedSettings s;
  s.revision = genet::Revision::G1_1_2;
  s.FL_ITER = 0;
  s.FL_INTER = 0;
  s.GROUP_SIZE = 10;
  s.FL_REAL = 1;
  s.USRC = 1;
  s.MUTMODE = 1;
  s.NPOP = 100;
  s.NPOP2 = 10;
  s.MAXITER = 1950000;
  s.MAX_TRIES = 100000;
  s.CROSS_GATE = 0.7f;
  s.MUT_GATE = 0.9f;
  s.PSTEP0 = 0.9f;
  s.PSTEP1 = 0.5f;
  s.EPS0 = 1e-26f;
  s.EPS1 = 1e-24f;
  s.TSIZE = 2;
  s.HLEN = 5;
  s.FL_GRID = 0;
  s.NGRID = 100;
  s.TASK_IN = 1;
  s.MUT_SCALE = 10.0;
  s.NPRN_FILE = 200;
  s.NPRN_CON = 200;
  s.MUT_GATE2 = 0.987f;
  s.GATE_P = 0.7f;
  s.GATE_ITER = 10000;
  return s;
}

}  // namespace

// GENERALIZED_PENALIZED
int main() {
  return genet::run_entry("mixopt_penalized", settings(), genet::generalized_penalized::init_block,
                          genet::generalized_penalized::problem(),
                          {.NVAR = 30, .NCON = 60, .NCON2 = 60});
}
