// CMA-ES with restarts of a growing population: see cma_es.hpp for the
// references and docs/algorithms.md for the choices.
//
// The search works in the problem's units, the initial covariance the
// square of the box's widths, so that a small value near an optimum at 0
// keeps its precision. A sample that leaves the box is put on the box and
// counts as the step it took. The covariance is sampled through its
// Cholesky factor C = L L^T, made again after every generation (n^3/6
// multiplications, where an eigendecomposition costs tens of n^3), and the
// step-size path is whitened by L^-1: the factor's steps are as likely as
// the symmetric root's, and the length of a whitened step is the same.
// Every draw and every function of the update is made with + - * / and
// square roots (log_of, exp_of, the ziggurat's table), so that a seed gives
// the same bytes on every machine. The loops over a coordinate run along
// contiguous rows, one sum per coordinate in a fixed order, so that the
// compiler may vectorise them without changing a bit.
#include "library/methods/cma_es.hpp"
#include "library/methods/xoshiro.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace genet::methods {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1, kLn2Lo = 0x1.ef35793c7673p-45;
constexpr double kInitialStep = 0.3;   // of the box's width
// A run has stalled once its best has not improved by this share for
// 10 + kPatience n / lambda generations.
constexpr double kStall = 1e-4;
constexpr double kPatience = 5.0;
constexpr double kMaxCondition = 1e14;  // of the covariance: a run ends beyond it

double unit(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// The ziggurat of 128 layers under exp(-x^2 / 2) (Marsaglia and Tsang 2000,
// in Doornik's form, 2005): the layers' right edges x and the share of each
// layer that lies wholly under the curve. Layer 0 is the base with the tail
// beyond kZigR.
constexpr int kLayers = 128;
constexpr double kZigR = 3.442619855899, kZigArea = 9.91256303526217e-3;

struct Ziggurat {
  double x[kLayers + 1];
  double inner[kLayers];
};

const Ziggurat& ziggurat() {
  static const Ziggurat z = [] {
    Ziggurat t{};
    double f = CmaEs::exp_of(-0.5 * kZigR * kZigR);
    t.x[0] = kZigArea / f;
    t.x[1] = kZigR;
    t.x[kLayers] = 0.0;
    for (int i = 2; i < kLayers; ++i) {
      const double top = kZigArea / t.x[i - 1] + f;
      t.x[i] = top < 1.0 ? std::sqrt(-2.0 * CmaEs::log_of(top)) : 0.0;
      f = CmaEs::exp_of(-0.5 * t.x[i] * t.x[i]);
    }
    for (int i = 0; i < kLayers; ++i) t.inner[i] = t.x[i + 1] / t.x[i];
    return t;
  }();
  return z;
}

}  // namespace

double CmaEs::log_of(double x) {
  if (!(x > 0.0)) return x == 0.0 ? -kInf : std::numeric_limits<double>::quiet_NaN();
  if (x == kInf) return kInf;
  int e = 0;
  double mant = std::frexp(x, &e);  // [0.5, 1)
  if (mant < 0.70710678118654752) {
    mant *= 2.0;
    --e;
  }
  // log(mant) = 2 atanh(s), |s| < 0.172.
  const double s = (mant - 1.0) / (mant + 1.0), s2 = s * s;
  double term = s, sum = 0.0;
  for (int k = 1; k < 60; k += 2) {
    const double add = term / k;
    if (sum + add == sum) break;
    sum += add;
    term *= s2;
  }
  return e * kLn2Hi + (e * kLn2Lo + 2.0 * sum);
}

