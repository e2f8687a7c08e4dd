// Rastrigin test function on the box [-50, 50]; the constraint values bound
// the variables to [-500, 500], so every point of the box is feasible.
//
// Two programs use it: one over NVAR continuous variables (PROG_H, PROG_K),
// and one whose adapters evaluate the problem themselves over a fixed count of
// 500 integer variables whatever NVAR they are given (PROG_H_500, PROG_K_500).
#pragma once

#include "console/problem.hpp"

namespace genet::rastrigin {

// pi as the single-precision value 3.14159 widened to double.
inline constexpr double kPiF = static_cast<double>(3.14159f);  // 3.141590118408203

// Fixed count of variables of the 500-variable program's problem part.
inline constexpr int kN500 = 500;

// GCON[2i-2] = 500 - x_i and GCON[2i-1] = x_i + 500 for i = 1..NVAR. Leaves
// FH untouched; NCON is not read.
void PROG_H(const double* X, double* GCON, double& FH, int NVAR, int NCON);

// F = 10 n + sum (x_i^2 - 10 cos(2 pi' x_i)), n = NVAR, accumulated in F.
void PROG_K(const double* X, double& F, int NVAR);

// As PROG_H and PROG_K with n = 500 in place of NVAR. PROG_H_500 computes no
// objective value and leaves FH untouched.
void PROG_H_500(const double* X, double* GCON, double& FH, int NVAR, int NCON);
void PROG_K_500(const double* X, double& F, int NVAR);

ProblemRoutines problem();
ProblemRoutines problem_500();

// Box [-50, 50], REUSE_H 0, FINAL_X 1, counters 0; every variable continuous
// (init_block) or every variable integer (init_block_500).
void init_block(ProblemBlock& block);
void init_block_500(ProblemBlock& block);

}  // namespace genet::rastrigin
