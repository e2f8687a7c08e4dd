// A local refinement of a feasible point for problems with constraints or
// integer variables: the adaptive DE's last share of the budget
// (adaptive_de.hpp). One iteration is up to three batches, each evaluated
// in any order with the same result:
//
//  1. probe: forward differences of the objective and of every constraint
//     along each continuous coordinate, and the neighbours one whole unit
//     away along each integer coordinate;
//  2. move: points along the steepest descent projected on the constraints
//     that are nearly active and that the descent would cross (step lengths
//     a factor of 4 apart), and every integer neighbour that broke a
//     constraint with its continuous coordinates moved, by the least change,
//     to where the linearised constraints hold again;
//  3. restore: every point of the move that broke a constraint, moved back
//     the same way with the probe's linearisation.
//
// The best feasible point better than the current one becomes the current
// point (a better point of the probe at once). Comparisons are feasibility
// first: a point counts only if it is feasible. Steps are measured in units
// of the box's widths. The refinement ends once three iterations in a row
// find nothing better.
//
// References:
//  - J. B. Rosen, "The gradient projection method for nonlinear programming.
//    Part I. Linear constraints", J. SIAM 8(1), 1960, 181-217 (the projected
//    steepest descent, constraints dropped whose multiplier's sign says the
//    descent leaves them).
//  - J. Nocedal, S. J. Wright, "Numerical Optimization", 2nd ed., Springer
//    2006, ch. 8 and 15.5 (forward differences; the least-norm step back to
//    linearised constraints, as in the restoration of SQP methods).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "library/methods/method.hpp"

namespace genet::methods {

class Refine final : public Method {
 public:
  explicit Refine(const Problem& p);

  // Starts from this feasible point with this many evaluations and a first
  // step length (in widths of the box); before the first batch.
  void start(const Point& from, long long budget, double step);

  std::span<const double> ask() override;
  void tell(std::span<const double> f, std::span<const double> g) override;
  int largest_batch() const override { return rows_; }
  void save_state(core::StateWriter& w) const override;
  void load_state(core::StateReader& r) override;

  static constexpr int kSteps = 6;  // step lengths of a move's line
  // Beyond this many variables the tangent differences' elimination costs
  // too much: no refinement.
  static constexpr int kMaxVariables = 100;

  // The problems it is made for: constraints or integer variables, and
  // continuous coordinates to move.
  static bool suits(const Problem& p);

  // The evaluations of one iteration at most.
  static int iteration_rows(const Problem& p);

 private:
  enum Phase : std::uint8_t { kProbe = 0, kMove = 1, kRestore = 2, kTangent = 3 };
  enum Kind : std::uint8_t { kDifference = 0, kNeighbour = 1, kLine = 2, kBack = 3, kAlong = 4 };

  void make_probe();
  void make_move();
  void make_restore();
  void restore_broken(bool only_back);
  void make_tangent();
  void solve_tangent();
  void project(double* v) const;
  void linearise();
  void end_iteration();
  void add_row(const double* x, const double* step, Kind kind, double t);
  // Least-norm steps within the continuous coordinates (in widths).
  void orthonormalise(int count);
  void least_step(double* step);
  bool step_back(const double* jac, const double* g, double margin, double* step);

  int n_, m_;
  std::size_t un_, um_;
  std::vector<double> lower_, upper_, width_;
  std::vector<char> integer_;
  int rows_;
  // State.
  long long budget_ = 0;
  Phase phase_ = kProbe;
  bool asked_ = false;
  int batch_ = 0;
  int fails_ = 0;
  bool gained_ = false;  // this iteration found a better point
  double delta_ = 0.0;   // the longest step of the next line, in widths
  double h_ = 0.0;       // the difference step, in widths
  double moved_ = 0.0;   // the line step that gave the better point (0: none)
  std::vector<double> grad_, side_, jac_;  // at the current point, per width; the side of each difference
  std::vector<double> points_;             // the batch handed out
  std::vector<std::uint8_t> kind_;
  std::vector<double> t_;
  int told_ = 0;                           // the last batch told, with its values
  std::vector<double> from_, from_f_, from_g_, from_t_;  // (the objective NaN where infeasible)
  std::vector<std::uint8_t> from_kind_;
  // A row moved back: the point it came from and its constraint values.
  std::vector<double> prior_x_, prior_g_, from_prior_x_, from_prior_g_;
  int restores_ = 0;  // rounds of moving back in this iteration
  // Scratch.
  std::vector<double> a_, q_, l_, z_, rhs_, dir_, step_, onto_, inside_, secant_;
  std::vector<char> kept_, chosen_;
  std::vector<double> system_;  // the tangent differences' equations
  std::vector<double> descent_;
  std::vector<int> unknown_;
  int count_ = 0, basis_ = 0;
};

}  // namespace genet::methods
