// A coordinate-wise grid search from a point, in batches: each coordinate
// alone at evenly spaced values across the box (the rest held), then the
// point that takes every coordinate's best value. When that joined point
// gains at least half the sum of the coordinates' own gains, the objective
// behaves as a sum of functions of one variable each (separable), and the
// sweeps go on, each around the best point on a grid a fraction of the one
// before. Otherwise the first sweep is its last: the portfolio's other
// members take over (portfolio.hpp). Each batch is evaluated in any order
// with the same result.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "library/methods/method.hpp"

namespace genet::methods {

class Sweep final : public Method {
 public:
  // Draws its first point in the box from its own stream of the seed (the
  // caller's `start` if given).
  Sweep(const Problem& p, const Options& o, long long budget, std::uint64_t stream);

  // The evaluations of the first sweep and its joined point.
  static long long first_cost(int n) { return static_cast<long long>(n) * kPoints + 2; }

  // After the first sweep: whether the joined point showed the objective
  // separable (the sweeps go on), or not (the sweep has ended).
  bool separable() const { return separable_; }

  std::span<const double> ask() override;
  void tell(std::span<const double> f, std::span<const double> g) override;
  int largest_batch() const override { return rows_; }
  void save_state(core::StateWriter& w) const override;
  void load_state(core::StateReader& r) override;

  static constexpr int kPoints = 24;     // values per coordinate on the first sweep, across the box
  static constexpr int kZoomPoints = 8;  // on each next sweep, across two spacings of the one before
  static constexpr int kSweeps = 3;      // sweeps at most

 private:
  enum Phase : std::uint8_t { kGrid = 0, kJoin = 1 };

  int n_;
  std::size_t un_;
  std::vector<double> lower_, upper_;
  long long budget_;
  int rows_;
  // State.
  Phase phase_ = kGrid;
  bool asked_ = false;
  bool separable_ = false;
  int sweep_ = 0;  // sweeps done
  int batch_ = 0;
  double gains_ = 0.0;  // the coordinates' own gains summed (the last grid)
  double base_f_ = 0.0;  // the value of the point the grid was laid around
  std::vector<double> spacing_, points_, join_x_;
};

}  // namespace genet::methods
