// Penalized test function in 30 continuous variables on the box [-50, 50];
// the constraint values restate the box.
#pragma once

#include "console/problem.hpp"

namespace genet::generalized_penalized {

// GCON[2i-2] = 50 - x_i and GCON[2i-1] = x_i + 50 for i = 1..NVAR. Leaves FH
// untouched; NCON is not read.
void PROG_H(const double* X, double* GCON, double& FH, int NVAR, int NCON);

// Penalty of one coordinate: k (x - a)^m above a, 0 on [-a, a], k (-(x + a))^m
// below -a. The power is taken by repeated squaring, then multiplied by k.
double U(double x, double a, int k, int m);

// F = 0.1 [sin^2(3 pi x1) + sum_{i<n} (x_i - 1)^2 (1 + sin^2(3 pi x_{i+1}))]
//     + (x30 - 1)^2 (1 + sin^2(2 pi x30)) + sum_{i<n} U(x_i) + U(x30),
// n = NVAR. Always reads X[29], the 30th variable, whatever NVAR is.
void PROG_K(const double* X, double& F, int NVAR);

ProblemRoutines problem();

// Box [-50, 50], REUSE_H 0, FINAL_X 1, every variable continuous, counters 0.
void init_block(ProblemBlock& block);

}  // namespace genet::generalized_penalized
