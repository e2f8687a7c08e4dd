// A caller that drops the points outside its box unevaluated may tell the
// search its box: a child that a mutation takes out of it is then bred only
// as far as the search needs (its draws, the zero area's QND draws, EPS and
// PSTEP, UMUT, key polls, observer calls). The same search without the box,
// whose caller tests every child, must hand out the same points inside the
// box and end in the same state, batch after batch.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/keys.hpp"
#include "core/search.hpp"

namespace genet {
namespace {

constexpr int kNVAR = 40;

// The zero area's steps as they are drawn.
struct ZeroSteps final : core::SearchObserver {
  std::vector<int> steps;
  bool watches_zero_area() const override { return true; }
  void zero_area_step(const core::Search&, int v) override { steps.push_back(v); }
};

// A sum of x over a box around 0 with its optimum in a corner: the
// population gathers on the lower bounds and most children leave the box.
// Every fifth variable is whole (real units); EPS large enough that the
// converged variables reach the zero area and the converged state.
core::SearchSetup edge_setup(core::Coordinates coordinates, int MUTMODE, int USRC) {
  core::SearchSetup setup;
  setup.rules.coordinates = coordinates;
  setup.rules.periodic_gate = true;
  core::Settings& s = setup.settings;
  s.NPOP = 30;
  s.NPOP2 = 10;
  s.MAXITER = 400;
  s.MAX_TRIES = 1000;
  s.MUTMODE = MUTMODE;
  s.USRC = USRC;
  s.CROSS_GATE = 0.7;
  s.MUT_GATE = 0.85;
  s.MUT_GATE2 = 0.95;
  s.GATE_P = 0.5;
  s.GATE_ITER = 50;
  s.PSTEP0 = 0.7;
  s.PSTEP1 = 0.9;
  const double width = coordinates == core::Coordinates::Relative ? 1.0
                       : coordinates == core::Coordinates::Grid   ? 40.0
                                                                  : 5.0;
  s.EPS0 = 0.05 * width;
  s.EPS1 = 0.5 * width;
  s.MUT_SCALE = 1.0;
  s.NGRID = 40;
  setup.PERC_LIMIT = 50.0;
  setup.NVAR = kNVAR;
  setup.lower.assign(kNVAR, -2.0);
  setup.upper.assign(kNVAR, 3.0);
  setup.integer.assign(kNVAR, 0);
  if (coordinates == core::Coordinates::Real)
    for (int v = 0; v < kNVAR; v += 5) setup.integer[static_cast<std::size_t>(v)] = 1;
  return setup;
}

bool inside(const double* x, const double* lower, const double* upper) {
  for (int v = 0; v < kNVAR; ++v)
    if (!(x[v] >= lower[v] && x[v] <= upper[v])) return false;
  return true;
}

std::string state_of(const core::Search& s) {
  core::StateWriter w;
  s.save_state(w);
  return w.bytes();
}

TEST(SearchBox, AChildThatLeavesTheBoxEndsAsTheSearchWithoutTheBoxGoesOn) {
  using core::Coordinates;
  const struct {
    Coordinates coordinates;
    int MUTMODE, USRC;
  } cases[] = {
      {Coordinates::Real, 1, 1},     {Coordinates::Real, 2, 1}, {Coordinates::Real, 1, 2},
      {Coordinates::Relative, 1, 1}, {Coordinates::Grid, 1, 1}, {Coordinates::Grid, 2, 2},
  };
  const std::vector<double> unit_lower(kNVAR, 0.0), unit_upper(kNVAR, 1.0);
  int with_zero_area = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("coordinates " + std::to_string(static_cast<int>(c.coordinates)) + ", MUTMODE " +
                 std::to_string(c.MUTMODE) + ", USRC " + std::to_string(c.USRC));
    const core::SearchSetup setup = edge_setup(c.coordinates, c.MUTMODE, c.USRC);
    // Narrower and wider moves by the keys, at the same polls in both.
    const std::vector<std::pair<long, int>> script = {{20000, '9'}, {90000, '8'}, {150000, '9'}};
    ScriptedKeys keys_a(script), keys_b(script);
    ZeroSteps zero_a, zero_b;
    core::Search a(setup, keys_a, &zero_a);  // told the box
    core::Search b(setup, keys_b, &zero_b);
    const bool relative = c.coordinates == Coordinates::Relative;
    const double* lower = relative ? unit_lower.data() : b.lower();
    const double* upper = relative ? unit_upper.data() : b.upper();
    a.drop_outside(relative ? unit_lower.data() : a.lower(), relative ? unit_upper.data() : a.upper());
    long long left = 0, outside = 0;
    while (!b.done()) {
      const std::span<double* const> batch_a = a.ask(), batch_b = b.ask();
      ASSERT_EQ(batch_a.size(), batch_b.size()) << "iteration " << b.ITER();
      std::vector<core::Search::Outcome> outcomes(batch_b.size());
      for (std::size_t k = 0; k < batch_b.size(); ++k) {
        const double* x = batch_b[k];
        const bool in = inside(x, lower, upper);
        outside += in ? 0 : 1;
        if (a.left_box(static_cast<int>(k))) {
          ++left;
          ASSERT_FALSE(in) << "a child inside the box was taken for one that leaves it";
          // Its unfinished row still lies outside (a saved batch is tested
          // again when it is loaded).
          ASSERT_FALSE(inside(batch_a[k], lower, upper)) << "child " << k;
        } else {
          for (int v = 0; v < kNVAR; ++v) ASSERT_EQ(batch_a[k][v], x[v]) << "child " << k << ", variable " << v;
        }
        double f = 0.0;
        for (int v = 0; v < kNVAR; ++v) f += x[v];
        outcomes[k] = {f, in};
      }
      a.tell(outcomes);
      b.tell(outcomes);
      ASSERT_EQ(zero_a.steps, zero_b.steps) << "iteration " << b.last_iteration();
      ASSERT_TRUE(state_of(a) == state_of(b)) << "iteration " << b.last_iteration();
    }
    EXPECT_TRUE(a.done());
    // Every child outside is known as such here (the parents all lie
    // inside); the fixture makes some.
    EXPECT_EQ(left, outside);
    EXPECT_GT(left, 10);
    with_zero_area += zero_b.steps.empty() ? 0 : 1;
  }
  // The children that leave pass over coordinates of the zero area.
  EXPECT_GE(with_zero_area, 3);
}

}  // namespace
}  // namespace genet
