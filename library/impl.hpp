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

namespace genet {

using Clock = std::chrono::steady_clock;

// The search ranks its rows by one value, the key: a feasible point's
// objective value, and with Options::rank_infeasible_after an infeasible
// point's kInfeasible times (1 + its total constraint violation), behind
// every feasible point, the smaller its violation the better. A key below
// kInfeasible is a feasible point's; a feasible value from kInfeasible up
// (+inf included) has the key kWorstFeasible, so that every such value
// ranks alike, behind every smaller one and ahead of every infeasible
// point. The value as the routine returned it is kept in the row's last
// column (objective_of), and that is the value reported.
inline constexpr double kInfeasible = 1e100;
inline constexpr double kWorstFeasible = 0x1.249ad2594c37cp+332;  // the double below 1e100
static_assert(kWorstFeasible < kInfeasible);
// The key of a point whose objective or a constraint is not a number.
inline constexpr double kNotANumber = 1e300;

// A row of a library search: NVAR coordinates, the key, the constraint
// values, the objective value (the core keeps the last as one more
// constraint column: setup_of() asks for NCON = constraint_count + 1).
inline double objective_of(const core::Search& s, const double* row) { return row[s.row_width() - 1]; }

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
    const double* row = s.INTER()[0];
    const bool feasible = row[s.NVAR()] < kInfeasible;
    best.push_back(std::min(floor, feasible ? objective_of(s, row) : std::numeric_limits<double>::infinity()));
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
// The state of a search; std::logic_error for a search that was moved from.
Search::Impl& live(const std::unique_ptr<Search::Impl>& impl, const char* method);
// The same, and std::logic_error from within the search's progress callback
// (ask(), tell(), save(): the search stands between two of its steps).
Search::Impl& steady(const std::unique_ptr<Search::Impl>& impl, const char* method);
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
    start_run();
    const auto rows = static_cast<std::size_t>(largest_batch(o));
    const auto un = static_cast<std::size_t>(n);
    real.resize(rows * un);
    asked.resize(rows * un);
    asked_index.resize(rows);
    g_core.resize(rows * core_columns());
    outcomes.resize(rows);
  }

  // Values per point in g_core: the constraint values, then the objective
  // value (see objective_of).
  std::size_t core_columns() const { return static_cast<std::size_t>(m) + 1; }
  bool inside(const double* x) const;
  void told();
  void ended();  // the core finished on its own: MAXITER, or no feasible point
  // A stop condition of the caller ends the search where it stands: the
  // core is left as it is, so that a checkpoint taken now goes on from here.
  void end(Status why) { status = why; }
  bool over() const { return core->done() || status != Status::Running; }
  // The status and message a result reports: a search that ends by its
  // budget without a feasible point reports NoFeasiblePoint.
  Status reported_status(bool found) const;
  std::string message(bool found) const;
  const double* best_row() const;  // the best feasible row, or nullptr
  const double* leading_row() const;  // the best row, infeasible ones ranked too
  KeptBest best_so_far() const;  // over this run and the runs before
  std::vector<double> best_point() const;
  Result result() const;

  // Restarts.
  int iterations() const { return iterations_before + std::max(core->last_iteration(), 0); }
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
  std::unique_ptr<core::Search> core;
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
  bool in_callback = false;  // the progress callback is running (from told())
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
