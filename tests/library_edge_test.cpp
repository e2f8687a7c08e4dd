// The library at its edges: integer variables beyond the 32-bit range,
// searches that never meet a feasible point, objective values of any size
// (infinities included), and a search used out of turn.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/search.hpp"
#include "genet/genet.hpp"
#include "library_test_support.hpp"

namespace genet {
namespace {

using testing_support::step;

constexpr double kInf = std::numeric_limits<double>::infinity();

// ------------------------------------------------- integers beyond 32 bits

TEST(LibraryEdge, WholeValuesTruncateTowardZeroAtAnySize) {
  struct Case {
    double x, whole;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {3.7, 3.0},          {-3.7, -3.0},         {-0.5, 0.0},  // +0, as the 32-bit conversion gives
      {2147483646.5, 2147483646.0},  {2147483648.9, 2147483648.0}, {-2147483649.5, -2147483649.0},
      {5e9 + 0.75, 5e9},   {-5e9 - 0.75, -5e9},  {4503599627370495.5, 4503599627370495.0},
      {1e300, 1e300},      {-kInf, -kInf},       {kInf, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(core::Search::whole(c.x)), std::bit_cast<std::uint64_t>(c.whole));
  }
  EXPECT_TRUE(std::isnan(core::Search::whole(nan)));
}

// One whole-number variable whose box lies beyond (or across) the 32-bit
// range: the search sees whole points of the box only and finds the minimum.
TEST(LibraryEdge, IntegerBoxesBeyondTheThirtyTwoBitRangeAreSearchedExactly) {
  struct Case {
    double lower, upper, best;
  };
  const double two31 = 2147483648.0;
  const Case cases[] = {
      {5e9, 5e9 + 100, 5e9 + 37},
      {two31 - 50, two31 + 50, two31 + 10},
      {-5e9 - 100, -5e9, -5e9 - 63},
      {4e15, 4e15 + 1000, 4e15 + 999},
  };
  for (const Case& c : cases) {
    for (const Strategy strategy : {Strategy::Restarts, Strategy::SingleRun}) {
      SCOPED_TRACE(std::to_string(c.lower) + (strategy == Strategy::Restarts ? " restarts" : " single run"));
      Problem p;
      p.lower = {c.lower};
      p.upper = {c.upper};
      p.integer = {true};
      bool whole = true;
      p.objective = [&](std::span<const double> x) {
        whole = whole && x[0] == std::trunc(x[0]) && x[0] >= c.lower && x[0] <= c.upper;
        return (x[0] - c.best) * (x[0] - c.best);
      };
      Options o;
      o.max_evaluations = 20000;
      o.strategy = strategy;
      const Result r = minimize(p, o);
      ASSERT_TRUE(r.feasible) << r.message;
      EXPECT_EQ(r.x[0], c.best);
      EXPECT_EQ(r.fun, 0.0);
      EXPECT_TRUE(whole);
    }
  }
}

// Beyond 2^53 not every whole number is a double: such an integer box is
// refused in the Real mode, and allowed where it is no integer box (a
// continuous variable, the Grid mode's indices). A box without a whole
// number is refused only where the box is enforced.
TEST(LibraryEdge, IntegerBoxesThatCannotBeSearchedExactlyAreRefusedAndOthersNot) {
  Problem p;
  p.lower = {-1e17, 0.25};
  p.upper = {1e17, 0.75};
  p.integer = {false, true};
  p.objective = [](std::span<const double> x) { return x[0]; };
  Options o;
  o.MAXITER = 3;
  o.enforce_bounds = false;
  EXPECT_NO_THROW(Search(p, o));  // continuous beyond 2^53; no whole number, box not enforced
  o.enforce_bounds = true;
  EXPECT_THROW(Search(p, o), std::invalid_argument);
  p.integer = {true, false};
  EXPECT_THROW(Search(p, o), std::invalid_argument);
  o.coordinates = CoordinateMode::Grid;
  EXPECT_NO_THROW(Search(p, o));
}

// ------------------------------------------------ no feasible point at all

Problem never_feasible() {
  Problem p;
  p.lower = {-1.0, -1.0};
  p.upper = {1.0, 1.0};
  p.constraint_count = 1;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = -1.0 - x[0] * x[0];
    return x[1];
  };
  return p;
}

// Whatever limit ends a search that never met a feasible point, under
// either strategy, with infeasible points ranked or discarded, by
// minimize() and by ask/tell: NoFeasiblePoint, and the message says which
// limit ended it.
TEST(LibraryEdge, EveryLimitThatEndsASearchWithoutAFeasiblePointReportsNoFeasiblePoint) {
  struct Case {
    const char* name;
    std::function<void(Options&)> limit;
    const char* says;  // after "no feasible point was found: "
  };
  const Case cases[] = {
      {"ranked, MAXITER", [](Options& o) { o.rank_infeasible_after = 0, o.MAXITER = 20; }, "MAXITER iterations done"},
      {"ranked, evaluations", [](Options& o) { o.rank_infeasible_after = 0, o.max_evaluations = 300; },
       "the evaluation limit was reached"},
      {"discarded, evaluations", [](Options& o) { o.rank_infeasible_after = -1, o.max_evaluations = 300; },
       "the evaluation limit was reached"},
      {"discarded, time", [](Options& o) { o.rank_infeasible_after = -1, o.max_seconds = 1e-9; },
       "the time limit passed"},
      {"ranked, time", [](Options& o) { o.rank_infeasible_after = 0, o.max_seconds = 1e-9; },
       "the time limit passed"},
      {"discarded, MAX_TRIES", [](Options& o) { o.rank_infeasible_after = -1, o.MAX_TRIES = 300; },
       "the initial candidates allowed (MAX_TRIES) held none"},
  };
  const Problem p = never_feasible();
  for (const Case& c : cases) {
    for (const Strategy strategy : {Strategy::Restarts, Strategy::SingleRun}) {
      SCOPED_TRACE(std::string(c.name) + (strategy == Strategy::Restarts ? ", restarts" : ", single run"));
      Options o;
      o.NPOP = 20;
      o.strategy = strategy;
      o.restart_patience = 5;  // ranked runs stagnate and restart
      c.limit(o);
      Search s(p, o);
      while (step(s, p) > 0) {
      }
      for (const Result& r : {minimize(p, o), s.result()}) {
        EXPECT_EQ(r.status, Status::NoFeasiblePoint);
        EXPECT_EQ(r.message, std::string("no feasible point was found: ") + c.says);
        EXPECT_FALSE(r.feasible);
        EXPECT_TRUE(r.x.empty());
        EXPECT_GT(r.evaluations, 0);
      }
    }
  }
}

// Stopped by the caller, a search keeps its status; the message says that
// no feasible point was found.
TEST(LibraryEdge, ACallerStopWithoutAFeasiblePointKeepsItsStatusAndSaysSo) {
  const Problem p = never_feasible();
  Options o;
  o.rank_infeasible_after = 0;
  o.progress = [](const Progress& pr) { return pr.iteration == 3; };
  Result r = minimize(p, o);
  EXPECT_EQ(r.status, Status::Callback);
  EXPECT_EQ(r.message, "the progress callback asked to stop: no feasible point was found");
  EXPECT_EQ(r.iterations, 3);

  o.progress = nullptr;
  Search s(p, o);
  step(s, p);
  s.stop();
  r = s.result();
  EXPECT_EQ(r.status, Status::Stopped);
  EXPECT_EQ(r.message, "stopped by the caller: no feasible point was found");
  EXPECT_EQ(to_string(Status::NoFeasiblePoint), std::string("no feasible point was found"));
}

// --------------------------------------------- objective values of any size

// +inf is a feasible value, the worst: a search where it is the only value
// reports a feasible point with +inf, ranked infeasible points or not.
TEST(LibraryEdge, InfinityEverywhereIsAFeasibleWorstValue) {
  Problem p;
  p.lower = {-5.0, -5.0};
  p.upper = {5.0, 5.0};
  p.objective = [](std::span<const double>) { return kInf; };
  for (const int after : {50, 0, -1}) {
    for (const Strategy strategy : {Strategy::Restarts, Strategy::SingleRun}) {
      SCOPED_TRACE(after);
      Options o;
      o.MAXITER = 30;
      o.rank_infeasible_after = after;
      o.strategy = strategy;
      std::vector<double> seen;
      o.progress = [&](const Progress& pr) {
        seen.push_back(pr.best);
        return false;
      };
      const Result r = minimize(p, o);
      EXPECT_EQ(r.status, Status::MaxIterations);
      ASSERT_TRUE(r.feasible);
      EXPECT_EQ(r.x.size(), 2u);
      EXPECT_EQ(r.fun, kInf);
      EXPECT_EQ(r.best_history, std::vector<double>(30, kInf));
      EXPECT_EQ(seen, r.best_history);
    }
  }
}

// A feasible point whose value is +inf ranks ahead of every infeasible point
// ranked by its violation: it is the best point until a finite value comes.
TEST(LibraryEdge, AFeasibleInfinityRanksAheadOfRankedInfeasiblePoints) {
  Problem p;
  p.lower = {-5.0, -5.0};
  p.upper = {5.0, 5.0};
  p.constraint_count = 1;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = x[0] - 4.5;  // feasible in a twentieth of the box
    return kInf;
  };
  Options o;
  o.MAXITER = 40;
  o.rank_infeasible_after = 0;  // every infeasible candidate enters, ranked
  o.strategy = Strategy::SingleRun;
  const Result r = minimize(p, o);
  ASSERT_TRUE(r.feasible) << r.message;
  EXPECT_EQ(r.fun, kInf);
  EXPECT_GE(r.x[0], 4.5);
  ASSERT_EQ(r.constraints.size(), 1u);
  EXPECT_EQ(r.constraints[0], r.x[0] - 4.5);
}

