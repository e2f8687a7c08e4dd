// The restart strategy: a run ends when it stagnates and the next begins
// with generators of its own and a grown population; the budget spans the
// runs and the result is the best of them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>
#include <vector>

#include "genet/genet.hpp"
#include "library_test_support.hpp"

namespace {

using genet::Options;
using genet::Problem;
using genet::Result;
using genet::Status;
using genet::Strategy;

// Rastrigin in three variables, the last a whole number, under one
// constraint: many local minima, so that runs stagnate in different ones.
Problem multimodal() {
  Problem p;
  p.lower = {-5, -5, -5};
  p.upper = {5, 5, 5};
  p.integer = {false, false, true};
  p.constraint_count = 1;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = 4.5 - x[0] - x[1];
    double f = 30.0;
    for (const double v : x) f += v * v - 10.0 * std::cos(2.0 * std::numbers::pi * v);
    return f;
  };
  return p;
}

Options restarting() {
  Options o;
  o.strategy = Strategy::Restarts;
  o.NPOP = 12;
  o.NPOP2 = 4;
  o.MAXITER = 400;
  o.restart_patience = 15;
  o.restart_growth = 2.0;
  o.restart_growth_limit = 4;
  return o;
}

std::vector<std::uint64_t> bits(const std::vector<double>& v) {
  std::vector<std::uint64_t> b;
  for (const double x : v) b.push_back(std::bit_cast<std::uint64_t>(x));
  return b;
}

void expect_same(const Result& a, const Result& b) {
  EXPECT_EQ(bits(a.x), bits(b.x));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.fun), std::bit_cast<std::uint64_t>(b.fun));
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.restarts, b.restarts);
  EXPECT_EQ(a.evaluations, b.evaluations);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(bits(a.best_history), bits(b.best_history));
  EXPECT_EQ(bits(a.conv_history), bits(b.conv_history));
}

using genet::testing_support::step;

// The first run is the single run up to the iteration where its best value
// has not improved by the tolerance for restart_patience iterations; the
// budget of iterations spans the runs; the result is the best of them.
TEST(LibraryRestart, FirstRunIsTheSingleRunUntilItStagnates) {
  const Problem p = multimodal();
  Options single = restarting();
  single.strategy = Strategy::SingleRun;
  const Result one = genet::minimize(p, single);
  EXPECT_EQ(one.restarts, 0);
  // Where the rule ends the first run, read off the single run's history.
  const auto& h = one.best_history;
  double ref = h[0];
  int ref_at = 1, stagnant_at = 0;
  for (int i = 2; i <= static_cast<int>(h.size()) && stagnant_at == 0; ++i) {
    const double b = h[static_cast<std::size_t>(i - 1)];
    if (ref - b > single.restart_tolerance * std::fabs(ref)) ref = b, ref_at = i;
    else if (i - ref_at >= single.restart_patience) stagnant_at = i;
  }
  ASSERT_GT(stagnant_at, 0) << "the single run never stagnates";

  const Result r = genet::minimize(p, restarting());
  EXPECT_GT(r.restarts, 1);
  EXPECT_EQ(r.status, Status::MaxIterations);
  EXPECT_EQ(r.iterations, restarting().MAXITER);
  ASSERT_EQ(r.best_history.size(), 400u);
  const auto n = static_cast<std::size_t>(stagnant_at);
  EXPECT_EQ(bits({r.best_history.begin(), r.best_history.begin() + static_cast<std::ptrdiff_t>(n)}),
            bits({h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n)}));
  EXPECT_NE(r.conv_history[n], one.conv_history[n]) << "the second run begins after iteration " << stagnant_at;
  // The best value so far, over all runs; the result is its last.
  EXPECT_TRUE(std::is_sorted(r.best_history.rbegin(), r.best_history.rend()));
  EXPECT_EQ(r.fun, r.best_history.back());
  EXPECT_TRUE(r.feasible);
  EXPECT_GE(r.constraints.at(0), 0.0);
  double g = 0.0;
  EXPECT_EQ(r.fun, p.evaluate(r.x, std::span(&g, 1)));
  EXPECT_EQ(g, r.constraints[0]);
}

// Run k draws NPOP * growth^k initial candidates in its first batch, up to
// the limit (the problem has no constraints: every candidate is kept).
TEST(LibraryRestart, EachRunBeginsWithItsGrownPopulation) {
  Problem p = multimodal();
  p.constraint_count = 0;
  p.evaluate = [f = multimodal().evaluate](std::span<const double> x, std::span<double>) {
    double g = 0.0;
    return f(x, std::span(&g, 1));
  };
  struct Case {
    double growth;
    int limit;
    std::vector<int> first_batches;  // of runs 0, 1, 2, ...
  };
  const Case cases[] = {
      {2.0, 4, {12, 24, 48, 48, 48}},
      {1.5, 2, {12, 18, 24, 24}},
      {1.0, 8, {12, 12, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.growth);
    Options o = restarting();
    o.restart_growth = c.growth;
    o.restart_growth_limit = c.limit;
    o.MAXITER = 100000;
    genet::Search s(p, o);
    std::vector<int> first_batches;
    int run = -1;
    while (static_cast<int>(first_batches.size()) < static_cast<int>(c.first_batches.size())) {
      s.ask();
      if (s.result().restarts != run) {
        run = s.result().restarts;
        first_batches.push_back(s.batch_size());
      }
      ASSERT_GT(step(s, p), 0);
    }
    EXPECT_EQ(first_batches, c.first_batches);
  }
}

// The same run whatever evaluates it: minimize with one and three threads,
// and ask/tell.
TEST(LibraryRestart, ThreadsAndAskTellGiveTheSameRun) {
  const Problem p = multimodal();
  Options o = restarting();
  o.generators = genet::GeneratorStart::from_seed(5);
  const Result one = genet::minimize(p, o);
  ASSERT_GT(one.restarts, 1);
  genet::Search s(p, o);
  o.threads = 3;
  expect_same(genet::minimize(p, o), one);
  while (step(s, p) > 0) {
  }
  expect_same(s.result(), one);
}

// The evaluation limit spans the runs: the search stops in a later run at
// the first batch that reaches it.
TEST(LibraryRestart, EvaluationLimitSpansTheRuns) {
  const Problem p = multimodal();
  Options o = restarting();
  o.MAXITER = 100000;
  o.max_evaluations = 3000;
  const Result r = genet::minimize(p, o);
  EXPECT_EQ(r.status, Status::MaxEvaluations);
  EXPECT_GE(r.evaluations, 3000);
  EXPECT_LT(r.evaluations, 3000 + 4 * 4 + 12 * 4);  // less than one more batch
  EXPECT_GT(r.restarts, 0);
}

// Saved at any batch, in the first run or a later one, a search goes on to
// the same result.
TEST(LibraryRestart, CheckpointsCarryTheRestarts) {
  const Problem p = multimodal();
  Options o = restarting();
  o.MAXITER = 150;
  genet::Search whole(p, o);
  int batches = 0;
  while (step(whole, p) > 0) ++batches;
  const Result expected = whole.result();
  ASSERT_GT(expected.restarts, 1);
  for (const int told : {3, batches / 3, batches / 2, batches - 2}) {
    SCOPED_TRACE(told);
    genet::Search first(p, o);
    for (int k = 0; k < told; ++k) step(first, p);
    first.ask();
    std::ostringstream out;
    first.save(out);
    std::istringstream in(out.str());
    genet::Search resumed = genet::Search::load(in, p);
    while (step(resumed, p) > 0) {
    }
    expect_same(resumed.result(), expected);
  }
}

}  // namespace
