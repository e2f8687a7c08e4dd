// The library's public search: the same run whoever evaluates a batch and in
// whatever order, with any number of threads and beside another search; its
// stop conditions; the inputs it refuses; the caller's exceptions and values
// that are not numbers; the box it keeps; the console programs' runs
// reproduced through the public options; and seeded generator starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "engine_test_support.hpp"
#include "genet/genet.hpp"
#include "problems/ackley/ackley.hpp"
#include "problems/ackley/askley.hpp"
#include "problems/begin_k_h_100/begin_k_h_100.hpp"
#include "problems/generalized_penalized/generalized_penalized.hpp"

namespace genet {
namespace {

using Point = std::vector<double>;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Converts element by element through the scalar overload; comparing the resulting vectors with
// EXPECT_EQ also fails when two histories differ only in length.
std::vector<std::uint64_t> bits(const std::vector<double>& v) {
  std::vector<std::uint64_t> b(v.size());
  std::transform(v.begin(), v.end(), b.begin(), [](double d) { return bits(d); });
  return b;
}

// The state a search ended in, bit for bit (the call counters aside: an
// ask/tell search has none).
void expect_same_state(const Result& a, const Result& b) {
  EXPECT_EQ(bits(a.x), bits(b.x));
  EXPECT_EQ(bits(a.fun), bits(b.fun));
  EXPECT_EQ(bits(a.constraints), bits(b.constraints));
  EXPECT_EQ(a.feasible, b.feasible);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.evaluations, b.evaluations);
  EXPECT_EQ(a.outside_box, b.outside_box);
  EXPECT_EQ(bits(a.best_history), bits(b.best_history));
  EXPECT_EQ(bits(a.conv_history), bits(b.conv_history));
  EXPECT_EQ(bits(a.fmean_history), bits(b.fmean_history));
}

// Adds the stop reason and its text to the state: two runs ending in the same state for different
// reasons are told apart only here.
void expect_same_run(const Result& a, const Result& b) {
  expect_same_state(a, b);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.message, b.message);
}

double square(double v) { return v * v; }

// Four variables, the last two whole numbers, two constraints: a quadratic
// whose free minimum (2.5, -2.5, 0.3, 1) lies outside the disc of radius 3
// that the first constraint keeps; the second asks x2 + x3 >= 2. x3 has the
// lower bound 1: integer draws truncated to 0 leave the box.
double mixed_evaluate(std::span<const double> x, std::span<double> g) {
  // Worked example: at the free minimum (2.5, -2.5, 0.3, 1), g[0] = 9 - 6.25 - 6.25 = -3.5, so the
  // first constraint is violated there.
  g[0] = 9.0 - x[0] * x[0] - x[1] * x[1];
  g[1] = x[2] + x[3] - 2.0;
  return square(x[0] - 2.5) + square(x[1] + 2.5) + square(x[2] - 0.3) + 0.5 * x[3];
}

Problem mixed_problem() {
  Problem p;
  p.lower = {-5.0, -5.0, -4.0, 1.0};
  p.upper = {5.0, 5.0, 6.0, 3.0};
  p.integer = {false, false, true, true};
  // Must match the number of entries mixed_evaluate writes into g; tell_batch sizes each point's
  // slice of g by this count.
  p.constraint_count = 2;
  p.evaluate = mixed_evaluate;
  return p;
}

// The engine's settings (the tests of the engine through the library).
Options small_options() {
  Options o;
  // The tests that use these settings compare whole runs bit for bit, so any value here changes
  // the runs they compare but not what they check.
  o.strategy = Strategy::Restarts;
  o.NPOP = 30;
  o.NPOP2 = 8;
  o.MAXITER = 150;
  o.MUTMODE = MutationMode::Every;
  o.MUT_GATE = 0.8;
  o.GATE_ITER = 100;  // the gate is redrawn in the last 50 iterations
  return o;
}

// Evaluates the open batch with `evaluate`, the points in `order`, and
// tells the values in the batch's order.
void tell_batch(Search& s, const Problem& p, std::span<const double> points, const std::vector<int>& order) {
  // points is the batch laid out point after point, n values each; f gets one value per point and
  // g gets m values per point, point k's at k*m.
  const auto n = static_cast<std::size_t>(s.dimension()), m = static_cast<std::size_t>(s.constraint_count());
  const auto b = static_cast<std::size_t>(s.batch_size());
  ASSERT_EQ(points.size(), b * n);
  std::vector<double> f(b), g(b * m);
  // Points are evaluated in the order given, but each result is stored at its batch index k, so
  // tell always sees batch order; a shuffled order therefore tests only that evaluation order
  // leaves no trace.
  for (const int i : order) {
    const auto k = static_cast<std::size_t>(i);
    f[k] = p.evaluate(points.subspan(k * n, n), std::span(g).subspan(k * m, m));
  }
  // With no constraints m is 0 and g is empty, which tell accepts for such a problem.
  s.tell(f, g);
}

// The identity order 0 .. b-1, e.g. {0, 1, 2, 3} for b = 4.
std::vector<int> in_order(int b) {
  std::vector<int> order(static_cast<std::size_t>(b));
  std::iota(order.begin(), order.end(), 0);
  return order;
}

// ask/tell with every batch evaluated in a random order.
Result shuffled_run(const Problem& p, const Options& o, unsigned seed) {
  Search s(p, o);
  // One generator serves every batch, so the whole sequence of shuffles, and hence the run, is
  // fixed by the seed.
  std::mt19937 shuffle(seed);
  for (auto points = s.ask(); !points.empty(); points = s.ask()) {
    std::vector<int> order = in_order(s.batch_size());
    std::shuffle(order.begin(), order.end(), shuffle);
    tell_batch(s, p, points, order);
  }
  EXPECT_TRUE(s.done());
  return s.result();
}

TEST(LibraryAskTell, ShuffledBatchesGiveTheRunOfMinimizeWithOneAndFourThreads) {
  const Problem p = mixed_problem();
  Options o = small_options();
  // The shuffled ask/tell run is the reference that minimize must reproduce.
  const Result asked = shuffled_run(p, o, 7);
  ASSERT_TRUE(asked.feasible);
  EXPECT_EQ(asked.status, Status::MaxIterations);
  EXPECT_EQ(asked.iterations, 150);
  // Points outside the box are skipped without evaluation; a positive count shows that this path
  // is exercised by the run being compared.
  EXPECT_GT(asked.outside_box, 0);  // the run skips points too
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    o.threads = threads;
    const Result r = minimize(p, o);
    // The same run for one thread and for four, and the same as the shuffled ask/tell run.
    expect_same_run(r, asked);
    // mixed_problem supplies `evaluate`, so each evaluation counts as a constraint call and none
    // as an objective call; these counters exist only for minimize, hence they are checked here
    // and not in expect_same_run.
    EXPECT_EQ(r.constraint_calls, r.evaluations);
    EXPECT_EQ(r.objective_calls, 0);
  }
}

