/*
 * Griewank routines that share one helper for the sum and the product. PROG_H writes the box
 * constraints and FH, PROG_K gives the weighted objective, and init_block sets REUSE_H 1.
 */
#include "problems/griewank/griewank.hpp"

#include <cmath>

namespace genet::griewank {

const double WPROD = 1.0;
const double WSUM = 1.0;

namespace {

// Squared-sum term S and cosine-product term P, accumulated in index order
// and rounded to double after every step.
void sum_and_product(const double* X, int NVAR, double& S, double& P) {
  S = 0.0;
  P = 1.0;
  for (int i = 1; i <= NVAR; ++i) {
    const double x = X[i - 1];
    S = S + x * x / 4000.0;
    // i starts at 1, so the divisor sqrt(i) is never zero; for i = 4 the factor is cos(x / 2).
    P = P * std::cos(x / std::sqrt(static_cast<double>(i)));
  }
}

}  // namespace

void PROG_H(const double* X, double* GCON, double& FH, int NVAR, int /*NCON*/) {
  for (int i = 1; i <= NVAR; ++i) {
    GCON[2 * i - 2] = 600.0 - X[i - 1];
    GCON[2 * i - 1] = X[i - 1] + 600.0;
  }
  double S = 0.0;
  double P = 1.0;
  sum_and_product(X, NVAR, S, P);
  // This is the same expression as PROG_K with both weights at 1.0; multiplying by 1.0 is exact,
  // so the two routines give the same double.
  FH = (S + 1.0) - P;
}

void PROG_K(const double* X, double& F, int NVAR) {
  double S = 0.0;
  double P = 1.0;
  sum_and_product(X, NVAR, S, P);
  F = (WSUM * S + 1.0) - WPROD * P;
}

ProblemRoutines problem() { return ProblemRoutines{&PROG_H, &PROG_K}; }

void init_block(ProblemBlock& block) {
  block = ProblemBlock{};
  block.set_box(-600.0, 600.0);
  block.REUSE_H = 1;
  block.FINAL_X = 1;
  block.FINAL_20 = 0;
}

}  // namespace genet::griewank
