// Settings of the two Rastrigin programs (mixed edition, revision G1_1); they
// differ only in the mutation gate.
#pragma once

#include "core/settings.hpp"

namespace genet::rastrigin {

inline MixedSettings settings(double MUT_GATE) {
  MixedSettings s;
  s.revision = Revision::G1_1;
  s.FL_ITER = 0;
  s.FL_INTER = 0;
  s.GROUP_SIZE = 10;
  s.FL_REAL = 1;
  s.USRC = 1;
  s.MUTMODE = 2;
  s.NPOP = 100;
  s.NPOP2 = 10;
  s.MAXITER = 195000;
  s.MAX_TRIES = 100000;
  s.CROSS_GATE = 0.87f;
  s.MUT_GATE = MUT_GATE;
  s.PSTEP0 = 0.9f;
  s.PSTEP1 = 0.5f;
  s.EPS0 = 1e-6f;
  s.EPS1 = 1e-4f;
  s.TSIZE = 2;
  s.HLEN = 5;
  s.FL_GRID = 0;
  s.NGRID = 100;
  s.TASK_IN = 1;
  s.MUT_SCALE = 10.0;
  return s;
}

}  // namespace genet::rastrigin