TEST(LibraryThreads, TwoSearchesAtOnceRunAsTheyDoOneAfterTheOther) {
  const Problem p = mixed_problem();
  Options a = small_options(), b = small_options();
  a.threads = 2;
  b.threads = 2;
  b.coordinates = CoordinateMode::Grid;
  b.generators = GeneratorStart::from_seed(11);
  const Result alone_a = minimize(p, a);
  const Result alone_b = minimize(p, b);
  Result together_a, together_b;
  // Each thread writes only its own Result; both are joined before the results are read.
  std::thread first([&] { together_a = minimize(p, a); });
  std::thread second([&] { together_b = minimize(p, b); });
  first.join();
  second.join();
  expect_same_run(together_a, alone_a);
  expect_same_run(together_b, alone_b);
  EXPECT_NE(bits(alone_a.best_history), bits(alone_b.best_history));
}

// ------------------------------------------------------------ stopping

TEST(LibraryStop, EachConditionStopsAtTheIterationItNamesInTheStateOfAShorterRun) {
  const Problem p = mixed_problem();
  Options base = small_options();
  base.MAXITER = 60;

  // The whole run, with what the progress callback is shown.
  std::vector<Progress> seen;
  Options watched = base;
  // Returning false never asks to stop; the callback only records what it is shown.
  watched.progress = [&seen](const Progress& q) {
    seen.push_back(q);
    return false;
  };
  const Result whole = minimize(p, watched);
  ASSERT_EQ(whole.status, Status::MaxIterations);
  EXPECT_EQ(whole.message, to_string(Status::MaxIterations));
  ASSERT_EQ(whole.iterations, 60);
  ASSERT_EQ(whole.best_history.size(), 60u);
  EXPECT_EQ(whole.conv_history.size(), 60u);
  EXPECT_EQ(whole.fmean_history.size(), 60u);
  ASSERT_EQ(seen.size(), 60u) << "the callback follows every iteration, the last one too";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].iteration, static_cast<int>(i) + 1);
    EXPECT_EQ(bits(seen[i].best), bits(whole.best_history[i]));
    EXPECT_EQ(bits(seen[i].CONV), bits(whole.conv_history[i]));
    EXPECT_EQ(bits(seen[i].FMEAN), bits(whole.fmean_history[i]));
    if (i > 0) {
      // Evaluations reported are cumulative, so they never decrease from one iteration to the
      // next.
      EXPECT_GE(seen[i].evaluations, seen[i - 1].evaluations);
    }
  }
  EXPECT_EQ(seen.back().evaluations, whole.evaluations);

  // A target first reached after iteration 30: the value of a strict
  // improvement.
  std::size_t k = 30;
  while (k < 60 && !(whole.best_history[k] < whole.best_history[k - 1])) ++k;
  ASSERT_LT(k, 60u);
  const double target = whole.best_history[k];
  const int target_iteration = static_cast<int>(k) + 1;
  // An evaluation limit reached in iteration 40 (or earlier when iteration
  // 40 evaluated no point).
  const long long limit = seen[39].evaluations;
  int limit_iteration = 1;
  while (seen[static_cast<std::size_t>(limit_iteration) - 1].evaluations < limit) ++limit_iteration;

  struct Case {
    const char* name;
    std::function<void(Options&)> set;
    Status status;
    // The iteration the run must stop at, or -1 where only an upper bound can be stated.
    int iterations;  // -1: any number below MAXITER
  };
  // Iteration 0 means the run stopped within its initial candidates: MAXITER 0 evaluates them and
  // stops, a target of 1e9 is met by a feasible first candidate, and a limit of one evaluation is
  // reached before any iteration.
  const Case cases[] = {
      {"MAXITER", [](Options& o) { o.MAXITER = 7; }, Status::MaxIterations, 7},
      {"MAXITER 0: the initial population only", [](Options& o) { o.MAXITER = 0; }, Status::MaxIterations, 0},
      {"target", [&](Options& o) { o.target = target; }, Status::Target, target_iteration},
      {"target met by the first candidates", [](Options& o) { o.target = 1e9; }, Status::Target, 0},
      {"evaluations", [&](Options& o) { o.max_evaluations = limit; }, Status::MaxEvaluations, limit_iteration},
      {"evaluations within the first candidates", [](Options& o) { o.max_evaluations = 1; },
       Status::MaxEvaluations, 0},
      {"callback", [](Options& o) { o.progress = [](const Progress& q) { return q.iteration == 5; }; },
       Status::Callback, 5},
      {"time",
       [](Options& o) {
         // A huge MAXITER lets only the time limit end the run.
         o.MAXITER = 1000000;
         o.max_seconds = 0.05;
         o.progress = [](const Progress&) {
           // Each iteration sleeps 1 ms, so the 0.05 s limit stops the run after roughly fifty
           // iterations, far below MAXITER; the exact count depends on timing, hence -1.
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
           return false;
         };
       },
       Status::TimeLimit, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = base;
    c.set(o);
    const Result r = minimize(p, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, to_string(c.status));
    if (c.iterations >= 0) {
      EXPECT_EQ(r.iterations, c.iterations);
    } else {
      EXPECT_LT(r.iterations, o.MAXITER);
    }
    // The three histories hold one entry per completed iteration, whatever condition stopped the
    // run, and are empty when it stopped at iteration 0.
    EXPECT_EQ(r.best_history.size(), static_cast<std::size_t>(r.iterations));
    EXPECT_EQ(r.conv_history.size(), static_cast<std::size_t>(r.iterations));
    EXPECT_EQ(r.fmean_history.size(), static_cast<std::size_t>(r.iterations));
    EXPECT_TRUE(r.feasible);
    if (r.status == Status::Target) {
      // target is optional; the case that set it is the only one that reaches here.
      EXPECT_LE(r.fun, *o.target);
    }
    if (r.iterations > 0) {
      // Everything as in the run that had just as many iterations to do.
      Options shorter = base;
      // A run stopped after k iterations must end in exactly the state of a run allowed only k
      // iterations: stopping adds nothing to the state.
      shorter.MAXITER = r.iterations;
      expect_same_state(r, minimize(p, shorter));
    }
  }
}

TEST(LibraryStop, StopEndsAnAskTellSearchWithTheBatchesToldSoFar) {
  const Problem p = mixed_problem();
  const Options o = small_options();
  {
    Search s(p, o);
    // Batches are told in order until the result counts four completed iterations.
    while (s.result().iterations < 4) {
      const std::span<const double> points = s.ask();
      tell_batch(s, p, points, in_order(s.batch_size()));
    }
    // A batch is open and never told; stop must discard it without a trace.
    ASSERT_FALSE(s.ask().empty());  // the fifth iteration's children, never told
    s.stop();
    EXPECT_TRUE(s.done());
    EXPECT_TRUE(s.ask().empty());
    // After stop no batch is open, so batch_size is 0 and tell is refused as out of turn.
    EXPECT_EQ(s.batch_size(), 0);
    const std::vector<double> none;
    EXPECT_THROW(s.tell(none, none), std::logic_error);
    // A second stop is accepted and changes nothing.
    s.stop();
    const Result r = s.result();
    EXPECT_EQ(r.status, Status::Stopped);
    EXPECT_EQ(r.message, to_string(Status::Stopped));
    Options shorter = o;
    shorter.MAXITER = 4;
    // The discarded fifth batch leaves the state of a four-iteration run.
    expect_same_state(r, minimize(p, shorter));
  }
  {
    Search s(p, o);
    // Stopped before any ask: no point was evaluated, so there is no best point and x is empty.
    s.stop();  // before any batch
    EXPECT_TRUE(s.done());
    EXPECT_TRUE(s.ask().empty());
    const Result r = s.result();
    EXPECT_EQ(r.status, Status::Stopped);
    EXPECT_FALSE(r.feasible);
    EXPECT_TRUE(r.x.empty());
    EXPECT_EQ(r.evaluations, 0);
    EXPECT_EQ(r.iterations, 0);
  }
}

