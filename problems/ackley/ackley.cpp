/*
 * Ackley problem routines: PROG_MOD writes the box constraints and the objective in one call,
 * problem() registers it alone, and init_block makes every variable an integer on [-30, 30].
 */
#include "problems/ackley/ackley.hpp"

#include <cmath>

namespace genet::ackley {

void PROG_MOD(const double* X, double* GCON, double& FH, int NVAR, int /*NCON*/) {
  const int n = NVAR;
  for (int i = 1; i <= n; ++i) {
    // The even slot holds the distance to the upper bound and the odd slot the distance to the
    // lower bound, so both are nonnegative inside the box.
    GCON[2 * i - 2] = 30.0 - X[i - 1];
    GCON[2 * i - 1] = X[i - 1] + 30.0;
  }
  double S1 = 0.0;
  double S2 = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double x = X[i - 1];
    S2 = std::cos(x * 6.283186) + S2;
    S1 = x * x + S1;
  }
  const double W = 1.0 / static_cast<double>(n);
  const double E = std::exp(S2 * W);
  FH = (std::exp(-(std::sqrt(S1 * W) * 0.2)) * (-20.0) - E) + 22.718282;
}

ProblemRoutines problem() { return ProblemRoutines{&PROG_MOD, nullptr}; }

void init_block(ProblemBlock& block) {
  block = ProblemBlock{};
  block.set_box(-30.0, 30.0);
  block.set_all_integer(1);
  block.FINAL_X = 1;
}

}  // namespace genet::ackley
