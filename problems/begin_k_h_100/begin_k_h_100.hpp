// Two-variable test problem: the negated absolute value of a quartic in x1
// times a damped sine wave in x2, on 0 <= x1 <= 1, 0 <= x2 <= 10 inside the
// box [0, 10]^2.
#pragma once

#include "console/problem.hpp"

namespace genet::begin_k_h_100 {

// Coefficients that are single-precision values widened to double; the
// objective uses exactly these doubles.
inline constexpr double kC108 = static_cast<double>(10.8f);         // 10.800000190734863
inline constexpr double kC012 = static_cast<double>(0.12f);         // 0.11999999731779099
inline constexpr double kC438 = static_cast<double>(43.8f);         // 43.79999923706055
inline constexpr double kFreq = static_cast<double>(15.707901f);    // 15.707901000976562
inline constexpr double kDamp = static_cast<double>(0.1f);          // 0.10000000149011612

// GCON[0..3] = x1, 1 - x1, x2, 10 - x2. Reads only X[0], X[1]; leaves FH and
// the rest of GCON untouched; NVAR and NCON are not read.
void PROG_H(const double* X, double* GCON, double& FH, int NVAR, int NCON);

// F = -|sin(15.707901 x2) * 1000 * p(x1) / (0.1 x2^2 + 1)| with
// p = -30 x1^4 + 64 x1^3 - 43.8 x1^2 + 10.8 x1 + 0.12. NVAR is not read.
void PROG_K(const double* X, double& F, int NVAR);

ProblemRoutines problem();

// Box [0, 10], REUSE_H 0 (PROG_H computes no objective), FINAL_X 1,
// FINAL_20 0, counters 0.
void init_block(ProblemBlock& block);

}  // namespace genet::begin_k_h_100
