#include "problems/begin_k_h_100/begin_k_h_100.hpp"

#include <cmath>

namespace genet::begin_k_h_100 {

void PROG_H(const double* X, double* GCON, double& /*FH*/, int /*NVAR*/, int /*NCON*/) {
  const double x1 = X[0];
  const double x2 = X[1];
  GCON[0] = x1;
  GCON[1] = 1.0 - x1;
  GCON[2] = x2;
  GCON[3] = 10.0 - x2;
}

void PROG_K(const double* X, double& F, int /*NVAR*/) {
  const double x1 = X[0];
  const double x2 = X[1];
  // The quartic in the fixed order of its terms, products left to right.
  const double p =
      (x1 * kC108 + ((x1 * x1 * x1 * 64.0 - (x1 * x1) * (x1 * x1) * 30.0) - x1 * x1 * kC438)) +
      kC012;
  const double w = std::sin(x2 * kFreq) * 1000.0 * p;
  const double d = x2 * x2 * kDamp + 1.0;
  F = -std::fabs(w / d);
}

ProblemRoutines problem() { return ProblemRoutines{&PROG_H, &PROG_K}; }

void init_block(ProblemBlock& block) {
  block = ProblemBlock{};
  block.set_box(0.0, 10.0);
  block.REUSE_H = 0;
  block.FINAL_X = 1;
  block.FINAL_20 = 0;
}

}  // namespace genet::begin_k_h_100