TEST(LibraryStop, NoFeasiblePointAmongTheCandidatesAllowed) {
  Problem p;
  p.lower = {-1.0, -1.0};
  p.upper = {1.0, 1.0};
  p.constraint_count = 1;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    // g[0] = -1 - x0^2 is at most -1 for every x, so no point is ever feasible.
    g[0] = -1.0 - x[0] * x[0];
    return x[1];
  };
  // With 25 tries every allowed candidate is evaluated and rejected; with 0 no candidate is drawn
  // at all; both end with the same status.
  for (const int tries : {25, 0}) {
    SCOPED_TRACE(tries);
    Options o;
    o.strategy = Strategy::Restarts;  // the engine's initial population
    o.NPOP = 10;
    o.MAX_TRIES = tries;
    const Result r = minimize(p, o);
    EXPECT_EQ(r.status, Status::NoFeasiblePoint);
    EXPECT_EQ(r.message, std::string(to_string(Status::NoFeasiblePoint)) +
                             ": the initial candidates allowed (MAX_TRIES) held none");
    EXPECT_FALSE(r.feasible);
    EXPECT_TRUE(r.x.empty());
    EXPECT_TRUE(r.constraints.empty());
    EXPECT_EQ(r.iterations, 0);
    EXPECT_TRUE(r.best_history.empty());
    // The box is continuous, so no candidate is skipped as outside it and each try costs exactly
    // one evaluation.
    EXPECT_EQ(r.evaluations, tries);  // every candidate of a continuous box lies in it
    EXPECT_EQ(r.constraint_calls, tries);
  }
}

// ------------------------------------------------------ many variables

