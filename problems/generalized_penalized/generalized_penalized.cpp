#include "problems/generalized_penalized/generalized_penalized.hpp"

#include <cmath>

namespace genet::generalized_penalized {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kA = 5.0;  // penalty threshold a
constexpr int kK = 100;     // penalty factor k
constexpr int kM = 4;       // penalty exponent m
constexpr int kLast = 30;   // index of the variable of the separate end term

// base^m by binary exponentiation: the result picks up the current square for
// every set bit of |m|, starting from the lowest; a negative m works on
// 1 / base. For m = 4 this is (base^2)^2.
double int_power(double base, int m) {
  unsigned int e = m < 0 ? 0u - static_cast<unsigned int>(m) : static_cast<unsigned int>(m);
  if (m < 0) base = 1.0 / base;
  double result = 1.0;
  for (;;) {
    if (e & 1u) result *= base;
    e >>= 1;
    if (e == 0) break;
    base *= base;
  }
  return result;
}

}  // namespace

void PROG_H(const double* X, double* GCON, double& /*FH*/, int NVAR, int /*NCON*/) {
  for (int i = 1; i <= NVAR; ++i) {
    GCON[2 * i - 2] = 50.0 - X[i - 1];
    GCON[2 * i - 1] = X[i - 1] + 50.0;
  }
}

double U(double x, double a, int k, int m) {
  if (x > a) return static_cast<double>(k) * int_power(x - a, m);
  if (x >= -a) return 0.0;
  return static_cast<double>(k) * int_power(-(x + a), m);
}

void PROG_K(const double* X, double& F, int NVAR) {
  double S1 = 0.0;
  double S2 = 0.0;
  for (int i = 1; i <= NVAR - 1; ++i) {
    const double xi = X[i - 1];
    const double s = std::sin((kPi * 3.0) * X[i]);
    const double R = s * s + 1.0;
    S1 = ((xi - 1.0) * (xi - 1.0)) * R + S1;
    S2 = U(xi, kA, kK, kM) + S2;
  }
  const double xl = X[kLast - 1];
  const double sl = std::sin((kPi * 2.0) * xl);
  const double A = ((xl - 1.0) * (xl - 1.0)) * (sl * sl + 1.0);
  const double s1 = std::sin((kPi * 3.0) * X[0]);
  const double T = (s1 * s1 + S1) * 0.1 + A;
  F = (U(xl, kA, kK, kM) + S2) + T;
}

ProblemRoutines problem() { return ProblemRoutines{&PROG_H, &PROG_K}; }

void init_block(ProblemBlock& block) {
  block = ProblemBlock{};
  block.set_box(-50.0, 50.0);
  block.REUSE_H = 0;
  block.FINAL_X = 1;
  block.set_all_integer(0);
}

}  // namespace genet::generalized_penalized
