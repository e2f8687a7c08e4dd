// The state of a public search, shared by the search and its checkpoints.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/keys.hpp"
#include "core/search.hpp"
#include "genet/genet.hpp"
#include "library/methods/method.hpp"

namespace genet {

using Clock = std::chrono::steady_clock;

// With Options::rank_infeasible_after an infeasible point enters the search with
// this value times (1 + its total constraint violation): behind every
// feasible point, and the smaller its violation the better.
inline constexpr double kInfeasible = 1e100;
// The value of a point whose objective or a constraint is not a number.
inline constexpr double kNotANumber = 1e300;

// A library search has no keyboard: its polls never find a key.
class NoKeys final : public KeySource {
 public:
  NoKeys() { countdown_ = LONG_MAX / 2; }
  bool read_line(std::string&) override { return false; }

 private:
  int refill() override {
    countdown_ = LONG_MAX / 2;
    return kNoKey;
  }
};

// Records the history of every iteration (room reserved at the start).
class History final : public core::SearchObserver {
 public:
  void reserve(int iterations) {
    // Room for the whole budget up to a million iterations (24 MB); a longer
    // history grows now and then.
    const auto n = static_cast<std::size_t>(std::clamp(iterations, 0, 1 << 20));
    best.reserve(n);
    conv.reserve(n);
    fmean.reserve(n);
  }
  void iteration_done(const core::Search& s) override {
    const double v = s.INTER()[0][s.NVAR()];
    best.push_back(std::min(floor, v < kInfeasible ? v : std::numeric_limits<double>::infinity()));
    conv.push_back(s.CONV());
    fmean.push_back(s.FMEAN());
  }
  std::vector<double> best, conv, fmean;
  double floor = std::numeric_limits<double>::infinity();  // the best value of the runs before
};

// The state behind a public search, for the library's own code.
class SearchLoader {
 public:
  static Search::Impl& impl(Search& s) { return *s.impl_; }
  static Search make(const Problem& problem, const Options& options, core::StateReader& r);
};

core::SearchSetup setup_of(const Problem& p, const Options& o);
void check(const Problem& p, const Options& o);
// NPOP or NPOP2 of run `run` (0: the first) under the restart strategy.
int population_of(int setting, const Options& o, int run);
// The most points of one batch over all runs.
int largest_batch(const Options& o);

// The best point of the runs that have ended, real units.
struct KeptBest {
  bool found = false;
  std::vector<double> x, constraints;
  double f = 0.0;
};

struct Search::Impl {
  Impl(const Problem& problem, const Options& options)
      : p(problem), o(options), n(problem.dimension()), m(problem.constraint_count) {
    history.reserve(o.MAXITER);
    if (o.strategy == Strategy::AdaptiveDE) method = make_method(problem, options);
    else start_run();
    const auto rows = static_cast<std::size_t>(method ? 0 : largest_batch(o));
    const auto un = static_cast<std::size_t>(n), um = static_cast<std::size_t>(m);
    real.resize(rows * un);
    asked.resize(rows * un);
    asked_index.resize(rows);
    g_core.resize(rows * um);
    outcomes.resize(rows);
  }

  bool inside(const double* x) const;
  void told();
  void ended();  // the core finished on its own: MAXITER, or no feasible point
  // A stop condition of the caller ends the search where it stands: the
  // core is left as it is, so that a checkpoint taken now goes on from here.
  void end(Status why) { status = why; }
  bool over() const { return (method ? method->done() : core->done()) || status != Status::Running; }
  // The most points of one batch.
  int batch_capacity() const { return method ? method->largest_batch() : largest_batch(o); }

  // A method behind the seam (Strategy::AdaptiveDE): the public search's
  // part around its ask and tell (library/methods/driver.cpp).
  static std::unique_ptr<methods::Method> make_method(const Problem& problem, const Options& options);
  std::span<const double> ask_method();
  void tell_method(std::span<const double> f, std::span<const double> g);
  Result method_result() const;
  const double* best_row() const;  // the best feasible row, or nullptr
  const double* leading_row() const;  // the best row, infeasible ones ranked too
  KeptBest best_so_far() const;  // over this run and the runs before
  std::vector<double> best_point() const;
  Result result() const;

  // Restarts.
  int iterations() const {
    return method ? method->iterations() : iterations_before + std::max(core->last_iteration(), 0);
  }
  double best_value() const;   // over all runs; +inf before any feasible point
  Options run_options() const;  // the options of the run `restarts`
  void start_run();             // a new core for the run `restarts`
  bool stagnated();             // after an iteration: the run should end
  void restart();
  void keep(const double* row, KeptBest& k) const;  // the row as a kept point

  Problem p;
  Options o;
  int n, m;
  NoKeys keys;
  History history;
  std::unique_ptr<core::Search> core;  // the engine's run (the engine's strategies)
  std::unique_ptr<methods::Method> method;  // or the method (Strategy::AdaptiveDE)
  std::vector<double> real, asked, g_core;
  std::vector<int> asked_index;
  std::vector<core::Search::Outcome> outcomes;
  int core_size = 0;   // points of the core's batch
  int asked_size = 0;  // of them handed out
  bool pending = false;
  bool breeding = false;  // the batch is an iteration's children
  long long evaluations = 0, outside_box = 0, objective_calls = 0, constraint_calls = 0;
  int batch_outside = 0;  // points of the batch handed out that left the box: counted once it is told
  Status status = Status::Running;
  Clock::time_point started = Clock::now();
  // Restarts: runs begun after the first, iterations of the runs that
  // ended, their best point, and the current run's reference for
  // stagnation (its best value at the last improvement, and that iteration).
  int restarts = 0;
  int iterations_before = 0;
  KeptBest kept;
  bool failed_run = false;  // the last run ended found no feasible point
  double ref_value = std::numeric_limits<double>::infinity();
  int ref_iteration = 0;
};

}  // namespace genet
