// What a library search reports: the progress callback sees every
// iteration, the last one included; a search that ends before any batch
// still says why; the best point is the one that was evaluated.
#include <gtest/gtest.h>

#include <vector>

#include "genet/genet.hpp"

namespace {

genet::Problem bowl() {
  genet::Problem p;
  p.lower = {-5, -5};
  p.upper = {5, 5};
  p.objective = [](std::span<const double> x) { return x[0] * x[0] + x[1] * x[1]; };
  return p;
}

TEST(LibraryResult, ProgressReportsEveryIterationUpToTheLast) {
  genet::Options o;
  o.MAXITER = 7;
  std::vector<int> seen;
  std::vector<double> best;
  o.progress = [&](const genet::Progress& p) {
    seen.push_back(p.iteration);
    best.push_back(p.best);
    return p.iteration == 7;  // asking to stop after the last changes nothing
  };
  const genet::Result r = genet::minimize(bowl(), o);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(best, r.best_history);
  EXPECT_EQ(r.status, genet::Status::MaxIterations);
  EXPECT_EQ(r.iterations, 7);
}

TEST(LibraryResult, NoCandidatesAllowedMeansNoFeasiblePoint) {
  genet::Options o;
  o.strategy = genet::Strategy::Restarts;  // the engine's initial population
  o.MAX_TRIES = 0;
  const genet::Result r = genet::minimize(bowl(), o);
  EXPECT_EQ(r.status, genet::Status::NoFeasiblePoint);
  EXPECT_FALSE(r.feasible);
  EXPECT_EQ(r.evaluations, 0);

  genet::Search s(bowl(), o);
  EXPECT_TRUE(s.ask().empty());
  EXPECT_TRUE(s.done());
  EXPECT_EQ(s.result().status, genet::Status::NoFeasiblePoint);
}

// Without the box enforced the best point may lie outside it, and is
// reported where it was evaluated.
TEST(LibraryResult, BestPointOutsideTheBoxIsReportedAsEvaluated) {
  genet::Problem p;
  p.lower = {0, 0};
  p.upper = {1, 1};
  p.objective = [](std::span<const double> x) { return x[0] + x[1]; };
  for (const auto mode : {genet::CoordinateMode::Real, genet::CoordinateMode::Relative, genet::CoordinateMode::Grid}) {
    SCOPED_TRACE(static_cast<int>(mode));
    genet::Options o;
    o.strategy = genet::Strategy::Restarts;  // the engine's steps may leave the box
    o.MAXITER = 50;
    o.enforce_bounds = false;
    o.coordinates = mode;
    const genet::Result r = genet::minimize(p, o);
    ASSERT_LT(r.fun, 0.0);  // the search left the box
    EXPECT_EQ(r.fun, r.x[0] + r.x[1]);
  }
}

}  // namespace
