// The portfolio of the adaptive DE and CMA-ES: see portfolio.hpp.
#include "library/methods/portfolio.hpp"

#include <algorithm>


namespace genet::methods {
namespace {

// CMA-ES's covariance is decomposed every generation: beyond this many
// variables the DE runs alone.
constexpr int kMaxVariables = 100;
// CMA-ES's stream of the seed, apart from the DE's.
constexpr std::uint64_t kCmaStream = 0x6A09E667F3BCC909ULL;

}  // namespace

bool Portfolio::suits(const Problem& p) {
  const bool any_integer = std::any_of(p.integer.begin(), p.integer.end(), [](bool b) { return b; });
  return p.constraint_count == 0 && !any_integer && p.dimension() >= 2 && p.dimension() <= kMaxVariables;
}

Portfolio::Portfolio(const Problem& p, const Options& o)
    : de_(p, o),
      cma_(p, o, AdaptiveDE::budget_of(o, p.dimension()), kCmaStream),
      n_(p.dimension()),
      budget_(AdaptiveDE::budget_of(o, p.dimension())),
      max_iterations_(o.MAXITER) {
  best_.x.reserve(static_cast<std::size_t>(p.dimension()));
}

int Portfolio::largest_batch() const { return std::max(de_.largest_batch(), cma_.largest_batch()); }

void Portfolio::charge(long long evaluations) {
  de_.charge(evaluations);
  cma_.charge(evaluations);
  spent_[kDE] += evaluations;  // as if the first member had spent them
}

std::span<const double> Portfolio::ask() {
  if (done()) return {};
  asked_ = true;
  return member(current_).ask();
}

void Portfolio::tell(std::span<const double> f, std::span<const double> g) {
  Method& m = member(current_);
  m.tell(f, g);
  asked_ = false;
  const auto rows = static_cast<long long>(f.size());
  spent_[current_] += rows;
  member(1 - current_).charge(rows);
  const Point& top = m.best();
  if (top.found && (!best_.found || top.f < best_.f)) {
    best_.found = true;
    best_.f = top.f;
    best_.x.assign(top.x.begin(), top.x.end());
  }
  iteration_ended_ = m.iteration_ended();
  spread_ = m.spread();
  mean_ = m.mean();
  const bool spent = spent_[kDE] + spent_[kCma] >= budget_;
  // CMA-ES's run ended: the DE's first run, planned for the budget left.
  if (current_ == kCma && cma_.done() && !spent) {
    current_ = kDE;
    de_.plan_first_run();
  }
  const Method& now = member(current_);
  if (spent) status_ = best_.found ? Status::MaxEvaluations : Status::NoFeasiblePoint;
  else if (iterations() >= max_iterations_) status_ = best_.found ? Status::MaxIterations : Status::NoFeasiblePoint;
  else if (now.done()) status_ = now.status();
}

// ------------------------------------------------------------------- state

// The DE's state first, as the adaptive DE alone writes it; then the
// portfolio's and CMA-ES's. A state that ends after the DE's (written
// before the portfolio) goes on with the DE alone.
void Portfolio::save_state(core::StateWriter& w) const {
  de_.save_state(w);
  w.u8(static_cast<std::uint8_t>(status_));
  w.i64(spent_[kDE]);
  w.i64(spent_[kCma]);
  w.boolean(asked_);
  w.u8(static_cast<std::uint8_t>(current_));
  w.boolean(iteration_ended_);
  w.f64(spread_);
  w.f64(mean_);
  w.boolean(best_.found);
  if (best_.found) {
    w.f64(best_.f);
    w.f64s(best_.x.data(), best_.x.size());
  }
  cma_.save_state(w);
}

void Portfolio::load_state(core::StateReader& r) {
  de_.load_state(r);
  if (r.at_end()) {
    status_ = de_.status();
    current_ = kDE;
    asked_ = false;  // the DE hands out its batch again
    iteration_ended_ = de_.iteration_ended();
    spread_ = de_.spread();
    mean_ = de_.mean();
    best_ = de_.best();
    return;
  }
  const std::uint8_t status = r.u8();
  if (status > static_cast<std::uint8_t>(Status::Converged)) r.fail("an unknown status of the method");
  status_ = static_cast<Status>(status);
  spent_[kDE] = r.count(0, budget_, "the adaptive DE's evaluations");
  spent_[kCma] = r.count(0, budget_ - spent_[kDE], "CMA-ES's evaluations");
  asked_ = r.boolean();
  const std::uint8_t current = r.u8();
  if (current > kCma) r.fail("an unknown member of the portfolio");
  current_ = current;
  iteration_ended_ = r.boolean();
  spread_ = r.f64();
  mean_ = r.f64();
  best_.found = r.boolean();
  if (best_.found) {
    best_.f = r.f64();
    best_.x.resize(static_cast<std::size_t>(n_));
    r.f64s(best_.x.data(), best_.x.size());
  }
  cma_.load_state(r);
}

}  // namespace genet::methods
