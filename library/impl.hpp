// The state of a public search, shared by the search and its checkpoints.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "core/keys.hpp"
#include "core/search.hpp"
#include "genet/genet.hpp"

namespace genet {

using Clock = std::chrono::steady_clock;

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
    best.push_back(s.INTER()[0][s.NVAR()]);
    conv.push_back(s.CONV());
    fmean.push_back(s.FMEAN());
  }
  std::vector<double> best, conv, fmean;
};

// The state behind a public search, for the library's own code.
class SearchLoader {
 public:
  static Search::Impl& impl(Search& s) { return *s.impl_; }
  static Search make(const Problem& problem, const Options& options, core::StateReader& r);
};

core::SearchSetup setup_of(const Problem& p, const Options& o);
void check(const Problem& p, const Options& o);

struct Search::Impl {
  Impl(const Problem& problem, const Options& options)
      : p(problem), o(options), n(problem.dimension()), m(problem.constraint_count) {
    history.reserve(o.MAXITER);
    core = std::make_unique<core::Search>(setup_of(p, o), keys, &history);
    const auto rows = static_cast<std::size_t>(std::max(o.NPOP, o.NPOP2));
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
  bool over() const { return core->done() || status != Status::Running; }
  const double* best_row() const;
  std::vector<double> best_point() const;
  Result result() const;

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
  Clock::time_point started = Clock::now();
};

}  // namespace genet
