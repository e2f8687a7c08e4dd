// Steepest descent from a point with a batch line search: the gradient by
// forward differences (one batch of n points), then one batch of points
// along the negative gradient at step lengths a factor of 4 apart, the best
// of which becomes the next point. Both batches are evaluated in any order
// with the same result. It ends once three line searches in a row found no
// better point (the difference step shrinks tenfold after each).
// The end of the portfolio's budget (portfolio.hpp): on a smooth bowl it
// goes in a few steps where the population methods go in many.
#pragma once

#include <span>
#include <vector>

#include "library/methods/method.hpp"

namespace genet::methods {

class Descent final : public Method {
 public:
  Descent(const Problem& p, const Options& o, long long budget);

  // Starts from this point and its value (before the first batch).
  void start(const Point& from);

  std::span<const double> ask() override;
  void tell(std::span<const double> f, std::span<const double> g) override;
  int largest_batch() const override { return rows_; }
  void save_state(core::StateWriter& w) const override;
  void load_state(core::StateReader& r) override;

  static constexpr int kSteps = 20;  // step lengths of a line search

 private:
  int n_;
  std::size_t un_;
  std::vector<double> lower_, upper_;
  long long budget_;
  int rows_;
  // State.
  int fails_ = 0;
  bool line_ = false;  // the batch is a line search's (else the differences')
  bool asked_ = false;
  int batch_ = 0;
  std::vector<double> h_, gradient_, points_;
};

}  // namespace genet::methods
