// The seam between the public search and a search method: the method hands
// out batches of points and takes their values; the public search checks
// the caller's input, counts evaluations, applies the caller's stop
// conditions (target, time, callback, stop()) and writes checkpoints around
// it. A method never evaluates a point, never reads a clock and never
// allocates once it is made: the same settings and values give the same
// batches, whoever evaluates them and in whatever order.
#pragma once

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
  virtual void charge(long long evaluations) = 0;
  // The method ended on its own; status() says why (Converged,
  // MaxEvaluations, MaxIterations, NoFeasiblePoint).
  virtual bool done() const = 0;
  virtual Status status() const = 0;
  // The most rows of a batch.
  virtual int largest_batch() const = 0;
  // The last tell() completed an iteration (the progress callback's moment).
  virtual bool iteration_ended() const = 0;
  virtual int iterations() const = 0;
  virtual int restarts() const = 0;
  virtual const Point& best() const = 0;  // the best feasible point so far
  virtual double spread() const = 0;      // Progress::CONV of the last iteration
  virtual double mean() const = 0;        // Progress::FMEAN of the last iteration
  // The method's whole state, its settings included: load_state() on a
  // method made for the same problem goes on exactly where save_state()
  // stood.
  virtual void save_state(core::StateWriter& w) const = 0;
  virtual void load_state(core::StateReader& r) = 0;
};

}  // namespace genet::methods
