/*
 * Turns the engine's points into the problem's real points and calls the problem's routines
 * through QROBLH and QROBLK, counting each call in the shared ProblemBlock. QROBLH records the
 * point and objective value of its last call, and QROBLK, when REUSE_H is 1, hands that value back
 * for an identical point instead of calling PROG_K.
 */
#include "support/adapters.hpp"

namespace genet {

void Adapters::map(const double* X, double* XR, int NVAR) const {
  if (mapping_ == Mapping::Relative) {
    // Relative mapping scales into the box: with bounds [-5, 5] and X = 0.3, XR = 10 * 0.3 - 5 =
    // -2.
    for (int i = 0; i < NVAR; ++i) XR[i] = (block_.UPPER[i] - block_.LOWER[i]) * X[i] + block_.LOWER[i];
  } else if (grid_ != nullptr) {
    for (int i = 0; i < NVAR; ++i) XR[i] = X[i] * grid_->GSTEP[i] + grid_->GMID[i];
  } else {
    for (int i = 0; i < NVAR; ++i) XR[i] = X[i];
  }
}

void Adapters::QROBLH(const double* X, double* GCON, int NVAR, int NCON) {
  map(X, XR_H_, NVAR);
  // The continuous edition remembers the real point, the others the engine's.
  const double* kept = mapping_ == Mapping::Relative ? XR_H_ : X;
  for (int i = 0; i < NVAR; ++i) XH_LAST[i] = kept[i];
  problem_.PROG_H(XR_H_, GCON, FH_LAST, NVAR, NCON);
  ++block_.NCALL_H;
  if (count_violations_) {
    // A point counts as bad once, however many constraints fail; only the first negative
    // constraint is charged in VIOL_FIRST.
    for (int j = 0; j < NCON; ++j) {
      if (GCON[j] < 0.0) {
        ++block_.NCALL_BAD;
        ++block_.VIOL_FIRST[j];
        break;
      }
    }
  }
}

void Adapters::QROBLK(const double* X, double& F, int NVAR) {
  map(X, XR_K_, NVAR);
  if (block_.REUSE_H == 1) {
    // Compares in the same coordinates QROBLH stored, exactly, value by value; any difference
    // calls PROG_K.
    const double* point = mapping_ == Mapping::Relative ? XR_K_ : X;
    int i = 0;
    while (i < NVAR && point[i] == XH_LAST[i]) ++i;
    if (i == NVAR) {
      F = FH_LAST;
      return;
    }
  }
  problem_.PROG_K(XR_K_, F, NVAR);
  ++block_.NCALL_K;
}

}  // namespace genet
