// Two-variable problem with a disconnected feasible region: minimise the
// squared distance from the origin outside a circle around (5, 3), inside a
// wider one, above the line x1 + x2 = 8 and within one of three rectangles.
#pragma once

#include "console/problem.hpp"

namespace genet::kniga_razriv {

// Outer radius squared: 36.01 as a single-precision value widened to double.
inline constexpr double kOuterR2 = static_cast<double>(36.01f);  // 36.0099983215332

// With r = (x1 - 5)^2 + (x2 - 3)^2:
//   GCON[0] = r - 9, GCON[1] = 36.01 - r, GCON[2] = (x1 + x2) - 8,
//   GCON[3] = 1 inside one of the closed rectangles [6,7]x[0,2],
//             [2.5,3]x[5,5.5], [10,12]x[1,2], else -1 (NaN: -1),
//   GCON[4] = x1, GCON[5] = x2;
// FH = x1^2 + x2^2. Reads only X[0], X[1]; NVAR and NCON are not read.
void PROG_H(const double* X, double* GCON, double& FH, int NVAR, int NCON);

// F = x1^2 + x2^2, the same double as PROG_H's FH.
void PROG_K(const double* X, double& F, int NVAR);

ProblemRoutines problem();

// Box [0, 10], REUSE_H 1, FINAL_X 1, FINAL_20 0, counters 0.
void init_block(ProblemBlock& block);

}  // namespace genet::kniga_razriv
