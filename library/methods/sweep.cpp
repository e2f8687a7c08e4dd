// A coordinate-wise grid search: see sweep.hpp.
#include "library/methods/sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/methods/xoshiro.hpp"

namespace genet::methods {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kAdditive = 1e-3;

}  // namespace

Sweep::Sweep(const Problem& p, const Options& o, long long budget, std::uint64_t stream)
    : n_(p.dimension()),
      un_(static_cast<std::size_t>(p.dimension())),
      lower_(p.lower),
      upper_(p.upper),
      budget_(budget),
      rows_(p.dimension() * kPoints + 1) {
  spacing_.assign(un_, 0.0);
  join_x_.assign(un_, 0.0);
  points_.assign(static_cast<std::size_t>(rows_) * un_, 0.0);
  best_.x.assign(un_, 0.0);
  if (!o.start.empty()) {
    std::copy(o.start.begin(), o.start.end(), best_.x.begin());
  } else {
    std::uint64_t rng[4];
    seed_state(rng, o.generators, stream);
    for (std::size_t j = 0; j < un_; ++j)
      best_.x[j] = lower_[j] + static_cast<double>(step(rng) >> 11) * 0x1.0p-53 * (upper_[j] - lower_[j]);
  }
  for (std::size_t j = 0; j < un_; ++j) best_.x[j] = std::clamp(best_.x[j], lower_[j], upper_[j]);
}

std::span<const double> Sweep::ask() {
  if (done()) return {};
  if (!asked_) {
    const double* x = best_.x.data();
    if (phase_ == kJoin) {
      std::copy_n(join_x_.data(), un_, points_.data());
      batch_ = 1;
    } else {
      // The first sweep's row 0 is the point itself; its grid spans the
      // box, each next one two spacings of the one before around the best.
      const int first = sweep_ == 0 ? 1 : 0, count = sweep_ == 0 ? kPoints : kZoomPoints;
      const int rows = first + n_ * count;
      batch_ = static_cast<int>(std::min<long long>(rows, budget_ - used_));
      for (int r = 0; r < batch_; ++r) std::copy_n(x, un_, points_.data() + static_cast<std::size_t>(r) * un_);
      for (int r = first; r < batch_; ++r) {
        const auto j = static_cast<std::size_t>((r - first) / count);
        const int k = (r - first) % count;
        const double width = upper_[j] - lower_[j];
        double& v = points_[static_cast<std::size_t>(r) * un_ + j];
        if (sweep_ == 0) v = lower_[j] + (k + 0.5) / kPoints * width;
        else v = std::clamp(x[j] + (k - 0.5 * (kZoomPoints - 1)) * 2.0 * spacing_[j] / (kZoomPoints - 1), lower_[j],
                            upper_[j]);
      }
    }
    asked_ = true;
  }
  return {points_.data(), static_cast<std::size_t>(batch_) * un_};
}

