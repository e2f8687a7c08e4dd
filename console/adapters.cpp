#include "console/adapters.hpp"

namespace genet {

void Adapters::QROBLH(const double* X, double* GCON, int NVAR, int NCON, const double* mapped, bool numbers) {
  // The continuous edition remembers the real point (the problem's point
  // itself), the others the engine's.
  const double* real = X;  // in real coordinates the point needs no mapping
  if (map_->relative() && mapped == XH_LAST) {
    XH_numbers_ = numbers;
    real = XH_LAST;
  } else if (map_->relative()) {
    XH_numbers_ = map_->to_real_relative(X, XH_LAST, NVAR);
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
  // QROBLH has just remembered this point (the real one in relative
  // coordinates, else the engine's): the comparison of the two is that of
  // XH_LAST with itself, true unless it holds a NaN (which the map to real
  // units noted in relative coordinates).
  if (block_.REUSE_H == 1 && (map_->relative() ? XH_numbers_ : kernels_->all_equal(XH_LAST, XH_LAST, NVAR))) {
    F = FH_LAST;
    return;
  }
  const double* real = X;  // in real coordinates the point needs no mapping
  if (!map_->identity()) {
    map_->to_real(X, XR_K_, NVAR);
    real = XR_K_;
  }
  problem_.PROG_K(real, F, NVAR);
  ++block_.NCALL_K;
}

}  // namespace genet
