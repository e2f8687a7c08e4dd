#include "console/adapters.hpp"

namespace genet {

void Adapters::QROBLH(const double* X, double* GCON, int NVAR, int NCON) {
  // The continuous edition remembers the real point (the problem's point
  // itself), the others the engine's.
  const double* real = X;  // in real coordinates the point needs no mapping
  if (map_->relative()) {
    map_->to_real(X, XH_LAST, NVAR);
    real = XH_LAST;
  } else {
    if (!map_->identity()) {
      map_->to_real(X, XR_H_, NVAR);
      real = XR_H_;
    }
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
  // The point compared with QROBLH's is the real one in relative
  // coordinates, else the engine's: then the mapping waits until the
  // problem is called.
  const bool relative = map_->relative();
  if (relative) map_->to_real(X, XR_K_, NVAR);
  if (block_.REUSE_H == 1) {
    const double* point = relative ? XR_K_ : X;
    if (kernels_->all_equal(point, XH_LAST, NVAR)) {
      F = FH_LAST;
      return;
    }
  }
  const double* real = XR_K_;
  if (!relative) {
    if (map_->identity()) real = X;
    else map_->to_real(X, XR_K_, NVAR);
  }
  problem_.PROG_K(real, F, NVAR);
  ++block_.NCALL_K;
}

}  // namespace genet