// Values from 1e100 up rank alike as the worst feasible value; every value
// is reported as the routine returned it, and values far below zero are
// compared as they are.
TEST(LibraryEdge, HugeObjectiveValuesAreFeasibleAndReportedAsReturned) {
  struct Case {
    const char* name;
    double (*f)(double);
    bool (*best)(double fun, double x);  // what the result must show
  };
  const Case cases[] = {
      {"all from 1e100 up", [](double x) { return 1e200 * (2.0 + x); },
       [](double fun, double x) { return fun >= 1e200 && fun == 1e200 * (2.0 + x); }},
      {"the largest double", [](double) { return std::numeric_limits<double>::max(); },
       [](double fun, double) { return fun == std::numeric_limits<double>::max(); }},
      {"+inf on half the box", [](double x) { return x < 0.0 ? kInf : x; },
       [](double fun, double x) { return fun == x && fun >= 0.0 && fun < 1e-3; }},
      {"1e150 on half the box", [](double x) { return x < 0.0 ? 1e150 : x; },
       [](double fun, double x) { return fun == x && fun >= 0.0 && fun < 1e-3; }},
      {"far below zero", [](double x) { return -1e300 * (1.0 + x * x); },
       [](double fun, double x) { return fun == -1e300 * (1.0 + x * x) && fun < -1.9e300; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p;
    p.lower = {-1.0};
    p.upper = {1.0};
    const auto f = c.f;
    p.objective = [f](std::span<const double> x) { return f(x[0]); };
    Options o;
    o.strategy = Strategy::Restarts;  // the engine's iterations and history
    o.MAXITER = 300;
    const Result r = minimize(p, o);
    ASSERT_TRUE(r.feasible);
    EXPECT_EQ(r.status, Status::MaxIterations);
    EXPECT_TRUE(c.best(r.fun, r.x[0])) << r.fun << " at " << r.x[0];
    EXPECT_EQ(r.best_history.back(), r.fun);
  }
}

// ----------------------------------------------------------------- misuse

// The message of the std::logic_error that `call` throws.
std::string misuse(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return std::string("(refused: ") + e.what() + ")";
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "(no std::logic_error)";
}

Problem bowl() {
  Problem p;
  p.lower = {-5.0, -5.0};
  p.upper = {5.0, 5.0};
  p.constraint_count = 1;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = 1.0;
    return x[0] * x[0] + x[1] * x[1];
  };
  return p;
}

// From its own progress callback a search may be read and stopped, but not
// asked, told or saved: that throws, out of the tell() that called the
// callback.
TEST(LibraryEdge, TheProgressCallbackCannotAskTellOrSaveItsOwnSearch) {
  const Problem p = bowl();
  struct Case {
    const char* name;
    std::function<void(Search&)> within;
    const char* says;
  };
  const Case cases[] = {
      {"ask", [](Search& s) { s.ask(); }, "genet: Search::ask() called from the progress callback of the same search"},
      {"tell",
       [](Search& s) {
         const std::vector<double> f(10, 0.0), g(10, 0.0);
         s.tell(f, g);
       },
       "genet: Search::tell() called from the progress callback of the same search"},
      {"save",
       [](Search& s) {
         std::ostringstream out;
         s.save(out);  // the stagnation check of this iteration is still to come
       },
       "genet: Search::save() called from the progress callback of the same search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Search* self = nullptr;
    Options o;
    o.strategy = Strategy::Restarts;  // the engine: no callback after the initial population
    o.MAXITER = 5;
    o.progress = [&](const Progress&) {
      EXPECT_FALSE(self->best_point().empty());  // reading is allowed
      c.within(*self);
      return false;
    };
    Search s(p, o);
    self = &s;
    step(s, p);  // the initial population: no callback
    const std::string said = misuse([&] { step(s, p); });
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
  }
  // stop() from the callback ends the search as stop() does.
  Search* self = nullptr;
  Options o;
  o.strategy = Strategy::Restarts;
  o.MAXITER = 50;
  o.progress = [&](const Progress& pr) {
    if (pr.iteration == 4) self->stop();
    return false;
  };
  Search s(p, o);
  self = &s;
  while (step(s, p) > 0) {
  }
  EXPECT_EQ(s.result().status, Status::Stopped);
  EXPECT_EQ(s.iterations(), 4);
}

// An exception from the callback leaves the batch told whole: the search
// goes on, in memory or from a checkpoint taken then, exactly as if the
// callback had returned false. (A run that restarts after every three
// iterations without improvement: the callback throws at an iteration
// that ends a run.)
TEST(LibraryEdge, AnExceptionFromTheCallbackLeavesTheBatchToldWhole) {
  Problem p = bowl();
  p.evaluate = [](std::span<const double>, std::span<double> g) {
    g[0] = 1.0;
    return 1.0;  // no improvement ever
  };
  Options o;
  o.strategy = Strategy::Restarts;  // runs that restart
  o.NPOP = 10;
  o.MAXITER = 40;
  o.restart_patience = 3;
  Search whole(p, o);
  while (step(whole, p) > 0) {
  }
  const Result expected = whole.result();
  ASSERT_GE(expected.restarts, 5);

  for (const int at : {4, 5, 6}) {
    SCOPED_TRACE(at);
    Options throwing = o;
    bool thrown = false;
    throwing.progress = [&](const Progress& pr) {
      if (pr.iteration == at && !thrown) {
        thrown = true;
        throw std::runtime_error("interrupted");
      }
      return false;
    };
    Search s(p, throwing);
    EXPECT_THROW(
        while (step(s, p) > 0) {},
        std::runtime_error);
    std::stringstream saved;
    s.save(saved);
    Search resumed = Search::load(saved);
    while (step(s, p) > 0) {
    }
    while (step(resumed, p) > 0) {
    }
    for (const Result& r : {s.result(), resumed.result()}) {
      EXPECT_EQ(r.restarts, expected.restarts);
      EXPECT_EQ(r.iterations, expected.iterations);
      EXPECT_EQ(r.evaluations, expected.evaluations);
      EXPECT_EQ(r.x, expected.x);
      EXPECT_EQ(r.best_history, expected.best_history);
      EXPECT_EQ(r.fmean_history, expected.fmean_history);
    }
  }
}

// Every method of a search that was moved from throws, naming itself; the
// search it was moved into goes on.
TEST(LibraryEdge, AMovedFromSearchRefusesEveryCall) {
  const Problem p = bowl();
  Search from(p, Options{});
  step(from, p);
  Search to(std::move(from));
  const std::vector<double> none;
  std::ostringstream out;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"ask()", [&] { from.ask(); }},
      {"tell()", [&] { from.tell(none, none); }},
      {"stop()", [&] { from.stop(); }},
      {"done()", [&] { (void)from.done(); }},
      {"batch_size()", [&] { (void)from.batch_size(); }},
      {"result()", [&] { (void)from.result(); }},
      {"best_point()", [&] { (void)from.best_point(); }},
      {"iterations()", [&] { (void)from.iterations(); }},
      {"dimension()", [&] { (void)from.dimension(); }},
      {"constraint_count()", [&] { (void)from.constraint_count(); }},
      {"save()", [&] { from.save(out); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(misuse(call), std::string("genet: Search::") + name + ": the search was moved from");
  }
  EXPECT_GT(step(to, p), 0);
  from = std::move(to);  // assigning to it makes it a search again
  EXPECT_FALSE(from.done());
}

}  // namespace
}  // namespace genet
