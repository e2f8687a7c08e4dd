/*
 * Routines of the disconnected-region problem: PROG_H writes six constraint values and the squared
 * norm, PROG_K gives only the squared norm, and init_block sets REUSE_H 1.
 */
#include "problems/kniga_razriv/kniga_razriv.hpp"

namespace genet::kniga_razriv {

namespace {

double squared_norm(double x1, double x2) { return x1 * x1 + x2 * x2; }

// Closed rectangle test; every comparison is false for a NaN coordinate.
bool in_rect(double x1, double x2, double x1_lo, double x1_hi, double x2_lo, double x2_hi) {
  return x2 >= x2_lo && x2 <= x2_hi && x1 >= x1_lo && x1 <= x1_hi;
}

}  // namespace

void PROG_H(const double* X, double* GCON, double& FH, int /*NVAR*/, int /*NCON*/) {
  const double x1 = X[0];
  const double x2 = X[1];
  // r is the squared distance from (5, 3). At (6, 1), r = 1 + 4 = 5, so GCON[0] = -4, GCON[1] is
  // about 31.01 and GCON[2] = -1.
  const double r = (x1 - 5.0) * (x1 - 5.0) + (x2 - 3.0) * (x2 - 3.0);
  GCON[0] = r - 9.0;
  GCON[1] = kOuterR2 - r;
  GCON[2] = (x1 + x2) - 8.0;
  // The rectangle flag starts at -1 and turns to 1 only when one of the three tests holds; for
  // example, (6, 1) lies in A.
  GCON[3] = -1.0;
  if (in_rect(x1, x2, 6.0, 7.0, 0.0, 2.0) ||    // A
      in_rect(x1, x2, 2.5, 3.0, 5.0, 5.5) ||    // B
      in_rect(x1, x2, 10.0, 12.0, 1.0, 2.0)) {  // C
    GCON[3] = 1.0;
  }
  GCON[4] = x1;
  GCON[5] = x2;
  FH = squared_norm(x1, x2);
}

void PROG_K(const double* X, double& F, int /*NVAR*/) { F = squared_norm(X[0], X[1]); }

ProblemRoutines problem() { return ProblemRoutines{&PROG_H, &PROG_K}; }

void init_block(ProblemBlock& block) {
  block = ProblemBlock{};
  block.set_box(0.0, 10.0);
  block.REUSE_H = 1;
  block.FINAL_X = 1;
  block.FINAL_20 = 0;
}

}  // namespace genet::kniga_razriv
