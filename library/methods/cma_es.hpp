// Covariance matrix adaptation evolution strategy, one run, for continuous
// problems without constraints: the member of the default method's
// portfolio that learns a valley's direction (portfolio.hpp). The run ends
// once its values have come together, its best stalls, its steps no longer
// move its mean or its covariance loses its condition.
//
// References:
//  - N. Hansen, "The CMA evolution strategy: a tutorial", arXiv:1604.00772
//    (2016): the update of the mean, the evolution paths, the covariance
//    matrix and the step size, the default parameters and the stop tests.
//  - O. Krause, D. R. Arbones, C. Igel, "CMA-ES with optimal covariance
//    update and storage complexity", NIPS 2016: sampling and whitening
//    through the covariance's Cholesky factor.
//  - G. Marsaglia, W. W. Tsang, "The ziggurat method for generating random
//    variables", J. Stat. Software 5(8) (2000), and J. A. Doornik, "An
//    improved ziggurat method to generate normal random samples" (2005):
//    the normal variates.
// docs/algorithms.md gives the choices made here and what they were
// measured to bring.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "library/methods/method.hpp"

namespace genet::methods {

class CmaEs final : public Method {
 public:
  // Draws from its own stream of the seed (`stream` keeps it apart from the
  // other members').
  CmaEs(const Problem& p, const Options& o, long long budget, std::uint64_t stream);

  std::span<const double> ask() override;
  void tell(std::span<const double> f, std::span<const double> g) override;
  int largest_batch() const override { return lambda_cap_; }
  void save_state(core::StateWriter& w) const override;
  void load_state(core::StateReader& r) override;

  // The natural logarithm and the exponential by + - * / and exact scaling
  // only: the same bits on every machine.
  static double log_of(double x);
  static double exp_of(double x);
  // A standard normal variate by the ziggurat, from the state of a
  // xoshiro256** generator (the method's own, or a test's).
  static double normal(std::uint64_t (&state)[4]);

 private:
  std::uint64_t next();
  double uniform();
  void set_population(int lambda);
  void begin_run();
  void factor();  // C = L L^T: U = L^T, D its diagonal
  void update();
  bool run_ended();
  void end_run();
  double* row(std::vector<double>& v, int i) { return v.data() + static_cast<std::size_t>(i) * un_; }

  // The problem and settings.
  int n_;
  std::size_t un_;
  std::vector<double> lower_, upper_;
  std::vector<double> start_;
  double tolerance_;
  int max_generations_;
  long long budget_;
  int lambda0_, lambda_cap_;
  // The population's parameters (set_population).
  int lambda_ = 0, mu_ = 0;
  std::vector<double> weights_;
  double mueff_ = 0.0, cc_ = 0.0, cs_ = 0.0, c1_ = 0.0, cmu_ = 0.0, damps_ = 0.0, chi_n_ = 0.0;
  int patience_ = 0;
  // State.
  std::uint64_t rng_[4] = {};
  bool asked_ = false;
  int batch_ = 0;
  // The run.
  std::vector<double> m_, c_, pc_, ps_;  // C: its upper triangle
  std::vector<double> u_, d_;              // C's factor (factor())
  double sigma_ = 0.0, ps_decay_ = 1.0;  // ps_decay_: (1 - cs)^(2 g)
  int generation_ = 0;
  double ref_f_ = 0.0, before_run_ = 0.0;
  int ref_generation_ = 0;
  // The batch and scratch.
  std::vector<double> x_, y_, fx_, old_m_, step_, work_, z_, a_;
  std::vector<int> order_;
};

}  // namespace genet::methods
