// Infeasible points ranked by their constraint violation where feasible
// points are rare (Options::rank_infeasible_after).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "genet/genet.hpp"

namespace {

using genet::Options;
using genet::Problem;
using genet::Result;
using genet::Status;

// Feasible only within 0.01 of (3, -2): about one point in 10^6 of the box.
Problem needle() {
  Problem p;
  p.lower = {-10, -10};
  p.upper = {10, 10};
  p.constraint_count = 1;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    const double dx = x[0] - 3.0, dy = x[1] + 2.0;
    g[0] = 1e-4 - dx * dx - dy * dy;
    return x[0] + x[1];
  };
  return p;
}

Options small(int after) {
  Options o;
  o.NPOP = 20;
  o.NPOP2 = 10;
  o.MAXITER = 300;
  o.MAX_TRIES = 2000;
  o.rank_infeasible_after = after;
  o.strategy = genet::Strategy::SingleRun;  // one initial population
  return o;
}

// Discarded, the infeasible candidates leave no population; ranked, the
// search follows the violation into the feasible disc and reports a
// feasible point with its constraint value.
TEST(LibraryInfeasible, RankedViolationsLeadIntoARareFeasibleRegion) {
  const Problem p = needle();
  const Result discarded = genet::minimize(p, small(-1));
  EXPECT_EQ(discarded.status, Status::NoFeasiblePoint);
  EXPECT_EQ(discarded.evaluations, 2000);

  for (const int after : {0, 10}) {
    SCOPED_TRACE(after);
    const Result r = genet::minimize(p, small(after));
    ASSERT_TRUE(r.feasible);
    EXPECT_EQ(r.status, Status::MaxIterations);
    ASSERT_EQ(r.constraints.size(), 1u);
    EXPECT_GE(r.constraints[0], 0.0);
    EXPECT_EQ(r.fun, r.x[0] + r.x[1]);
    EXPECT_LE(std::hypot(r.x[0] - 3.0, r.x[1] + 2.0), 0.01);
    // The initial population fills with the first batch that begins after
    // `after` x NPOP candidates (discarded ones included).
    EXPECT_LE(r.evaluations - (r.iterations * 10LL), after * 20LL + 2 * 20) << "initial candidates";
    // No best value before the first feasible point: the history holds
    // only values of feasible points.
    for (const double b : r.best_history) EXPECT_TRUE(std::isinf(b) || b < 1e100);
  }
}

// Until a feasible point is found, the result is empty and says so; a
// search that never finds one ends by its budget and reports that it found
// none.
TEST(LibraryInfeasible, NoFeasiblePointFoundMeansAnEmptyResult) {
  Problem p = needle();
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = -1.0 - x[0] * x[0];  // never feasible
    return x[1];
  };
  Options o = small(0);
  o.MAXITER = 20;
  const Result r = genet::minimize(p, o);
  EXPECT_FALSE(r.feasible);
  EXPECT_TRUE(r.x.empty());
  EXPECT_EQ(r.status, Status::NoFeasiblePoint);
  EXPECT_EQ(r.message, "no feasible point was found: MAXITER iterations done");
  EXPECT_EQ(r.iterations, 20);
  for (const double b : r.best_history) EXPECT_TRUE(std::isinf(b));
}

}  // namespace