void Sweep::tell(std::span<const double> f, std::span<const double> /*g*/) {
  asked_ = false;
  iteration_ended_ = false;
  used_ += batch_;
  mean_ = mean_of_finite(f.first(static_cast<std::size_t>(batch_)));
  const auto better = [](double a, double b) { return !std::isnan(a) && a < b; };
  if (phase_ == kGrid) {
    const int first = sweep_ == 0 ? 1 : 0, count = sweep_ == 0 ? kPoints : kZoomPoints;
    if (sweep_ == 0 && batch_ > 0 && !std::isnan(f[0])) {
      best_.found = true;
      best_.f = f[0];
    }
    base_f_ = best_.found ? best_.f : kInf;
    std::copy(best_.x.begin(), best_.x.end(), join_x_.begin());
    gains_ = 0.0;
    int at = -1, gained = 0;  // the grid's best row, the coordinates that gained
    for (std::size_t j = 0; j < un_; ++j) {
      int own = -1;  // this coordinate's best row
      for (int k = 0; k < count; ++k) {
        const int r = first + static_cast<int>(j) * count + k;
        if (r < batch_ && better(f[static_cast<std::size_t>(r)], own < 0 ? base_f_ : f[static_cast<std::size_t>(own)]))
          own = r;
      }
      if (own < 0) continue;
      join_x_[j] = points_[static_cast<std::size_t>(own) * un_ + j];
      ++gained;
      gains_ += base_f_ - f[static_cast<std::size_t>(own)];
      if (at < 0 || f[static_cast<std::size_t>(own)] < f[static_cast<std::size_t>(at)]) at = own;
    }
    for (std::size_t j = 0; j < un_; ++j)
      spacing_[j] = sweep_ == 0 ? (upper_[j] - lower_[j]) / kPoints : 2.0 * spacing_[j] / (kZoomPoints - 1);
    if (at >= 0) {
      best_.found = true;
      best_.f = f[static_cast<std::size_t>(at)];
      std::copy_n(points_.data() + static_cast<std::size_t>(at) * un_, un_, best_.x.begin());
    }
    // Two coordinates or more gained: their joined point next; else the
    // sweep is over.
    if (gained >= 2) phase_ = kJoin;
    else {
      ++sweep_;
      ++iterations_;
      iteration_ended_ = true;
    }
  } else {
    const double joined = f[0];
    // The joined point's gain is the coordinates' gains summed, within a
    // thousandth, on every sweep.
    separable_ = std::fabs((base_f_ - joined) - gains_) <= kAdditive * gains_;
    if (better(joined, best_.f)) {
      best_.f = joined;
      std::copy(join_x_.begin(), join_x_.end(), best_.x.begin());
    }
    phase_ = kGrid;
    ++sweep_;
    ++iterations_;
    iteration_ended_ = true;
  }
  double spread = 0.0;
  for (std::size_t j = 0; j < un_; ++j)
    if (upper_[j] > lower_[j]) spread += spacing_[j] / (upper_[j] - lower_[j]);
  spread_ = spread / n_;
  if (used_ >= budget_) end_for(Status::MaxEvaluations);
  else if (phase_ == kGrid && (!separable_ || sweep_ >= kSweeps)) end_for(Status::Converged);
}

void Sweep::save_state(core::StateWriter& w) const {
  w.i64(budget_);
  w.u8(static_cast<std::uint8_t>(status_));
  w.i64(used_);
  w.i64(iterations_);
  w.u8(phase_);
  w.boolean(separable_);
  w.i64(sweep_);
  w.f64(gains_);
  w.f64(base_f_);
  save_report(w, un_);
  w.f64s(spacing_.data(), un_);
  w.f64s(join_x_.data(), un_);
  w.boolean(asked_);
  if (asked_) {
    w.i64(batch_);
    w.f64s(points_.data(), static_cast<std::size_t>(batch_) * un_);
  }
}

void Sweep::load_state(core::StateReader& r) {
  budget_ = r.count(1, INT64_MAX, "the budget");
  status_ = read_status(r);
  used_ = r.count(0, budget_, "evaluations of the method");
  iterations_ = static_cast<int>(r.count(0, kSweeps, "sweeps"));
  const std::uint8_t phase = r.u8();
  if (phase > kJoin) r.fail("an unknown phase of the sweep");
  phase_ = static_cast<Phase>(phase);
  separable_ = r.boolean();
  sweep_ = static_cast<int>(r.count(0, kSweeps, "sweeps"));
  gains_ = r.f64();
  base_f_ = r.f64();
  load_report(r, un_);
  r.f64s(spacing_.data(), un_);
  r.f64s(join_x_.data(), un_);
  asked_ = r.boolean();
  if (asked_) {
    batch_ = static_cast<int>(r.count(1, rows_, "the batch handed out"));
    r.f64s(points_.data(), static_cast<std::size_t>(batch_) * un_);
  }
}

}  // namespace genet::methods
