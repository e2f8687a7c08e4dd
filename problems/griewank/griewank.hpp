// Griewank test function in 500 variables on the box [-600, 600]: global
// minimum 0 at the origin. The constraint values restate the box, so every
// point of the box is feasible.
#pragma once

#include "console/problem.hpp"

namespace genet::griewank {

// Weights of the cosine-product and squared-sum terms in PROG_K. Both are 1.0
// and never change, so PROG_K returns the same double as PROG_H's FH.
extern const double WPROD;
extern const double WSUM;

// GCON[2i-2] = 600 - x_i and GCON[2i-1] = x_i + 600 for i = 1..NVAR (the rest
// of GCON is left alone); FH receives the objective value. NCON is not read.
void PROG_H(const double* X, double* GCON, double& FH, int NVAR, int NCON);

// F = (WSUM * S + 1) - WPROD * P with S = sum x_i^2 / 4000 and
// P = prod cos(x_i / sqrt(i)) over i = 1..NVAR.
void PROG_K(const double* X, double& F, int NVAR);

ProblemRoutines problem();

// ProblemRoutines block of the Griewank program: box [-600, 600] in all 500 entries,
// REUSE_H 1 (PROG_H's objective value stands for PROG_K), FINAL_X 1,
// FINAL_20 0, counters 0.
void init_block(ProblemBlock& block);

}  // namespace genet::griewank
