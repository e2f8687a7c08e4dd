// Tests of the six test problems: objective and constraint values at known
// points, the layout of the constraint vector, which outputs each routine
// leaves alone, and the problem blocks of the programs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "problems/ackley/ackley.hpp"
#include "problems/begin_k_h_100/begin_k_h_100.hpp"
#include "problems/generalized_penalized/generalized_penalized.hpp"
#include "problems/griewank/griewank.hpp"
#include "problems/kniga_razriv/kniga_razriv.hpp"
#include "problems/rastrigin/rastrigin.hpp"
#include "console/problem.hpp"

namespace genet {
namespace {

// Outputs are seeded with this value and compared with it afterwards, so a routine that writes an
// output it should leave alone shows up as a changed value.
constexpr double kUntouched = -12345.5;  // marks outputs a routine must not write
// Every comparison with NaN is false, so a NaN coordinate fails any bounds test; the marker cases
// below expect -1 for it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A point of kMaxVar variables, all `fill`.
std::vector<double> point(double fill) { return std::vector<double>(kMaxVar, fill); }

// A constraint vector of kMaxCon entries, all kUntouched.
std::vector<double> gcon() { return std::vector<double>(kMaxCon, kUntouched); }

// Checks the two-sided box constraints GCON[2i-2] = c - x_i, GCON[2i-1] =
// x_i + c for i = 1..n, and that GCON[2n] was not written.
void expect_box_constraints(const std::vector<double>& x, const std::vector<double>& g, int n,
                            double c) {
  // Variable i fills the pair g[2i-2], g[2i-1]. For example, with c = 600 and x1 = 600, g[0] = 0
  // and g[1] = 1200.
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(g[2 * i - 2], c - x[i - 1]) << "upper side of variable " << i;
    EXPECT_EQ(g[2 * i - 1], x[i - 1] + c) << "lower side of variable " << i;
  }
  // The first entry past the n pairs: g[1000] when n = 500, g[6] when n = 3.
  EXPECT_EQ(g[2 * n], kUntouched) << "constraint value past 2*NVAR written";
}

// ---------------------------------------------------------------------------
// Constants and problem blocks

TEST(ProblemConstants, SinglePrecisionLiteralsWidenToTheGivenDoubles) {
  // Each constant is set beside the exact double that its single-precision literal widens to, such
  // as 0.12f, which becomes 0.11999999731779099.
  struct Case {
    const char* name;
    double value;
    double expected;
  };
  const Case cases[] = {
      {"kh100 10.8", begin_k_h_100::kC108, 10.800000190734863},
      {"kh100 0.12", begin_k_h_100::kC012, 0.11999999731779099},
      {"kh100 43.8", begin_k_h_100::kC438, 43.79999923706055},
      {"kh100 15.707901", begin_k_h_100::kFreq, 15.707901000976562},
      {"kh100 0.1", begin_k_h_100::kDamp, 0.10000000149011612},
      {"razriv 36.01", kniga_razriv::kOuterR2, 36.0099983215332},
      {"rastrigin pi'", rastrigin::kPiF, 3.141590118408203},
      {"griewank WPROD", griewank::WPROD, 1.0},
      {"griewank WSUM", griewank::WSUM, 1.0},
  };
  // Exact equality: a constant written as a double literal instead of widened from single
  // precision differs in its low bits and fails.
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

// Each init_block must set the whole box, the integer flags, the three switches and the counters,
// whatever the block held before.
TEST(ProblemBlocks, EachProgramStartsWithItsBoxSwitchesAndZeroCounters) {
  struct Case {
    const char* name;
    void (*init)(ProblemBlock&);
    double lower, upper;
    int reuse_h, final_x, final_20, intvar;
  };
  // Only rastrigin500 and ackley mark their variables as integers, and only griewank and razriv
  // turn REUSE_H on.
  const Case cases[] = {
      {"griewank", griewank::init_block, -600.0, 600.0, 1, 1, 0, 0},
      {"kh100", begin_k_h_100::init_block, 0.0, 10.0, 0, 1, 0, 0},
      {"razriv", kniga_razriv::init_block, 0.0, 10.0, 1, 1, 0, 0},
      {"penalized", generalized_penalized::init_block, -50.0, 50.0, 0, 1, 0, 0},
      {"rastrigin", rastrigin::init_block, -50.0, 50.0, 0, 1, 0, 0},
      {"rastrigin500", rastrigin::init_block_500, -50.0, 50.0, 0, 1, 0, 1},
      {"ackley", ackley::init_block, -30.0, 30.0, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from a block full of leftovers so that every field must be set.
    auto block = std::make_unique<ProblemBlock>();
    // Each field is seeded with a value that no case expects (box 7 to 8, integer flag 5, counters
    // 9, switches 7), so a field that init leaves unset fails its check.
    block->set_box(7.0, 8.0);
    block->set_all_integer(5);
    block->NCALL_H = block->NCALL_K = block->NCALL_BAD = 9;
    block->REUSE_H = block->FINAL_X = block->FINAL_20 = 7;
    // Only the first and last VIOL_FIRST entries are seeded and checked.
    block->VIOL_FIRST[0] = block->VIOL_FIRST[kMaxCon - 1] = 3;

    c.init(*block);

    // ASSERT stops at the first wrong variable, so a wrong box gives one failure rather than one
    // per variable.
    for (int i = 0; i < kMaxVar; ++i) {
      ASSERT_EQ(block->LOWER[i], c.lower) << "LOWER " << i + 1;
      ASSERT_EQ(block->UPPER[i], c.upper) << "UPPER " << i + 1;
      ASSERT_EQ(block->INTVAR[i], c.intvar) << "INTVAR " << i + 1;
    }
    EXPECT_EQ(block->REUSE_H, c.reuse_h);
    EXPECT_EQ(block->FINAL_X, c.final_x);
    EXPECT_EQ(block->FINAL_20, c.final_20);
    EXPECT_EQ(block->NCALL_H, 0);
    EXPECT_EQ(block->NCALL_K, 0);
    EXPECT_EQ(block->NCALL_BAD, 0);
    EXPECT_EQ(block->VIOL_FIRST[0], 0);
    EXPECT_EQ(block->VIOL_FIRST[kMaxCon - 1], 0);
  }
}

// Each problem() must hand out the same function pointers as the namespace's own routines. Ackley
// has a single routine, PROG_MOD, in the PROG_H slot and nullptr for PROG_K.
TEST(ProblemBlocks, ProblemsHandOutTheirRoutines) {
  struct Case {
    const char* name;
    ProblemRoutines problem;
    ProgH prog_h;
    ProgK prog_k;
  };
  const Case cases[] = {
      {"griewank", griewank::problem(), griewank::PROG_H, griewank::PROG_K},
      {"kh100", begin_k_h_100::problem(), begin_k_h_100::PROG_H, begin_k_h_100::PROG_K},
      {"razriv", kniga_razriv::problem(), kniga_razriv::PROG_H, kniga_razriv::PROG_K},
      {"penalized", generalized_penalized::problem(), generalized_penalized::PROG_H,
       generalized_penalized::PROG_K},
      {"rastrigin", rastrigin::problem(), rastrigin::PROG_H, rastrigin::PROG_K},
      {"rastrigin500", rastrigin::problem_500(), rastrigin::PROG_H_500, rastrigin::PROG_K_500},
      {"ackley", ackley::problem(), ackley::PROG_MOD, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.problem.PROG_H, c.prog_h) << c.name;
    EXPECT_EQ(c.problem.PROG_K, c.prog_k) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Griewank

TEST(Griewank, OriginIsExactlyZeroAndInsideEveryConstraint) {
  const auto x = point(0.0);
  auto g = gcon();
  double fh = kUntouched;
  double f = kUntouched;
  // As called here, PROG_H takes (x, g, objective, NVAR, NCON) and PROG_K takes (x, objective,
  // NVAR).
  griewank::PROG_H(x.data(), g.data(), fh, 500, 1000);
  griewank::PROG_K(x.data(), f, 500);
  EXPECT_EQ(fh, 0.0);
  EXPECT_EQ(f, 0.0);
  // At the origin each box constraint is c - 0 or 0 + c, which is 600 for all 1000 entries.
  for (int j = 0; j < 1000; ++j) ASSERT_EQ(g[j], 600.0) << "constraint " << j + 1;
  EXPECT_EQ(g[1000], kUntouched);
}

// Only f is checked against the reference with a tolerance; fh must equal it bit for bit.
TEST(Griewank, TwoVariableValuesFromBothRoutinesAgreeBitwise) {
  struct Case {
    double x1, x2, expected;
  };
  // (0, 2): the second variable is divided by sqrt(2) before the cosine.
  const Case cases[] = {{1.0, 0.0, 0.4599476941319}, {0.0, 2.0, 0.8450563052346}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x = (" << c.x1 << ", " << c.x2 << ")");
    const double x[2] = {c.x1, c.x2};
    auto g = gcon();
    double fh = kUntouched;
    double f = kUntouched;
    griewank::PROG_H(x, g.data(), fh, 2, 4);
    griewank::PROG_K(x, f, 2);
    EXPECT_NEAR(f, c.expected, 5e-14);
    EXPECT_EQ(fh, f);
  }
}

TEST(Griewank, SpreadPointOfTheBoxIsFeasibleAndBothRoutinesAgree) {
  // 500 variables spread over the whole box, edges included.
  auto x = point(0.0);
  // Since |sin| <= 1, every coordinate stays in [-600, 600]; the two ends are then set exactly on
  // the bounds.
  for (int i = 0; i < 500; ++i) x[i] = 600.0 * std::sin(1.7 * i + 0.3);
  x[0] = 600.0;
  x[499] = -600.0;
  auto g = gcon();
  double fh = kUntouched;
  double f = kUntouched;
  griewank::PROG_H(x.data(), g.data(), fh, 500, 1000);
  griewank::PROG_K(x.data(), f, 500);
  EXPECT_EQ(fh, f);
  expect_box_constraints(x, g, 500, 600.0);
  // Every constraint non-negative means the point is feasible.
  for (int j = 0; j < 1000; ++j) ASSERT_GE(g[j], 0.0) << "constraint " << j + 1;
  EXPECT_EQ(g[0], 0.0);    // x1 = 600 sits on its upper bound
  EXPECT_EQ(g[999], 0.0);  // x500 = -600 sits on its lower bound
}

// With NVAR = 0 the routines have no terms and give 0; with NCON = 0, even g[0] keeps its seed.
TEST(Griewank, NoVariablesGiveZeroAndWriteNoConstraint) {
  const auto x = point(3.0);
  auto g = gcon();
  double fh = kUntouched;
  double f = kUntouched;
  griewank::PROG_H(x.data(), g.data(), fh, 0, 0);
  griewank::PROG_K(x.data(), f, 0);
  EXPECT_EQ(fh, 0.0);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(g[0], kUntouched);
}

// ---------------------------------------------------------------------------
// BEGIN+K+H_100

TEST(BeginKH100, ObjectiveAtKnownPoints) {
  struct Case {
    double x1, x2, expected, tolerance;
  };
  // The references have six significant digits, and each tolerance is half a unit of the last
  // digit, so it is 5e-3 for -1118.88.
  const Case cases[] = {
      {0.5, 0.1, -694.306, 5e-4},
      {1.0, 0.1, -1118.88, 5e-3},
      {0.0, 0.1, -119.880, 5e-4},
  };
  for (const Case& c : cases) {
    const double x[2] = {c.x1, c.x2};
    double f = kUntouched;
    begin_k_h_100::PROG_K(x, f, 2);
    EXPECT_NEAR(f, c.expected, c.tolerance) << "x = (" << c.x1 << ", " << c.x2 << ")";
  }
}

// -0.0 == 0.0 holds in C++, so only the signbit check tells negative zero apart.
TEST(BeginKH100, ZeroSecondVariableGivesNegativeZero) {
  for (double x1 : {0.0, 0.3, 1.0}) {
    const double x[2] = {x1, 0.0};
    double f = kUntouched;
    begin_k_h_100::PROG_K(x, f, 2);
    EXPECT_EQ(f, 0.0) << "x1 = " << x1;
    EXPECT_TRUE(std::signbit(f)) << "x1 = " << x1;
  }
}

TEST(BeginKH100, ConstraintsBoundX1ToTheUnitIntervalAndLeaveFHAlone) {
  struct Case {
    double x1, x2;
    double expected[4];
  };
  // The expected values are {x1, 1 - x1, x2, 10 - x2}. For example, (2.5, 3) gives {2.5, -1.5, 3,
  // 7}.
  const Case cases[] = {
      {0.0, 0.1, {0.0, 1.0, 0.1, 9.9}},     // x1 = 0: feasible on the edge
      {1.0, 10.0, {1.0, 0.0, 10.0, 0.0}},   // x1 = 1, x2 = 10: feasible on the edges
      {2.5, 3.0, {2.5, -1.5, 3.0, 7.0}},    // x1 > 1 violates the second value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x = (" << c.x1 << ", " << c.x2 << ")");
    // Only the first two variables count, whatever NVAR says.
    auto x = point(77.0);
    x[0] = c.x1;
    x[1] = c.x2;
    auto g = gcon();
    double fh = kUntouched;
    begin_k_h_100::PROG_H(x.data(), g.data(), fh, 500, 1000);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(g[j], c.expected[j]) << "constraint " << j + 1;
    EXPECT_EQ(g[4], kUntouched);
    // The constraint routine must not write the objective.
    EXPECT_EQ(fh, kUntouched);
  }
}

// ---------------------------------------------------------------------------
// KNIGA_razriv

TEST(KnigaRazriv, ConstraintsAndObjectiveAtKnownPoints) {
  constexpr double kOuter = 36.0099983215332;  // 36.01 widened from single precision
  struct Case {
    const char* what;
    double x1, x2;
    double expected[6];
    double f;
  };
  // The expected values fit g1 = d2 - 9 and g2 = 36.01 - d2, with d2 = (x1-5)^2 + (x2-3)^2, then
  // g3 = x1 + x2 - 8, g4 the rectangle marker, g5 = x1, g6 = x2, and f = x1^2 + x2^2. For example,
  // (3, 5) gives d2 = 8, so g1 = -1.
  const Case cases[] = {
      {"feasible: rectangle B on the line", 2.5, 5.5,
       {3.5, kOuter - 12.5, 0.0, 1.0, 2.5, 5.5}, 36.5},
      {"rectangle B but inside the inner circle", 3.0, 5.0,
       {-1.0, kOuter - 8.0, 0.0, 1.0, 3.0, 5.0}, 34.0},
      {"corner of rectangle A inside the inner circle", 7.0, 2.0,
       {-4.0, kOuter - 5.0, 1.0, 1.0, 7.0, 2.0}, 53.0},
      {"rectangle C at the box edge", 10.0, 1.5,
       {18.25, kOuter - 27.25, 3.5, 1.0, 10.0, 1.5}, 102.25},
      {"edge x1 = 6 of rectangle A", 6.0, 0.0,
       {1.0, kOuter - 10.0, -2.0, 1.0, 6.0, 0.0}, 36.0},
      {"origin", 0.0, 0.0, {25.0, kOuter - 34.0, -8.0, -1.0, 0.0, 0.0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto x = point(77.0);
    x[0] = c.x1;
    x[1] = c.x2;
    auto g = gcon();
    double fh = kUntouched;
    double f = kUntouched;
    // NVAR = 2 and NCON = 6, so the 77s from x3 on must not count, and g[6] must keep its seed.
    kniga_razriv::PROG_H(x.data(), g.data(), fh, 2, 6);
    kniga_razriv::PROG_K(x.data(), f, 2);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(g[j], c.expected[j]) << "constraint " << j + 1;
    EXPECT_EQ(g[6], kUntouched);
    EXPECT_EQ(f, c.f);
    EXPECT_EQ(fh, f);
  }
}

TEST(KnigaRazriv, RectangleMarkerIsInclusiveOnEveryEdge) {
  struct Case {
    double x1, x2, marker;
  };
  // The marker is +1 inside one of the three rectangles, edges included, and -1 elsewhere. Each
  // rectangle is probed at two corners and just past each of its four edges.
  const Case cases[] = {
      // A: 6 <= x1 <= 7, 0 <= x2 <= 2
      {6.0, 0.0, 1.0}, {7.0, 2.0, 1.0}, {6.5, 1.0, 1.0},
      {5.999, 1.0, -1.0}, {7.001, 1.0, -1.0}, {6.5, 2.001, -1.0}, {6.5, -0.001, -1.0},
      // B: 2.5 <= x1 <= 3, 5 <= x2 <= 5.5
      {2.5, 5.0, 1.0}, {3.0, 5.5, 1.0},
      {2.499, 5.2, -1.0}, {3.001, 5.2, -1.0}, {2.75, 4.999, -1.0}, {2.75, 5.501, -1.0},
      // C: 10 <= x1 <= 12, 1 <= x2 <= 2
      {10.0, 1.0, 1.0}, {12.0, 2.0, 1.0},
      {9.999, 1.5, -1.0}, {12.001, 1.5, -1.0}, {11.0, 0.999, -1.0}, {11.0, 2.001, -1.0},
      // A coordinate that is not a number is inside no rectangle.
      {kNaN, 1.0, -1.0}, {6.5, kNaN, -1.0}, {kNaN, kNaN, -1.0},
  };
  for (const Case& c : cases) {
    const double x[2] = {c.x1, c.x2};
    auto g = gcon();
    double fh = kUntouched;
    kniga_razriv::PROG_H(x, g.data(), fh, 2, 6);
    EXPECT_EQ(g[3], c.marker) << "x = (" << c.x1 << ", " << c.x2 << ")";
  }
}

// ---------------------------------------------------------------------------
// Generalized Penalized

TEST(GeneralizedPenalized, ObjectiveAtKnownPoints) {
  struct Case {
    const char* what;
    double fill;      // value of every variable
    int index;        // 0-based index of the one variable set apart, or -1
    double value;     // its value
    double expected;
    double tolerance;  // 0: the value is exact
  };
  // "x1 = 6" and "x30 = -7" put one variable past a = 5, which brings in the penalty terms checked
  // separately below.
  const Case cases[] = {
      // sin(3 pi) is not exactly 0 in double arithmetic.
      {"all ones", 1.0, -1, 0.0, 1.35e-32, 5e-35},
      {"origin", 0.0, -1, 0.0, 3.9000000000000004, 0.0},
      {"x1 = 6, others 1", 1.0, 0, 6.0, 102.5, 0.0},
      {"x30 = -7, others 1", 1.0, 29, -7.0, 1664.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto x = point(c.fill);
    if (c.index >= 0) x[c.index] = c.value;
    double f = kUntouched;
    generalized_penalized::PROG_K(x.data(), f, 30);
    if (c.tolerance == 0.0) {
      EXPECT_EQ(f, c.expected);
    } else {
      EXPECT_NEAR(f, c.expected, c.tolerance);
    }
  }
}

// This gives the same 1664 as the NVAR = 30 case above, although 40 fills variables 3 to 29.
TEST(GeneralizedPenalized, ObjectiveAlwaysReadsTheThirtiethVariable) {
  // With NVAR = 2 only x1, x2 enter the sums, but the end term and its
  // penalty still take x30 = -7; variables 3..29 are ignored.
  auto x = point(40.0);
  x[0] = 1.0;
  x[1] = 1.0;
  x[29] = -7.0;
  double f = kUntouched;
  generalized_penalized::PROG_K(x.data(), f, 2);
  EXPECT_EQ(f, 1664.0);
}

TEST(GeneralizedPenalized, PenaltyTerm) {
  struct Case {
    double x, a;
    int k, m;
    double expected;
  };
  // Outside [-a, a] the expected values are k (|x| - a)^m. For example, -7 gives 100 * 2^4 = 1600,
  // 5.5 gives 100 * 0.5^4 = 6.25, and m = 10 (binary 1010) gives 3 * 2^10 = 3072.
  const Case cases[] = {
      {5.0, 5.0, 100, 4, 0.0},      // both ends of [-a, a] give no penalty
      {-5.0, 5.0, 100, 4, 0.0},
      {0.0, 5.0, 100, 4, 0.0},
      {6.0, 5.0, 100, 4, 100.0},
      {-7.0, 5.0, 100, 4, 1600.0},
      {7.0, 5.0, 100, 4, 1600.0},
      {5.5, 5.0, 100, 4, 6.25},
      {-5.5, 5.0, 100, 4, 6.25},
      // other exponents: every bit pattern of m takes its part of the power
      {7.0, 5.0, 1, 0, 1.0},
      {7.0, 5.0, 1, 1, 2.0},
      {-8.0, 5.0, 2, 3, 54.0},
      {7.0, 5.0, 1, 5, 32.0},
      {7.0, 5.0, 3, 10, 3072.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generalized_penalized::U(c.x, c.a, c.k, c.m), c.expected)
        << "U(" << c.x << ", " << c.a << ", " << c.k << ", " << c.m << ")";
  }
}

TEST(GeneralizedPenalized, FourthPowerIsTheSquareOfTheSquare) {
  // For this distance (d^2)^2 and ((d d) d) d round differently.
  const double d = 5.09 - 5.0;
  const double square_of_square = (d * d) * (d * d);
  ASSERT_NE(square_of_square, ((d * d) * d) * d);
  EXPECT_EQ(generalized_penalized::U(5.09, 5.0, 1, 4), square_of_square);
  EXPECT_EQ(generalized_penalized::U(-5.09, 5.0, 1, 4), square_of_square);
  EXPECT_EQ(generalized_penalized::U(5.09, 5.0, 100, 4), 100.0 * square_of_square);
}

TEST(GeneralizedPenalized, ConstraintsRestateTheBoxAndLeaveFHAlone) {
  auto x = point(0.0);
  // 100 * 29 / 29 is exactly 100, so x30 lands exactly on 50 and x1 on -50, which makes g[58] and
  // g[1] exactly 0.
  for (int i = 0; i < 30; ++i) x[i] = -50.0 + 100.0 * i / 29.0;  // -50 .. 50
  auto g = gcon();
  double fh = kUntouched;
  generalized_penalized::PROG_H(x.data(), g.data(), fh, 30, 60);
  expect_box_constraints(x, g, 30, 50.0);
  for (int j = 0; j < 60; ++j) ASSERT_GE(g[j], 0.0) << "constraint " << j + 1;
  EXPECT_EQ(g[1], 0.0);   // x1 = -50 on its lower bound
  EXPECT_EQ(g[58], 0.0);  // x30 = 50 on its upper bound
  EXPECT_EQ(fh, kUntouched);
}

// ---------------------------------------------------------------------------
// Rastrigin

TEST(Rastrigin, OriginIsExactlyZero) {
  const auto x = point(0.0);
  double f = kUntouched;
  rastrigin::PROG_K(x.data(), f, 500);
  EXPECT_EQ(f, 0.0);
  // NVAR = 1 still covers all 500 zeros, and the result stays exactly 0.
  rastrigin::PROG_K_500(x.data(), f, 1);
  EXPECT_EQ(f, 0.0);
}

TEST(Rastrigin, ObjectiveAtKnownPoints) {
  // Not the values with the full pi: pi' = 3.14159 in single precision.
  struct Case {
    double fill;
    int n;
    double expected, tolerance;
  };
  // The values fit x^2 + 10 - 10 cos(2 pi' x) per variable. For example, x = 0.5 gives 0.25 + 20
  // per variable, so about 40.5 for two variables.
  const Case cases[] = {
      {1.0, 2, 2.000000000257, 5e-13},
      {0.5, 2, 40.49999999994, 5e-12},
      {1.0, 500, 500.0000000643, 5e-11},
  };
  for (const Case& c : cases) {
    const auto x = point(c.fill);
    double f = kUntouched;
    rastrigin::PROG_K(x.data(), f, c.n);
    EXPECT_NEAR(f, c.expected, c.tolerance) << "x_i = " << c.fill << ", n = " << c.n;
  }
}

TEST(Rastrigin, ConstraintsAreTenTimesWiderThanTheBoxAndLeaveFHAlone) {
  auto x = point(0.0);
  x[0] = 50.0;
  x[1] = -50.0;
  x[2] = 12.25;
  auto g = gcon();
  double fh = kUntouched;
  rastrigin::PROG_H(x.data(), g.data(), fh, 3, 6);
  // The constraint half-width is 500 while the box is [-50, 50], so x1 = 50 still has 450 to
  // spare.
  expect_box_constraints(x, g, 3, 500.0);
  EXPECT_EQ(g[0], 450.0);
  EXPECT_EQ(g[1], 550.0);
  EXPECT_EQ(g[2], 550.0);
  EXPECT_EQ(g[3], 450.0);
  EXPECT_EQ(fh, kUntouched);
}

// PROG_K_500 must give the 500-variable value for any NVAR, and PROG_H_500 must write all 1000 box
// constraints even when NVAR = 1.
TEST(Rastrigin, FiveHundredVariantCoversAllVariablesWhateverNVAR) {
  auto x = point(1.0);
  x[499] = -3.5;
  double f500 = kUntouched;
  rastrigin::PROG_K(x.data(), f500, 500);
  for (int nvar : {1, 2, 499, 500}) {
    SCOPED_TRACE(testing::Message() << "NVAR = " << nvar);
    double f = kUntouched;
    rastrigin::PROG_K_500(x.data(), f, nvar);
    EXPECT_EQ(f, f500);

    auto g = gcon();
    double fh = kUntouched;
    rastrigin::PROG_H_500(x.data(), g.data(), fh, nvar, 2 * nvar);
    // Checking with n = 500 also verifies that g[1000] keeps its seed even though NCON here is
    // only 2 * NVAR.
    expect_box_constraints(x, g, 500, 500.0);
    EXPECT_EQ(fh, kUntouched);
  }
  const auto ones = point(1.0);
  double f = kUntouched;
  rastrigin::PROG_K_500(ones.data(), f, 2);
  // Two variables requested still give the same value as PROG_K with all 500 ones.
  EXPECT_NEAR(f, 500.0000000643, 5e-11);
}

// ---------------------------------------------------------------------------
// Ackley

TEST(Ackley, ObjectiveAtKnownPoints) {
  struct Case {
    const char* what;
    double fill;
    int index;  // 0-based index of the one variable set apart, or -1
    double value;
    double expected, tolerance;
  };
  // The tolerances follow the precision of each reference: a tight one for the small origin value,
  // 5e-7 for the six-decimal values.
  const Case cases[] = {
      // 22.718282 - 20 - e, not 0: the constants only approximate 2 pi, 20 + e
      {"origin", 0.0, -1, 0.0, 1.7154095e-07, 5e-15},
      {"all ones", 1.0, -1, 0.0, 3.625385, 5e-7},
      {"x1 = 1, others 0", 0.0, 0, 1.0, 0.717124, 5e-7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto x = point(c.fill);
    if (c.index >= 0) x[c.index] = c.value;
    auto g = gcon();
    double fh = kUntouched;
    // One call writes both the objective and the 60 box constraints of width 30.
    ackley::PROG_MOD(x.data(), g.data(), fh, 30, 60);
    EXPECT_NEAR(fh, c.expected, c.tolerance);
    expect_box_constraints(x, g, 30, 30.0);
  }
}

TEST(Ackley, ConstraintValuesAtAndBeyondTheBox) {
  auto x = point(0.0);
  x[0] = 30.0;
  x[1] = -30.0;
  x[2] = 31.0;
  x[3] = -31.0;
  auto g = gcon();
  double fh = kUntouched;
  ackley::PROG_MOD(x.data(), g.data(), fh, 30, 60);
  expect_box_constraints(x, g, 30, 30.0);
  EXPECT_EQ(g[0], 0.0);   // x1 = 30: satisfied on the edge
  EXPECT_EQ(g[3], 0.0);   // x2 = -30: satisfied on the edge
  // 30 - 31 = -1 violates the upper side, and the lower side is 31 + 30 = 61; x4 = -31 mirrors it
  // with 61 and -1.
  EXPECT_EQ(g[4], -1.0);  // x3 = 31 violates its upper side
  EXPECT_EQ(g[5], 61.0);
  EXPECT_EQ(g[6], 61.0);
  EXPECT_EQ(g[7], -1.0);  // x4 = -31 violates its lower side
  // The remaining zero coordinates give exactly 30 on both sides.
  for (int j = 8; j < 60; ++j) ASSERT_EQ(g[j], 30.0) << "constraint " << j + 1;
  EXPECT_NE(fh, kUntouched);  // the objective is written for infeasible points too
}

}  // namespace
}  // namespace genet
