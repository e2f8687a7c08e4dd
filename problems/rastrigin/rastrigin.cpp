/*
 * Rastrigin routines in two sets over shared helpers: PROG_H and PROG_K take their count from
 * NVAR, PROG_H_500 and PROG_K_500 always use 500, and box_block builds the blocks of both
 * programs, which differ only in the integer flag.
 */
#include "problems/rastrigin/rastrigin.hpp"

#include <cmath>

namespace genet::rastrigin {

namespace {

void constraints(const double* X, double* GCON, int n) {
  for (int i = 1; i <= n; ++i) {
    GCON[2 * i - 2] = 500.0 - X[i - 1];
    GCON[2 * i - 1] = X[i - 1] + 500.0;
  }
}

double objective(const double* X, int n) {
  // F starts at 10 n and each variable adds x^2 - 10 cos(2 pi' x). At x = 0 a term is -10, so the
  // origin gives 10 n - 10 n = 0.
  double F = static_cast<double>(10 * n);
  for (int i = 1; i <= n; ++i) {
    const double x = X[i - 1];
    F = (x * x + F) - std::cos((kPiF * 2.0) * x) * 10.0;
  }
  return F;
}

void box_block(ProblemBlock& block, int integer_flag) {
  block = ProblemBlock{};
  block.set_box(-50.0, 50.0);
  block.REUSE_H = 0;
  block.FINAL_X = 1;
  block.set_all_integer(integer_flag);
}

}  // namespace

void PROG_H(const double* X, double* GCON, double& /*FH*/, int NVAR, int /*NCON*/) {
  constraints(X, GCON, NVAR);
}

void PROG_K(const double* X, double& F, int NVAR) { F = objective(X, NVAR); }

void PROG_H_500(const double* X, double* GCON, double& /*FH*/, int /*NVAR*/, int /*NCON*/) {
  constraints(X, GCON, kN500);
}

void PROG_K_500(const double* X, double& F, int /*NVAR*/) { F = objective(X, kN500); }

ProblemRoutines problem() { return ProblemRoutines{&PROG_H, &PROG_K}; }

ProblemRoutines problem_500() { return ProblemRoutines{&PROG_H_500, &PROG_K_500}; }

void init_block(ProblemBlock& block) { box_block(block, 0); }

void init_block_500(ProblemBlock& block) { box_block(block, 1); }

}  // namespace genet::rastrigin