double CmaEs::exp_of(double x) {
  if (std::isnan(x)) return x;
  if (x > 709.8) return kInf;
  if (x < -745.2) return 0.0;
  const double k = std::round(x / (kLn2Hi + kLn2Lo));
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= 0.35
  double term = 1.0, sum = 1.0;
  for (int i = 1; i < 40; ++i) {
    term *= r / i;
    if (sum + term == sum) break;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

CmaEs::CmaEs(const Problem& p, const Options& o, long long budget, std::uint64_t stream)
    : n_(p.dimension()),
      un_(static_cast<std::size_t>(p.dimension())),
      lower_(p.lower),
      upper_(p.upper),
      start_(o.start),
      tolerance_(o.adaptive.tolerance),
      max_generations_(o.MAXITER),
      budget_(budget) {
  seed_state(rng_, o.generators, stream);
  lambda0_ = 4 + static_cast<int>(std::floor(3.0 * log_of(n_)));
  lambda_cap_ = lambda0_;
  const auto cap = static_cast<std::size_t>(lambda_cap_), nn = un_ * un_;
  weights_.assign(cap, 0.0);
  x_.assign(cap * un_, 0.0);
  fx_.assign(cap, 0.0);
  order_.assign(cap, 0);
  for (auto* v : {&m_, &d_, &pc_, &ps_, &old_m_, &step_, &work_, &z_}) v->assign(un_, 0.0);
  for (auto* v : {&c_, &u_, &a_}) v->assign(nn, 0.0);
  y_.assign(cap * un_, 0.0);
  best_.x.reserve(un_);
  before_run_ = kInf;
  set_population(lambda0_);
  begin_run();
}

// ------------------------------------------------------------- random draws

std::uint64_t CmaEs::next() { return step(rng_); }

double CmaEs::uniform() { return unit(next()); }

// A point of the ziggurat: one draw gives the layer (its low 7 bits) and
// the abscissa (its high 53); 98.8 % of the draws end at the first test.
double CmaEs::normal(std::uint64_t (&state)[4]) {
  const Ziggurat& z = ziggurat();
  for (;;) {
    const std::uint64_t bits = step(state);
    const double u = 2.0 * unit(bits) - 1.0;
    const auto i = static_cast<std::size_t>(bits & (kLayers - 1));
    if (std::fabs(u) < z.inner[i]) return u * z.x[i];
    if (i == 0) {
      // The tail beyond kZigR (Marsaglia's method).
      double a = 0.0, b = 0.0;
      do {
        a = log_of(unit(step(state)) + 0x1.0p-54) / kZigR;
        b = log_of(unit(step(state)) + 0x1.0p-54);
      } while (-2.0 * b < a * a);
      return u < 0.0 ? a - kZigR : kZigR - a;
    }
    // The wedge of layer i above the inner rectangle.
    const double x = u * z.x[i];
    const double f0 = exp_of(-0.5 * (z.x[i] * z.x[i] - x * x));
    const double f1 = exp_of(-0.5 * (z.x[i + 1] * z.x[i + 1] - x * x));
    if (f1 + unit(step(state)) * (f0 - f1) < 1.0) return x;
  }
}

// --------------------------------------------------------------- parameters

// The tutorial's defaults for a population of lambda.
void CmaEs::set_population(int lambda) {
  lambda_ = lambda;
  mu_ = lambda / 2;
  const double n = n_;
  double sum = 0.0, sum2 = 0.0;
  const double top = log_of(mu_ + 0.5);
  for (int i = 0; i < mu_; ++i) {
    const double w = top - log_of(i + 1.0);
    weights_[static_cast<std::size_t>(i)] = w;
    sum += w;
  }
  for (int i = 0; i < mu_; ++i) {
    weights_[static_cast<std::size_t>(i)] /= sum;
    sum2 += weights_[static_cast<std::size_t>(i)] * weights_[static_cast<std::size_t>(i)];
  }
  mueff_ = 1.0 / sum2;
  cc_ = (4.0 + mueff_ / n) / (n + 4.0 + 2.0 * mueff_ / n);
  cs_ = (mueff_ + 2.0) / (n + mueff_ + 5.0);
  c1_ = 2.0 / ((n + 1.3) * (n + 1.3) + mueff_);
  cmu_ = std::min(1.0 - c1_, 2.0 * (mueff_ - 2.0 + 1.0 / mueff_) / ((n + 2.0) * (n + 2.0) + mueff_));
  damps_ = 1.0 + 2.0 * std::max(0.0, std::sqrt((mueff_ - 1.0) / (n + 1.0)) - 1.0) + cs_;
  chi_n_ = std::sqrt(n) * (1.0 - 1.0 / (4.0 * n) + 1.0 / (21.0 * n * n));
  patience_ = 10 + static_cast<int>(std::ceil(kPatience * n / lambda_));
}

// A run from a point drawn in the box (the caller's start for the first),
// with the covariance of the box's widths.
void CmaEs::begin_run() {
  for (std::size_t j = 0; j < un_; ++j) {
    const double lo = lower_[j], hi = upper_[j];
    m_[j] = restarts_ == 0 && !start_.empty() ? start_[j] : lo + uniform() * (hi - lo);
    pc_[j] = ps_[j] = 0.0;
  }
  std::fill(c_.begin(), c_.end(), 0.0);
  for (std::size_t j = 0; j < un_; ++j) c_[j * un_ + j] = (upper_[j] - lower_[j]) * (upper_[j] - lower_[j]);
  factor();
  sigma_ = kInitialStep;
  ps_decay_ = 1.0;
  generation_ = 0;
  ref_generation_ = 0;
  ref_f_ = kInf;
  before_run_ = best_.found ? best_.f : kInf;
}

// ---------------------------------------------------------------- the batch

std::span<const double> CmaEs::ask() {
  if (done()) return {};
  if (!asked_) {
    batch_ = static_cast<int>(std::min<long long>(lambda_, budget_ - used_));
    // x = m + sigma L z, L's columns being U's rows.
    for (int k = 0; k < batch_; ++k) {
      for (std::size_t j = 0; j < un_; ++j) z_[j] = normal(rng_);
      double* y = row(y_, k);
      std::fill(y, y + un_, 0.0);
      for (std::size_t j = 0; j < un_; ++j) {
        const double zj = z_[j];
        const double* col = u_.data() + j * un_;
        for (std::size_t i = j; i < un_; ++i) y[i] += col[i] * zj;
      }
      double* x = row(x_, k);
      for (std::size_t i = 0; i < un_; ++i) {
        x[i] = std::clamp(m_[i] + sigma_ * y[i], lower_[i], upper_[i]);
        if (std::isnan(x[i])) x[i] = m_[i];
      }
    }
    asked_ = true;
  }
  return {x_.data(), static_cast<std::size_t>(batch_) * un_};
}

void CmaEs::tell(std::span<const double> f, std::span<const double> /*g*/) {
  asked_ = false;
  iteration_ended_ = false;
  double sum = 0.0;
  int finite = 0;
  for (int k = 0; k < batch_; ++k) {
    const auto i = static_cast<std::size_t>(k);
    fx_[i] = std::isnan(f[i]) ? kInf : f[i];
    if (std::isfinite(fx_[i])) {
      sum += fx_[i];
      ++finite;
    }
    if (!std::isnan(f[i]) && (!best_.found || f[i] < best_.f)) {
      best_.found = true;
      best_.f = f[i];
      best_.x.assign(row(x_, k), row(x_, k) + n_);
    }
  }
  used_ += batch_;
  mean_ = finite > 0 ? sum / finite : kInf;
  if (batch_ == lambda_) {
    update();
    ++generation_;
    ++iterations_;
    iteration_ended_ = true;
  }
  double spread = 0.0;
  for (std::size_t j = 0; j < un_; ++j) {
    const double width = upper_[j] - lower_[j];
    if (width > 0.0) spread += std::min(1.0, sigma_ * std::sqrt(c_[j * un_ + j]) / width);
  }
  spread_ = spread / n_;
  if (!end_if_spent(budget_, max_generations_) && run_ended()) end_run();
}

// The mean, the two evolution paths, the covariance and the step size from
// the mu best of the batch (ties by position).
void CmaEs::update() {
  for (int k = 0; k < lambda_; ++k) order_[static_cast<std::size_t>(k)] = k;
  std::sort(order_.begin(), order_.begin() + lambda_, [this](int a, int b) {
    const double fa = fx_[static_cast<std::size_t>(a)], fb = fx_[static_cast<std::size_t>(b)];
    return fa < fb || (fa == fb && a < b);
  });
  std::copy(m_.begin(), m_.end(), old_m_.begin());
  std::fill(m_.begin(), m_.end(), 0.0);
  for (int k = 0; k < mu_; ++k) {
    const double w = weights_[static_cast<std::size_t>(k)];
    const double* x = row(x_, order_[static_cast<std::size_t>(k)]);
    for (std::size_t j = 0; j < un_; ++j) m_[j] += w * x[j];
  }
  for (std::size_t j = 0; j < un_; ++j) step_[j] = work_[j] = (m_[j] - old_m_[j]) / sigma_;
  // ps: L^-1 step by forward substitution, column by column.
  for (std::size_t j = 0; j < un_; ++j) {
    const double* col = u_.data() + j * un_;
    const double w = d_[j] > 0.0 ? work_[j] / d_[j] : 0.0;
    work_[j] = w;
    for (std::size_t i = j + 1; i < un_; ++i) work_[i] -= col[i] * w;
  }
  const double as = std::sqrt(cs_ * (2.0 - cs_) * mueff_);
  double norm2 = 0.0;
  for (std::size_t i = 0; i < un_; ++i) {
    ps_[i] = (1.0 - cs_) * ps_[i] + as * work_[i];
    norm2 += ps_[i] * ps_[i];
  }
  ps_decay_ *= (1.0 - cs_) * (1.0 - cs_);
  const double norm = std::sqrt(norm2);
  const bool hsig = norm / std::sqrt(1.0 - ps_decay_) / chi_n_ < 1.4 + 2.0 / (n_ + 1.0);
  const double ac = std::sqrt(cc_ * (2.0 - cc_) * mueff_);
  for (std::size_t j = 0; j < un_; ++j) pc_[j] = (1.0 - cc_) * pc_[j] + (hsig ? ac * step_[j] : 0.0);
  // C: rank-one and rank-mu updates, the upper triangle then its mirror.
  const double keep = 1.0 - c1_ - cmu_ + (hsig ? 0.0 : c1_ * cc_ * (2.0 - cc_));
  for (std::size_t i = 0; i < un_; ++i)
    for (std::size_t j = i; j < un_; ++j) c_[i * un_ + j] = keep * c_[i * un_ + j] + c1_ * pc_[i] * pc_[j];
  for (int k = 0; k < mu_; ++k) {
    const double w = cmu_ * weights_[static_cast<std::size_t>(k)] / (sigma_ * sigma_);
    const double* x = row(x_, order_[static_cast<std::size_t>(k)]);
    double* y = row(y_, k);  // the batch's steps are spent: the k-th best's from the old mean
    for (std::size_t j = 0; j < un_; ++j) y[j] = x[j] - old_m_[j];
    for (std::size_t i = 0; i < un_; ++i) {
      const double yi = w * y[i];
      double* c = c_.data() + i * un_;
      for (std::size_t j = i; j < un_; ++j) c[j] += yi * y[j];
    }
  }
  sigma_ *= exp_of(cs_ / damps_ * (norm / chi_n_ - 1.0));
  factor();
}

// C = L L^T by Cholesky's outer-product form on a copy of C's upper
// triangle: U = L^T, its rows L's columns, D the diagonal (the pivots'
// square roots). A pivot that is not positive (a variable fixed by its box,
// or C has lost its condition) leaves its column of L and its D at 0: the
// other variables are still sampled, and the run ends after the generation.
void CmaEs::factor() {
  std::copy(c_.begin(), c_.end(), a_.begin());
  std::fill(u_.begin(), u_.end(), 0.0);
  std::fill(d_.begin(), d_.end(), 0.0);
  for (std::size_t j = 0; j < un_; ++j) {
    const double* aj = a_.data() + j * un_;
    if (!(aj[j] > 0.0) || !std::isfinite(aj[j])) continue;
    double* uj = u_.data() + j * un_;
    const double pivot = std::sqrt(aj[j]);
    d_[j] = uj[j] = pivot;
    for (std::size_t i = j + 1; i < un_; ++i) uj[i] = aj[i] / pivot;
    for (std::size_t k = j + 1; k < un_; ++k) {
      double* ak = a_.data() + k * un_;
      const double ujk = uj[k];
      for (std::size_t i = k; i < un_; ++i) ak[i] -= ujk * uj[i];
    }
  }
}

// ------------------------------------------------------------------ the end

// A run ends once its values have come together, its best has not improved
// (relative tolerance) for a number of generations, its steps no longer
// move the mean, or its covariance has lost its condition.
bool CmaEs::run_ended() {
  const double f0 = fx_[static_cast<std::size_t>(order_[0])];
  if (ref_f_ == kInf || f0 < ref_f_ - std::max(kStall, tolerance_) * std::fabs(ref_f_)) {
    ref_f_ = std::min(ref_f_, f0);
    ref_generation_ = generation_;
  } else if (f0 < ref_f_) {
    ref_f_ = f0;
  }
  if (generation_ - ref_generation_ >= patience_) return true;
  double hi = -kInf;
  for (int k = 0; k < lambda_; ++k) hi = std::max(hi, fx_[static_cast<std::size_t>(k)]);
  if (hi - f0 <= tolerance_ * (std::fabs(f0) + tolerance_)) return true;
  // The pivots' spread bounds the condition from below; a variable fixed
  // by its box has none.
  double dmin = kInf, dmax = 0.0;
  for (std::size_t j = 0; j < un_; ++j) {
    if (!(upper_[j] > lower_[j])) continue;
    dmin = std::min(dmin, d_[j]);
    dmax = std::max(dmax, d_[j]);
  }
  if (!(dmax * dmax <= kMaxCondition * dmin * dmin)) return true;
  if (!(sigma_ > 0.0) || !std::isfinite(sigma_)) return true;
  bool moves = false;
  for (std::size_t j = 0; j < un_ && !moves; ++j) moves = m_[j] + 0.2 * sigma_ * std::sqrt(c_[j * un_ + j]) != m_[j];
  return !moves;
}

// One run: its end is the method's (the portfolio's DE goes on from there).
void CmaEs::end_run() { end_for(Status::Converged); }

// ------------------------------------------------------------------- state

void CmaEs::save_state(core::StateWriter& w) const {
  w.i64(budget_);
  for (const std::uint64_t word : rng_) w.u64(word);
  save_progress(w);
  w.i64(lambda_);
  w.i64(generation_);
  w.i64(ref_generation_);
  for (const double v : {sigma_, ps_decay_, ref_f_, before_run_, spread_, mean_}) w.f64(v);
  for (const auto* v : {&m_, &pc_, &ps_, &c_}) w.f64s(v->data(), v->size());
  w.boolean(iteration_ended_);
  w.boolean(best_.found);
  if (best_.found) {
    w.f64(best_.f);
    w.f64s(best_.x.data(), un_);
  }
  w.boolean(asked_);
  if (asked_) {
    w.i64(batch_);
    w.f64s(x_.data(), static_cast<std::size_t>(batch_) * un_);
  }
}

void CmaEs::load_state(core::StateReader& r) {
  budget_ = r.count(1, INT64_MAX, "the budget");
  for (auto& word : rng_) word = r.u64();
  load_progress(r, budget_);
  set_population(static_cast<int>(r.count(lambda0_, lambda_cap_, "the population")));
  generation_ = static_cast<int>(r.count(0, INT32_MAX, "the run's generation"));
  ref_generation_ = static_cast<int>(r.count(0, INT32_MAX, "the generation of the last improvement"));
  for (double* v : {&sigma_, &ps_decay_, &ref_f_, &before_run_, &spread_, &mean_}) *v = r.f64();
  for (auto* v : {&m_, &pc_, &ps_, &c_}) r.f64s(v->data(), v->size());
  factor();
  iteration_ended_ = r.boolean();
  best_.found = r.boolean();
  if (best_.found) {
    best_.f = r.f64();
    best_.x.resize(un_);
    r.f64s(best_.x.data(), un_);
  }
  asked_ = r.boolean();
  if (asked_) {
    batch_ = static_cast<int>(r.count(1, lambda_, "the batch handed out"));
    r.f64s(x_.data(), static_cast<std::size_t>(batch_) * un_);
  }
}

}  // namespace genet::methods