// A problem of 5 000 variables (ten times the console programs' most): the
// draws of a child are reserved block by block, and every table is sized by
// the problem. The search runs its iterations, keeps its points in the box
// and gives the value of its best point; ask/tell gives the same run.
TEST(LibraryManyVariables, FiveThousandVariablesRunLikeAnyOtherProblem) {
  // Every table the search keeps must be sized from this count.
  constexpr int n = 5000;
  Problem p;
  p.lower.assign(n, -5.0);
  p.upper.assign(n, 5.0);
  // The sphere; with no constraints the g span is empty and unused.
  p.evaluate = [](std::span<const double> x, std::span<double>) {
    double s = 0.0;
    for (const double v : x) s += v * v;
    return s;
  };
  Options o;
  o.strategy = Strategy::SingleRun;
  o.MAXITER = 20;
  const Result r = minimize(p, o);
  ASSERT_EQ(r.x.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(r.iterations, 20);
  // ASSERT ends the test at the first coordinate outside the box rather than reporting up to 5000
  // failures.
  for (const double v : r.x) ASSERT_TRUE(v >= -5.0 && v <= 5.0) << v;
  // An empty span suffices for g, as the problem has no constraints.
  EXPECT_EQ(r.fun, p.evaluate(r.x, {}));
  // Only the best value is compared for the ask/tell run with shuffled batches.
  EXPECT_EQ(shuffled_run(p, o, 3).fun, r.fun);
}

// ------------------------------------------------------------ refusals

// The message of the std::invalid_argument that `call` throws.
std::string refusal(const std::function<void()>& call) {
  // Only std::invalid_argument is caught; any other exception escapes and fails the test, and no
  // exception gives a text that no expected message matches.
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(not refused)";
}

TEST(LibraryRefusal, EveryRefusedInputNamesTheFieldAndItsValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void(Problem&, Options&)> change;
    const char* says;
  };
  // Each case changes one field of an otherwise accepted problem or options and names the text the
  // refusal must contain; matching is by substring, so the messages may say more.
  const Case cases[] = {
      {[](Problem& p, Options&) { p.lower.clear(), p.upper.clear(), p.integer.clear(); }, "Problem::lower.size() = 0"},
      {[](Problem& p, Options&) { p.upper.pop_back(); }, "Problem::upper.size() = 3"},
      {[](Problem& p, Options&) { p.integer = {true}; }, "Problem::integer.size() = 1"},
      {[](Problem& p, Options&) { p.lower[1] = 6.0; }, "Problem::lower[1] = 6"},
      {[&](Problem& p, Options&) { p.lower[0] = -inf; }, "Problem::lower[0] = -inf"},
      {[&](Problem& p, Options&) { p.upper[2] = nan; }, "Problem::upper[2] = nan"},
      {[](Problem& p, Options&) { p.lower[0] = -1e308, p.upper[0] = 1e308; }, "Problem::upper[0] = 1e+308"},
      {[](Problem& p, Options&) { p.constraint_count = -1; }, "Problem::constraint_count = -1"},
      {[](Problem&, Options& o) { o.CROSS_GATE = 1.5; }, "Options::CROSS_GATE = 1.5"},
      {[](Problem&, Options& o) { o.MUT_GATE = -0.5; }, "Options::MUT_GATE = -0.5"},
      {[](Problem&, Options& o) { o.PSTEP0 = 2.0; }, "Options::PSTEP0 = 2"},
      {[&](Problem&, Options& o) { o.PSTEP1 = nan; }, "Options::PSTEP1 = nan"},
      {[](Problem&, Options& o) { o.MUT_GATE2 = 1.25; }, "Options::MUT_GATE2 = 1.25"},
      {[](Problem&, Options& o) { o.GATE_P = -1.0; }, "Options::GATE_P = -1"},
      {[](Problem&, Options& o) { o.NPOP = 0; }, "Options::NPOP = 0"},
      {[](Problem&, Options& o) { o.NPOP2 = 100001; }, "Options::NPOP2 = 100001"},
      {[](Problem&, Options& o) { o.MAXITER = -1; }, "Options::MAXITER = -1"},
      {[](Problem&, Options& o) { o.MAX_TRIES = -1; }, "Options::MAX_TRIES = -1"},
      {[](Problem&, Options& o) { o.TSIZE = 0; }, "Options::TSIZE = 0"},
      {[](Problem&, Options& o) { o.HLEN = 0; }, "Options::HLEN = 0"},
      {[](Problem&, Options& o) { o.MUTMODE = static_cast<MutationMode>(3); }, "Options::MUTMODE = 3"},
      {[](Problem&, Options& o) { o.USRC = static_cast<UniformSource>(0); }, "Options::USRC = 0"},
      {[](Problem&, Options& o) { o.NGRID = 1; }, "Options::NGRID = 1"},
      {[](Problem&, Options& o) { o.GATE_ITER = -1; }, "Options::GATE_ITER = -1"},
      {[](Problem&, Options& o) { o.EPS0 = -1.0; }, "Options::EPS0 = -1"},
      {[&](Problem&, Options& o) { o.MUT_SCALE = inf; }, "Options::MUT_SCALE = inf"},
      {[](Problem&, Options& o) { o.coordinates = CoordinateMode::Relative; }, "Problem::integer[2] = true"},
      {[](Problem&, Options& o) { o.start = {0.0}; }, "Options::start.size() = 1"},
      {[](Problem&, Options& o) { o.start = {0.0, 0.0, 7.0, 1.0}; }, "Options::start[2] = 7"},
      {[&](Problem&, Options& o) { o.start = {nan, 0.0, 1.0, 1.0}; }, "Options::start[0] = nan"},
      {[](Problem&, Options& o) { o.generators.qnd = 1.5; }, "Options::generators.qnd = 1.5"},
      {[](Problem&, Options& o) { o.generators.qnd = 0.0; }, "Options::generators.qnd = 0"},
      {[](Problem&, Options& o) { o.generators.qnd = 34359738368.0; }, "Options::generators.qnd = 34359738368"},
      {[](Problem&, Options& o) { o.generators.unirand = 0; }, "Options::generators.unirand = 0"},
      {[](Problem&, Options& o) { o.generators.unirand = INT32_MAX; }, "Options::generators.unirand = 2147483647"},
      {[](Problem&, Options& o) { o.threads = 0; }, "Options::threads = 0"},
      {[](Problem&, Options& o) { o.max_evaluations = -1; }, "Options::max_evaluations = -1"},
      {[](Problem&, Options& o) { o.max_seconds = -1.0; }, "Options::max_seconds = -1"},
      {[&](Problem&, Options& o) { o.target = nan; }, "Options::target = nan"},
      {[](Problem&, Options& o) { o.restart_patience = 0; }, "Options::restart_patience = 0"},
      {[](Problem&, Options& o) { o.restart_tolerance = -1e-3; }, "Options::restart_tolerance = -0.001"},
      {[](Problem&, Options& o) { o.restart_growth = 0.5; }, "Options::restart_growth = 0.5"},
      {[](Problem&, Options& o) { o.restart_growth_limit = 0; }, "Options::restart_growth_limit = 0"},
      {[](Problem&, Options& o) { o.NPOP = 20000, o.restart_growth_limit = 8; }, "Options::restart_growth_limit = 8"},
      {[](Problem&, Options& o) { o.strategy = static_cast<Strategy>(7); }, "Options::strategy = 7"},
      {[](Problem&, Options& o) { o.adaptive.min_population = 3; }, "Options::adaptive.min_population = 3"},
      {[](Problem&, Options& o) { o.adaptive.pbest = 1.5; }, "Options::adaptive.pbest = 1.5"},
      {[](Problem&, Options& o) { o.adaptive.tolerance = -1; }, "Options::adaptive.tolerance = -1"},
      {[](Problem&, Options& o) { o.coordinates = static_cast<CoordinateMode>(9); },
       "Options::coordinates = 9: is not a coordinate mode"},
      {[](Problem&, Options& o) { o.checkpoint = "x.ckp", o.checkpoint_iterations = -1; },
       "Options::checkpoint_iterations = -1"},
      {[&](Problem&, Options& o) { o.checkpoint = "x.ckp", o.checkpoint_seconds = nan; },
       "Options::checkpoint_seconds = nan"},
      {[](Problem&, Options& o) { o.checkpoint = "x.ckp", o.checkpoint_seconds = -1.0; },
       "Options::checkpoint_seconds = -1"},
      {[&](Problem&, Options& o) { o.checkpoint = "x.ckp", o.checkpoint_seconds = inf; },
       "Options::checkpoint_seconds = inf"},
      {[](Problem&, Options& o) { o.checkpoint_iterations = 5; },
       "Options::checkpoint_iterations = 5: needs Options::checkpoint"},
      {[](Problem&, Options& o) { o.checkpoint_seconds = 0.5; },
       "Options::checkpoint_seconds = 0.5: needs Options::checkpoint"},
      {[](Problem& p, Options&) { p.constraint_count = INT_MAX; },
       "Problem::constraint_count = 2147483647: must be in 0 .. 1000000"},
      {[](Problem& p, Options&) { p.constraint_count = 1000001; }, "Problem::constraint_count = 1000001"},
      {[](Problem& p, Options&) { p.upper[2] = 1e16; }, "Problem::upper[2] = 10000000000000000: an integer variable"},
      {[](Problem& p, Options&) { p.lower[3] = -9007199254740994.0, p.upper[3] = 0.0; },
       "Problem::lower[3] = -9007199254740994: an integer variable"},
      {[](Problem& p, Options&) { p.lower[2] = 0.5, p.upper[2] = 0.75; },
       "Problem::lower[2] = 0.5: the box of integer variable 2 (up to 0.75) holds no whole number"},
  };
  // Each change is applied to fresh copies of the accepted problem and options, so a case is
  // refused for its own change alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Problem p = mixed_problem();
    Options o = small_options();
    c.change(p, o);
    // Constructing a Search and calling minimize must refuse with the same text.
    const std::string by_search = refusal([&] { Search s(p, o); });
    EXPECT_NE(by_search.find(c.says), std::string::npos) << by_search;
    const std::string by_minimize = refusal([&] { minimize(p, o); });
    EXPECT_NE(by_minimize.find(c.says), std::string::npos) << by_minimize;
  }
}

