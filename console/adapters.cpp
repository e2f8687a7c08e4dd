#include "console/adapters.hpp"

namespace genet {

void Adapters::QROBLH(const double* X, double* GCON, int NVAR, int NCON) {
  // The continuous edition remembers the real point (the problem's point
  // itself), the others the engine's.
  const double* real = XR_H_;
  if (map_->relative()) {
    map_->to_real(X, XH_LAST, NVAR);
    real = XH_LAST;
  } else {
    map_->to_real(X, XR_H_, NVAR);
    for (int i = 0; i < NVAR; ++i) XH_LAST[i] = X[i];
  }
  problem_.PROG_H(real, GCON, FH_LAST, NVAR, NCON);
  ++block_.NCALL_H;
  if (count_violations_) {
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
  map_->to_real(X, XR_K_, NVAR);
  if (block_.REUSE_H == 1) {
    const double* point = map_->relative() ? XR_K_ : X;
    if (kernels_->all_equal(point, XH_LAST, NVAR)) {
      F = FH_LAST;
      return;
    }
  }
  problem_.PROG_K(XR_K_, F, NVAR);
  ++block_.NCALL_K;
}

}  // namespace genet
