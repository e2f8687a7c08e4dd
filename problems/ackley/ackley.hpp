// Ackley test function in 30 integer variables on the box [-30, 30], with 60
// constraint values that restate the box. One routine yields the constraint
// values and the objective value together.
#pragma once

#include "console/problem.hpp"

namespace genet::ackley {

// GCON[2i-2] = 30 - x_i and GCON[2i-1] = x_i + 30 for i = 1..NVAR, and
// FH = -20 exp(-0.2 sqrt(sum x_i^2 / n)) - exp(sum cos(6.283186 x_i) / n)
//      + 22.718282, n = NVAR >= 1. NCON is not read.
// Because 6.283186 and 22.718282 only approximate 2 pi and 20 + e, the
// value at the origin is about 1.7e-7, not 0.
void PROG_MOD(const double* X, double* GCON, double& FH, int NVAR, int NCON);

// PROG_MOD in the PROG_H slot; there is no separate objective routine.
ProblemRoutines problem();

// Box [-30, 30], every variable integer, FINAL_X 1, counters 0.
void init_block(ProblemBlock& block);

}  // namespace genet::ackley