TEST(LibraryRefusal, MinimizeNeedsOneShapeOfEvaluationAndConstraintsForTheObjective) {
  // Each case changes the four-variable problem, which has two constraints, and names the text it
  // must be refused with, or nullptr where it must run.
  const auto objective = [](std::span<const double> x) { return x[0]; };
  struct Case {
    const char* name;
    std::function<void(Problem&)> change;
    const char* says;  // nullptr: accepted
  };
  const Case cases[] = {
      {"neither", [](Problem& p) { p.evaluate = nullptr; }, "`evaluate` or `objective`, not both or neither"},
      {"both", [&](Problem& p) { p.objective = objective; }, "`evaluate` or `objective`, not both or neither"},
      {"objective without constrain",
       [&](Problem& p) { p.evaluate = nullptr, p.objective = objective; },
       "Problem::constrain is missing: Problem::constraint_count = 2"},
      {"objective alone without constraints",
       [&](Problem& p) { p.evaluate = nullptr, p.objective = objective, p.constraint_count = 0; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = mixed_problem();
    c.change(p);
    Options o = small_options();
    // Two iterations are enough to show that the accepted case runs.
    o.MAXITER = 2;
    if (c.says == nullptr) {
      EXPECT_EQ(minimize(p, o).status, Status::MaxIterations);
    } else {
      const std::string said = refusal([&] { minimize(p, o); });
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
  }
}

// Whether `call` throws a std::logic_error that is not a refused argument.
bool out_of_turn(const std::function<void()>& call) {
  // std::invalid_argument derives from std::logic_error, so it must be caught first; in the other
  // order a refused argument would count as out of turn.
  try {
    call();
  } catch (const std::invalid_argument&) {
    return false;
  } catch (const std::logic_error&) {
    return true;
  }
  return false;
}

TEST(LibraryRefusal, TellTakesOneValuePerPointOfTheOpenBatchAndOnlyThen) {
  Search s(mixed_problem(), small_options());
  std::vector<double> f, g;
  // No batch has been asked, so there is nothing to tell.
  EXPECT_TRUE(out_of_turn([&] { s.tell(f, g); })) << "no batch asked yet";
  const std::span<const double> points = s.ask();
  const auto b = static_cast<std::size_t>(s.batch_size());
  ASSERT_GT(b, 1u);
  // f one value short of the batch, g of the right size for two constraints per point.
  f.assign(b - 1, 1.0);
  g.assign(2 * b, 1.0);
  std::string said = refusal([&] { s.tell(f, g); });
  EXPECT_NE(said.find("Search::tell: f.size() = " + std::to_string(b - 1)), std::string::npos) << said;
  f.assign(b, 1.0);
  // f now right, g one value too many.
  g.assign(2 * b + 1, 1.0);
  said = refusal([&] { s.tell(f, g); });
  EXPECT_NE(said.find("Search::tell: g.size() = " + std::to_string(2 * b + 1)), std::string::npos) << said;
  // tell with no g is refused because the problem has two constraints: g must hold 2 * b values.
  said = refusal([&] { s.tell(f); });
  EXPECT_NE(said.find("Search::tell: g.size() = 0"), std::string::npos) << said;
  // A refused tell leaves the batch open.
  const std::span<const double> again = s.ask();
  // The same buffer is handed out again: the refused tells left the batch open and unchanged.
  EXPECT_EQ(again.data(), points.data());
  EXPECT_EQ(again.size(), points.size());
  g.assign(2 * b, 1.0);
  s.tell(f, g);
  // Once told, the batch is closed and a second tell is out of turn.
  EXPECT_TRUE(out_of_turn([&] { s.tell(f, g); })) << "the batch was told already";
}

// ----------------------------------------------------------- exceptions

// What the caller's routine throws: the point it failed at.
struct PointError : std::runtime_error {
  // Keeps the failing point itself, so tests compare points exactly rather than through the text.
  explicit PointError(const Point& at) : std::runtime_error(describe(at)), x(at) {}
  static std::string describe(const Point& at) {
    std::string text = "no value at";
    // std::to_string prints six decimals, so the text alone may not tell close points apart; x
    // does.
    for (const double v : at) text += " " + std::to_string(v);
    return text;
  }
  Point x;
};

// The first point, batch after batch and in each batch's order, at which
// `fails` holds, and the number of its batch.
std::pair<Point, int> first_failure(const Problem& p, const Options& o,
                                    const std::function<bool(std::span<const double>)>& fails) {
  // Replays the search with every point evaluated, batch by batch and in batch order, to find the
  // point a failing run must report. The replay is the same run only because the search is
  // deterministic for the same problem and options.
  Search s(p, o);
  const auto n = static_cast<std::size_t>(s.dimension());
  for (int batch = 0;; ++batch) {
    const std::span<const double> points = s.ask();
    // The search ended before any point failed.
    if (points.empty()) return {{}, -1};
    for (std::size_t k = 0; k * n < points.size(); ++k) {
      const auto x = points.subspan(k * n, n);
      if (fails(x)) return {Point(x.begin(), x.end()), batch};
    }
    // No point of this batch fails; evaluate it all and continue.
    tell_batch(s, p, points, in_order(s.batch_size()));
  }
}

bool feasible(std::span<const double> x) {
  double g[2];
  mixed_evaluate(x, g);
  // Feasible when both constraints are nonnegative, as the search treats them here.
  return g[0] >= 0.0 && g[1] >= 0.0;
}

TEST(LibraryExceptions, TheFirstFailingPointOfABatchReachesTheCallerUnchanged) {
  const Problem base = mixed_problem();
  Options o = small_options();
  // NPOP2 = 12 makes each breeding batch larger, so that with several threads more than one
  // failing point may be in flight at once.
  o.NPOP2 = 12;
  struct Where {
    const char* name;
    std::function<bool(std::span<const double>)> fails;
    bool later;  // first met after the initial population's first batch
  };
  const Where wheres[] = {
      {"half of the first candidates", [](std::span<const double> x) { return x[0] > 0.5; }, false},
      {"a feasible value below 1.5, met while breeding",
       [](std::span<const double> x) {
         double g[2];
         return mixed_evaluate(x, g) < 1.5 && g[0] >= 0.0 && g[1] >= 0.0;
       },
       true},
  };
  // The routine that throws: the single `evaluate`, or the `constrain` or `objective` of the pair.
  enum class Shape { Evaluate, Constrain, Objective };
  const char* const shape_names[] = {"evaluate throws", "constrain throws", "objective throws"};
  for (const Where& where : wheres) {
    for (const Shape shape : {Shape::Evaluate, Shape::Constrain, Shape::Objective}) {
      SCOPED_TRACE(where.name);
      SCOPED_TRACE(shape_names[static_cast<int>(shape)]);
      // The objective is only asked at feasible points.
      const auto fails = [&](std::span<const double> x) {
        // Because the objective is asked only at feasible points, an infeasible point cannot make
        // it throw and must not be counted as the first failure.
        return where.fails(x) && (shape != Shape::Objective || feasible(x));
      };
      const auto [expected, batch] = first_failure(base, o, fails);
      ASSERT_FALSE(expected.empty());
      // The first criterion fails among the initial candidates; the second only at a point found
      // while breeding.
      EXPECT_EQ(batch > 0, where.later);
      // With several threads, the expected point throws last in time (the
      // other threads' failing points have thrown by then), or first (the
      // other threads take failing points while it waits, and throw later).
      bool expected_last = false;
      // Delays the throw of the expected point so that it comes last (4 ms against 1 ms for the
      // others) or first, then throws; the captured copy of expected stays fixed while the loop
      // runs.
      const auto fail = [&, expected = expected](std::span<const double> x) {
        const Point at(x.begin(), x.end());
        const bool slow = at == expected ? expected_last : !expected_last;
        std::this_thread::sleep_for(std::chrono::milliseconds(slow ? 4 : 1));
        throw PointError(at);
      };
      Problem p = base;
      if (shape == Shape::Evaluate) {
        p.evaluate = [&](std::span<const double> x, std::span<double> g) {
          if (fails(x)) fail(x);
          return mixed_evaluate(x, g);
        };
      } else {
        p.evaluate = nullptr;
        // Returning nullopt means the constraints carry no value, so the search calls `objective`
        // separately.
        p.constrain = [&](std::span<const double> x, std::span<double> g) -> std::optional<double> {
          if (shape == Shape::Constrain && fails(x)) fail(x);
          mixed_evaluate(x, g);
          return std::nullopt;
        };
        p.objective = [&](std::span<const double> x) {
          if (shape == Shape::Objective && fails(x)) fail(x);
          double g[2];
          return mixed_evaluate(x, g);
        };
      }
      // One thread once, then four threads with the expected point's throw alternately last and
      // first in time; each timing is tried twice.
      for (const auto& [threads, last] : {std::pair{1, false}, {4, true}, {4, false}, {4, true}, {4, false}}) {
        SCOPED_TRACE(threads);
        o.threads = threads;
        expected_last = last;
        try {
          minimize(p, o);
          // Reached only if minimize returns, which it must not: a point of the run always fails.
          ADD_FAILURE() << "nothing thrown";
        } catch (const PointError& e) {
          // Whatever the timing, the caller receives the failure of the first failing point in
          // batch order, unchanged.
          EXPECT_EQ(e.x, expected);
          EXPECT_EQ(std::string(e.what()), PointError::describe(expected));
        }
      }
    }
  }
}

// ------------------------------------------------- values that are not numbers

TEST(LibraryNaN, ANaNObjectiveOrConstraintMakesThePointInfeasible) {
  // Without the NaN the minimum (-3, 0) would lie in the left half.
  const auto value = [](std::span<const double> x) { return square(x[0] + 3.0) + square(x[1]); };
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Seen {
    Point x;
    double f;
  };
  // Every value computed, with NaN where the case makes the point infeasible, so the least of the
  // numbers is the best feasible value.
  std::vector<Seen> seen;  // every value computed
  std::vector<Point> objective_points;
  struct Case {
    const char* name;
    std::function<void(Problem&)> shape;
  };
  const Case cases[] = {
      {"objective NaN",
       [&](Problem& p) {
         p.evaluate = [&](std::span<const double> x, std::span<double> g) {
           // The constraint holds everywhere, so only the NaN objective can make a point
           // infeasible.
           g[0] = 1.0;
           const double f = x[0] < 0.0 ? nan : value(x);
           seen.push_back({Point(x.begin(), x.end()), f});
           return f;
         };
       }},
      {"constraint NaN",
       [&](Problem& p) {
         p.evaluate = [&](std::span<const double> x, std::span<double> g) {
           // A NaN constraint on the left half, where the objective is an ordinary number.
           g[0] = x[0] < 0.0 ? nan : 1.0;
           const double f = value(x);
           // Recorded as NaN because this point is infeasible, so its value must not count toward
           // the least.
           seen.push_back({Point(x.begin(), x.end()), x[0] < 0.0 ? nan : f});
           return f;
         };
       }},
      {"constraint NaN, the objective apart",
       [&](Problem& p) {
         // The constraint routine hands back no value, so the objective is called on its own and
         // its calls are recorded.
         p.constrain = [](std::span<const double> x, std::span<double> g) -> std::optional<double> {
           g[0] = x[0] < 0.0 ? nan : 1.0;
           return std::nullopt;
         };
         p.objective = [&](std::span<const double> x) {
           objective_points.emplace_back(x.begin(), x.end());
           const double f = value(x);
           seen.push_back({Point(x.begin(), x.end()), f});
           return f;
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    objective_points.clear();
    Problem p;
    p.lower = {-5.0, -5.0};
    p.upper = {5.0, 5.0};
    p.constraint_count = 1;
    c.shape(p);
    Options o = small_options();
    const Result r = minimize(p, o);
    ASSERT_TRUE(r.feasible);
    EXPECT_GE(r.x[0], 0.0);
    // The best point lies in the right half, where the constraint is 1.
    EXPECT_EQ(r.constraints, std::vector<double>{1.0});
    // The best value is the least of the numbers computed.
    double least = std::numeric_limits<double>::infinity();
    // The least of the non-NaN values; it must equal the reported best value bit for bit.
    for (const Seen& s : seen)
      if (!std::isnan(s.f)) least = std::min(least, s.f);
    EXPECT_EQ(bits(r.fun), bits(least));
    for (const double v : r.best_history) EXPECT_FALSE(std::isnan(v));
    for (const double v : r.fmean_history) EXPECT_FALSE(std::isnan(v));
    // The objective must not be asked at a point whose constraint is NaN.
    for (const Point& x : objective_points) EXPECT_GE(x[0], 0.0) << "no objective where a constraint is NaN";
  }
}

// ----------------------------------------------------------------- the box

TEST(LibraryBounds, TheRoutinesSeeOnlyPointsOfTheBoxUnlessToldOtherwise) {
  // x1 is whole with lower bound 1: the integer draws of the first
  // candidates give 0 for a quarter of them.
  Problem p;
  p.lower = {-1.0, 1.0, -3.0};
  p.upper = {1.0, 4.0, 3.0};
  p.integer = {false, true, true};
  std::vector<Point> seen;
  p.objective = [&seen](std::span<const double> x) {
    seen.emplace_back(x.begin(), x.end());
    // Least at the lower corner and beyond it, so the search is drawn toward the box's edge.
    return x[0] + x[1] + x[2];  // least beyond the lower bounds
  };
  Options o = small_options();
  o.NPOP = 40;
  o.NPOP2 = 10;
  o.MAXITER = 200;
  o.MUT_GATE = 0.5;
  // The first candidates, from the default start of UNIRAND.
  testing_support::RefUnirand u;
  std::vector<Point> candidates(40, Point(3));
  // Draws are taken candidate by candidate and variable by variable within each: 40 * 3 draws in
  // all.
  for (Point& c : candidates)
    for (std::size_t i = 0; i < 3; ++i) c[i] = testing_support::mixed_draw(u.next(), p.lower[i], p.upper[i], p.integer[i]);
  // The negated test makes NaN coordinates count as outside.
  const auto inside = [&p](const Point& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!(x[i] >= p.lower[i] && x[i] <= p.upper[i])) return false;
    return true;
  };
  std::vector<Point> inside_candidates;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(inside_candidates), inside);
  // At least one first candidate leaves the box, so the skipping below is actually exercised.
  ASSERT_LT(inside_candidates.size(), candidates.size());

  {
    SCOPED_TRACE("enforced");
    seen.clear();
    const Result r = minimize(p, o);
    ASSERT_GE(seen.size(), inside_candidates.size());
    // With the box enforced, the objective sees the in-box candidates first and in draw order; the
    // others are skipped without evaluation.
    EXPECT_EQ(std::vector<Point>(seen.begin(), seen.begin() + static_cast<long>(inside_candidates.size())),
              inside_candidates);
    for (const Point& x : seen) {
      EXPECT_TRUE(inside(x));
      // Whole-number variables reach the objective as whole numbers.
      EXPECT_EQ(x[1], std::trunc(x[1]));
      EXPECT_EQ(x[2], std::trunc(x[2]));
    }
    EXPECT_EQ(r.evaluations, static_cast<long long>(seen.size()));
    // The skipped first candidates are counted in outside_box, along with any skipped later.
    EXPECT_GE(r.outside_box, static_cast<long long>(candidates.size() - inside_candidates.size()));
    EXPECT_TRUE(inside(r.x));
  }
  {
    SCOPED_TRACE("raw points");
    seen.clear();
    o.enforce_bounds = false;
    const Result r = minimize(p, o);
    ASSERT_GE(seen.size(), candidates.size());
    // Without enforcement all 40 candidates reach the objective in draw order, including those
    // outside the box.
    EXPECT_EQ(std::vector<Point>(seen.begin(), seen.begin() + 40), candidates);
    // Nothing is skipped, so nothing is counted as outside the box.
    EXPECT_EQ(r.outside_box, 0);
    EXPECT_EQ(r.evaluations, static_cast<long long>(seen.size()));
    // The best point is one the objective was asked about, outside the box.
    EXPECT_FALSE(inside(r.x));
    // The reported best point is one the objective was actually asked about, and its value is
    // reported as evaluated.
    EXPECT_NE(std::find(seen.begin(), seen.end(), r.x), seen.end());
    EXPECT_EQ(r.fun, r.x[0] + r.x[1] + r.x[2]);
  }
}

TEST(LibraryBounds, EveryCoordinateModeKeepsThePointsInTheBox) {
  std::vector<Point> seen;
  Problem p;
  // The second variable's box is narrow, 0.5 .. 0.75, so steps easily leave it in every coordinate
  // mode.
  p.lower = {-2.0, 0.5, 10.0};
  p.upper = {1.0, 0.75, 20.0};
  p.evaluate = [&seen](std::span<const double> x, std::span<double>) {
    seen.emplace_back(x.begin(), x.end());
    // Least at the corner (1, 0.5, 20), value -1 + 0.5 - 20 = -20.5, which pulls points against
    // the bounds.
    return -x[0] + x[1] - x[2];  // least in a corner of the box
  };
  for (const CoordinateMode mode : {CoordinateMode::Real, CoordinateMode::Relative, CoordinateMode::Grid}) {
    SCOPED_TRACE(static_cast<int>(mode));
    seen.clear();
    Options o = small_options();
    o.coordinates = mode;
    o.MUT_GATE = 0.5;
    const Result r = minimize(p, o);
    // Points leaving the box were proposed and skipped, yet none reached the routine, as the loop
    // below checks.
    EXPECT_GT(r.outside_box, 0);
    EXPECT_EQ(r.evaluations, static_cast<long long>(seen.size()));
    for (const Point& x : seen)
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE(x[i], p.lower[i]);
        EXPECT_LE(x[i], p.upper[i]);
      }
  }
}

TEST(LibraryBounds, TheStartPointIsTheFirstCandidate) {
  Problem p = mixed_problem();
  std::vector<Point> seen;
  p.evaluate = [&seen](std::span<const double> x, std::span<double> g) {
    seen.emplace_back(x.begin(), x.end());
    return mixed_evaluate(x, g);
  };
  Options o = small_options();
  // Inside the box, with whole numbers for the two integer variables.
  o.start = {0.25, -1.5, 2.0, 1.0};
  // One iteration is enough, as only the first evaluation is checked.
  o.MAXITER = 1;
  minimize(p, o);
  ASSERT_FALSE(seen.empty());
  // The start point is the very first point evaluated, unchanged.
  EXPECT_EQ(seen[0], o.start);
}

// ------------------------------------------------ the console programs' runs

// What a run ends with, as the console frame and the library both show it.
struct RunRecord {
  Point x;
  double fun = 0.0;
  int iterations = 0;
  // The console counters of calls to the constraint routine (PROG_H) and the objective routine
  // (PROG_K).
  long long evaluations = 0, h_calls = 0, k_calls = 0;
  std::vector<double> best, conv, fmean;
};

class LibraryConsole : public testing_support::EngineTest {
 protected:
  // The whole console run, one iteration at a time.
  RunRecord console_run(const Engine::Config& config, const ProblemRoutines& routines, int NVAR, int NCON) {
    // Sets up the console and session; the engine it builds is then replaced by one on these
    // routines.
    make_engine(config);  // the console and the keys (none)
    // The previous engine is destroyed before problem_ is overwritten and a new engine is built on
    // it, so no engine exists while problem_ changes.
    engine_.reset();
    problem_ = routines;
    engine_ = std::make_unique<Engine>(config, block_, problem_, *session_);
    Engine& engine = *engine_;
    engine.begin(NVAR, NCON, 1, 1.0, XREL_, GCON_);
    RunRecord run;
    while (!engine.search().done()) {
      engine.iteration();
      // iteration() may return without completing one; a history entry is added only when the
      // completed count grows, and row 0 of INTER holds the best point with its value at NVAR.
      if (engine.last_iteration() > static_cast<int>(run.best.size())) {
        run.best.push_back(engine.INTER()[0][NVAR]);
        run.conv.push_back(engine.search().CONV());
        run.fmean.push_back(engine.search().FMEAN());
      }
    }
    // The search's calls (the final report of the late revisions calls the
    // problem once more).
    run.h_calls = block_.NCALL_H;
    // Read before finish(), for the reason the comment above gives.
    run.k_calls = block_.NCALL_K;
    engine.finish();
    run.x.resize(static_cast<std::size_t>(NVAR));
    // Row 0 is held in the search's own coordinates; to_real converts it to real values.
    engine.search().to_real(engine.INTER()[0], run.x.data());
    run.fun = engine.INTER()[0][NVAR];
    run.iterations = engine.last_iteration();
    run.evaluations = engine.search().evaluations();
    return run;
  }
};

// The library's options for a console program's settings: the same values,
// its coordinates, its raw points. The library redraws the gate late in
// every run; an edition that never does gets a GATE_ITER never passed.
Options options_of(const Engine::Config& config) {
  const BilingualSettings& s = config.settings;
  const core::SearchRules rules = rules_of(config);
  Options o;
  o.NPOP = s.NPOP;
  o.NPOP2 = s.NPOP2;
  o.MAXITER = s.MAXITER;
  o.MAX_TRIES = s.MAX_TRIES;
  o.TSIZE = s.TSIZE;
  o.HLEN = s.HLEN;
  o.CROSS_GATE = s.CROSS_GATE;
  o.MUT_GATE = s.MUT_GATE;
  o.MUTMODE = static_cast<MutationMode>(s.MUTMODE);
  o.PSTEP0 = s.PSTEP0;
  o.PSTEP1 = s.PSTEP1;
  o.EPS0 = s.EPS0;
  o.EPS1 = s.EPS1;
  // PERC_LIMIT is set to 1.0 rather than taken from the settings.
  o.PERC_LIMIT = 1.0;
  o.USRC = static_cast<UniformSource>(s.USRC);
  o.MUT_SCALE = s.MUT_SCALE;
  o.MUT_GATE2 = s.MUT_GATE2;
  o.GATE_P = s.GATE_P;
  // INT_MAX is an iteration no run reaches, so the gate is never redrawn for an edition without
  // the periodic gate.
  o.GATE_ITER = rules.periodic_gate ? s.GATE_ITER : INT_MAX;
  o.NGRID = s.NGRID;
  o.coordinates = rules.coordinates == core::Coordinates::Relative ? CoordinateMode::Relative
                  : rules.coordinates == core::Coordinates::Grid   ? CoordinateMode::Grid
                                                                   : CoordinateMode::Real;
  // The programs evaluate raw points, including those outside the box.
  o.enforce_bounds = false;
  o.strategy = Strategy::SingleRun;  // the programs run the engine once
  o.rank_infeasible_after = -1;      // and discard infeasible points
  return o;
}

// A program's routines as a library problem: the one routine of the
// bilingual edition as `evaluate`, otherwise the pair as `constrain` (which
// hands back its value when the block says it may) and `objective`.
Problem problem_of(const ProblemBlock& block, const ProblemRoutines& routines, bool one_call, int NVAR, int NCON) {
  Problem p;
  p.lower.assign(block.LOWER, block.LOWER + NVAR);
  p.upper.assign(block.UPPER, block.UPPER + NVAR);
  // INTVAR marks a whole-number variable with 1; any other value means continuous.
  for (int i = 0; i < NVAR; ++i) p.integer.push_back(block.INTVAR[i] == 1);
  p.constraint_count = NCON;
  // The routine pointers and sizes are captured by value, so the problem outlives `routines`.
  const ProgH h = routines.PROG_H;
  if (one_call) {
    p.evaluate = [h, NVAR, NCON](std::span<const double> x, std::span<double> g) {
      double FH = 0.0;
      h(x.data(), g.data(), FH, NVAR, NCON);
      return FH;
    };
    return p;
  }
  const ProgK k = routines.PROG_K;
  // With REUSE_H set, the constraint routine's value FH is handed back as the objective, so the
  // library need not call PROG_K.
  const bool reuse = block.REUSE_H == 1;
  p.constrain = [h, reuse, NVAR, NCON](std::span<const double> x, std::span<double> g) -> std::optional<double> {
    double FH = 0.0;
    h(x.data(), g.data(), FH, NVAR, NCON);
    if (reuse) return FH;
    return std::nullopt;
  };
  p.objective = [k, NVAR](std::span<const double> x) {
    double F = 0.0;
    k(x.data(), F, NVAR);
    return F;
  };
  return p;
}

TEST_F(LibraryConsole, TheLibraryRepeatsTheProgramsRunsInEveryCoordinateMode) {
  struct Case {
    const char* name;
    Engine::Config config;
    void (*init_block)(ProblemBlock&);
    ProblemRoutines routines;
    int NVAR, NCON;
  };
  // contopt_kh100: the continuous edition in relative units.
  Engine::Config kh100 = testing_support::continuous_config();
  // 100 candidates, 50 children per batch, 20 iterations: a short run of the relative-units
  // edition.
  kh100.settings.NPOP = 100;
  kh100.settings.NPOP2 = 50;
  kh100.settings.MAXITER = 20;
  kh100.settings.MAX_TRIES = 100000;
  kh100.settings.EPS0 = 1e-19f;
  kh100.settings.EPS1 = 1e-17f;
  // mixopt_ackley as shipped: the bilingual edition, 30 whole numbers.
  BilingualSettings ackley_settings = ackley::settings();
  // Sizes the shipped settings for 30 variables.
  ackley::settings_for_size(30, ackley_settings);
  // mixopt_penalized's settings in grid mode, shortened, the gate redrawn
  // in the second half.
  Engine::Config penalized = testing_support::mixed_config(Revision::G1_1_2);
  BilingualSettings& s = penalized.settings;
  // FL_GRID = 1 selects grid coordinates.
  s.FL_GRID = 1;
  s.MUTMODE = 1;
  s.NPOP = 100;
  s.NPOP2 = 10;
  s.MAXITER = 300;
  s.MAX_TRIES = 100000;
  s.CROSS_GATE = 0.7f;
  s.MUT_GATE = 0.9f;
  s.EPS0 = 1e-26f;
  s.EPS1 = 1e-24f;
  // Gate redrawn after iteration 150 of 300, in the second half of the run.
  s.GATE_ITER = 150;
  // Each case: its settings, the routine that fills the problem block, the routines, and NVAR and
  // NCON.
  const Case cases[] = {
      {"kh100, relative", kh100, begin_k_h_100::init_block, begin_k_h_100::problem(), 2, 4},
      {"ackley, real", engine_config(ackley_settings), ackley::init_block, ackley::problem(), 30, 60},
      {"penalized, grid", penalized, generalized_penalized::init_block, generalized_penalized::problem(), 30, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fills block_ first: problem_of reads the bounds and integer flags from it.
    c.init_block(block_);
    // The bilingual edition has the one routine; the others have the constraint and objective
    // pair.
    const Problem p = problem_of(block_, c.routines, c.config.edition == Edition::Bilingual, c.NVAR, c.NCON);
    const Options o = options_of(c.config);
    const RunRecord console = console_run(c.config, c.routines, c.NVAR, c.NCON);
    const Result r = minimize(p, o);
    // The console run must use all its iterations, so both runs end by MAXITER.
    ASSERT_EQ(console.iterations, c.config.settings.MAXITER);
    EXPECT_EQ(r.status, Status::MaxIterations);
    EXPECT_EQ(r.iterations, console.iterations);
    EXPECT_EQ(bits(r.x), bits(console.x));
    EXPECT_EQ(bits(r.fun), bits(console.fun));
    // Every history and counter must match the console run bit for bit, the calls to each routine
    // included.
    EXPECT_EQ(bits(r.best_history), bits(console.best));
    EXPECT_EQ(bits(r.conv_history), bits(console.conv));
    EXPECT_EQ(bits(r.fmean_history), bits(console.fmean));
    EXPECT_EQ(r.evaluations, console.evaluations);
    EXPECT_EQ(r.constraint_calls, console.h_calls);
    EXPECT_EQ(r.objective_calls, console.k_calls);
  }
}

// ------------------------------------------------------------ generators

TEST(LibraryGenerators, SeededStartsRepeatTheirRunAndDifferFromEachOther) {
  // Each of the first thousand seeds must give starts in the accepted ranges, with qnd a whole
  // number.
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    const GeneratorStart g = GeneratorStart::from_seed(seed);
    ASSERT_GE(g.unirand, 1);
    ASSERT_LE(g.unirand, 2147483646);
    ASSERT_GE(g.qnd, 1.0);
    ASSERT_LE(g.qnd, 34359738367.0);
    ASSERT_EQ(g.qnd, std::floor(g.qnd));
  }
  const Problem p = mixed_problem();
  Options o = small_options();
  o.generators = GeneratorStart::from_seed(42);
  const Result first = minimize(p, o);
  // The same seed twice gives the same run.
  expect_same_run(minimize(p, o), first);
  // from_seed is deterministic, and minimize leaves the options' generator start as it was.
  EXPECT_EQ(GeneratorStart::from_seed(42).unirand, o.generators.unirand);
  EXPECT_EQ(GeneratorStart::from_seed(42).qnd, o.generators.qnd);
  // A neighbouring seed and seed 0 must each give a run of their own.
  for (const std::uint64_t other : {43ULL, 0ULL}) {
    SCOPED_TRACE(other);
    Options other_options = small_options();
    other_options.generators = GeneratorStart::from_seed(other);
    const Result r = minimize(p, other_options);
    EXPECT_NE(bits(r.best_history), bits(first.best_history));
  }
  // The default start, with no seed, must also differ from the run of seed 42.
  EXPECT_NE(bits(minimize(p, small_options()).best_history), bits(first.best_history)) << "the default start";
}

}  // namespace
}  // namespace genet
