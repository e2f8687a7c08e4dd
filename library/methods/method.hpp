// The seam between the public search and a search method: the method hands
// out batches of points and takes their values; the public search checks
// the caller's input, counts evaluations, applies the caller's stop
// conditions (target, time, callback, stop()) and writes checkpoints around
// it. A method never evaluates a point, never reads a clock and never
// allocates once it is made: the same settings and values give the same
// batches, whoever evaluates them and in whatever order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/state.hpp"
#include "genet/genet.hpp"

namespace genet::methods {

// A point with its values, real units.
struct Point {
  bool found = false;
  std::vector<double> x, g;
  double f = 0.0;
};

// The total violation of a point: the sum of -g_j over the violated
// constraints; a value that is not a number, or an objective that is not a
// number at an otherwise feasible point, makes it +inf.
inline double violation_of(const double* g, int m, double f) {
  double phi = 0.0;
  for (int j = 0; j < m; ++j) {
    if (std::isnan(g[j])) return std::numeric_limits<double>::infinity();
    if (g[j] < 0.0) phi -= g[j];
  }
  if (phi == 0.0 && std::isnan(f)) return std::numeric_limits<double>::infinity();
  return phi;
}

class Method {
 public:
  virtual ~Method() = default;
  // The next batch: rows of the problem's dimension, real units, inside the
  // box, integer variables whole. Empty once the method has ended. Calling
  // ask() again before tell() returns the same batch.
  virtual std::span<const double> ask() = 0;
  // The values of the last batch in its order: the objective per row (NaN:
  // not a number or not computed) and the constraint values row after row.
  virtual void tell(std::span<const double> f, std::span<const double> g) = 0;
  // Evaluations another member of a portfolio spent: they count towards
  // this method's budget as if it had spent them.
  virtual void charge(long long evaluations) { used_ += evaluations; }
  // The method ended on its own; status() says why (Converged,
  // MaxEvaluations, MaxIterations, NoFeasiblePoint).
  bool done() const { return status_ != Status::Running; }
  Status status() const { return status_; }
  // The most rows of a batch.
  virtual int largest_batch() const = 0;
  // The last tell() completed an iteration (the progress callback's moment).
  bool iteration_ended() const { return iteration_ended_; }
  virtual int iterations() const { return iterations_; }
  virtual int restarts() const { return restarts_; }
  const Point& best() const { return best_; }  // the best feasible point so far
  double spread() const { return spread_; }    // Progress::CONV of the last iteration
  double mean() const { return mean_; }        // Progress::FMEAN of the last iteration
  // The method's whole state, its settings included: load_state() on a
  // method made for the same problem goes on exactly where save_state()
  // stood.
  virtual void save_state(core::StateWriter& w) const = 0;
  virtual void load_state(core::StateReader& r) = 0;

 protected:
  // Ends the method for `why` (Converged, MaxEvaluations, MaxIterations),
  // or with NoFeasiblePoint when it found no feasible point.
  void end_for(Status why) { status_ = best_.found ? why : Status::NoFeasiblePoint; }
  // Ends the method once its budget or its generations are spent; true when
  // it did.
  bool end_if_spent(long long budget, int max_generations) {
    if (used_ >= budget) end_for(Status::MaxEvaluations);
    else if (iterations_ >= max_generations) end_for(Status::MaxIterations);
    else return false;
    return true;
  }
  // The status a checkpoint holds, refused when it is none of Status's.
  static Status read_status(core::StateReader& r) {
    const std::uint8_t status = r.u8();
    if (status > static_cast<std::uint8_t>(Status::Converged)) r.fail("an unknown status of the method");
    return static_cast<Status>(status);
  }

  // The status, evaluations, generations and restarts of a method that
  // restarts, in the order its checkpoint keeps them.
  void save_progress(core::StateWriter& w) const {
    w.u8(static_cast<std::uint8_t>(status_));
    w.i64(used_);
    w.i64(iterations_);
    w.i64(restarts_);
  }
  void load_progress(core::StateReader& r, long long budget) {
    status_ = read_status(r);
    used_ = r.count(0, budget, "evaluations of the method");
    iterations_ = static_cast<int>(r.count(0, INT32_MAX, "generations"));
    restarts_ = static_cast<int>(r.count(0, INT32_MAX, "restarts"));
  }

  // What a method reports between its batches (the last iteration's end,
  // spread and mean, its best point without constraint values), in the
  // order its checkpoint keeps them; `n` the problem's dimension.
  void save_report(core::StateWriter& w, std::size_t n) const {
    w.boolean(iteration_ended_);
    w.f64(spread_);
    w.f64(mean_);
    w.boolean(best_.found);
    w.f64(best_.f);
    w.f64s(best_.x.data(), n);
  }
  void load_report(core::StateReader& r, std::size_t n) {
    iteration_ended_ = r.boolean();
    spread_ = r.f64();
    mean_ = r.f64();
    best_.found = r.boolean();
    best_.f = r.f64();
    r.f64s(best_.x.data(), n);
  }

  // Tells a method run inside this one (a polish of its point) its batch's
  // values and takes over its evaluations, report and any better point;
  // true once the inner method is done.
  bool tell_inner(Method& inner, std::span<const double> f, std::span<const double> g) {
    inner.tell(f, g);
    used_ += static_cast<long long>(f.size());
    iteration_ended_ = inner.iteration_ended();
    const Point& top = inner.best();
    if (top.f < best_.f) {
      best_.f = top.f;
      std::copy(top.x.begin(), top.x.end(), best_.x.begin());
      std::copy(top.g.begin(), top.g.end(), best_.g.begin());
    }
    spread_ = inner.spread();
    mean_ = inner.mean();
    return inner.done();
  }

  // The mean of a batch's finite values, in their order (infinity when
  // none is finite): the mean a method reports of its last batch.
  static double mean_of_finite(std::span<const double> f) {
    double sum = 0.0;
    int finite = 0;
    for (const double v : f)
      if (std::isfinite(v)) {
        sum += v;
        ++finite;
      }
    return finite > 0 ? sum / finite : std::numeric_limits<double>::infinity();
  }

  // What every method reports, kept the same way by each.
  Status status_ = Status::Running;
  long long used_ = 0;  // evaluations told or charged
  int iterations_ = 0;  // generations or steps over all runs
  int restarts_ = 0;
  bool iteration_ended_ = false;
  Point best_;
  double spread_ = 0.0, mean_ = 0.0;
};

}  // namespace genet::methods
