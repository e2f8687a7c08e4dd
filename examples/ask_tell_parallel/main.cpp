// Ask/tell with the caller's own parallel evaluation.
//
// The problem: find the stiffness k and the damping c of a unit mass on a
// spring whose simulated swing matches a recorded one. Every evaluation
// integrates the motion over 10 s in 10 000 steps, so evaluations are slow
// next to the search's own work, and worth spreading over threads.
//
// The program searches twice: once with genet::minimize evaluating one
// point after another, once with genet::Search, where this program's loop
// evaluates every batch on several threads of its own (one std::thread per
// share of the batch). The batches do not depend on who evaluates them or
// in what order, so both searches must end with the same result, bit for
// bit; the program exits with status 1 if they do not.
//
//   ask_tell_parallel [threads]   (default: the processor count, at least 2)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>
#include <vector>

#include <genet/genet.hpp>

namespace {

constexpr double kSpan = 10.0;     // seconds simulated
constexpr int kSteps = 10000;      // integration steps
constexpr int kSamples = 20;       // recorded positions, every 0.5 s
constexpr double kTrueK = 4.0, kTrueC = 0.5;  // the spring that was recorded

// Position at each sample time of x'' + c x' + k x = 0, x(0) = 1, x'(0) = 0
// (classical fourth-order Runge-Kutta).
std::vector<double> swing(double k, double c) {
  std::vector<double> at(kSamples);
  const double h = kSpan / kSteps;
  double x = 1.0, v = 0.0;
  auto a = [&](double x, double v) { return -k * x - c * v; };
  for (int s = 1; s <= kSteps; ++s) {
    const double k1x = v, k1v = a(x, v);
    const double k2x = v + h / 2 * k1v, k2v = a(x + h / 2 * k1x, v + h / 2 * k1v);
    const double k3x = v + h / 2 * k2v, k3v = a(x + h / 2 * k2x, v + h / 2 * k2v);
    const double k4x = v + h * k3v, k4v = a(x + h * k3x, v + h * k3v);
    x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
    v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    if (s % (kSteps / kSamples) == 0) at[static_cast<std::size_t>(s / (kSteps / kSamples) - 1)] = x;
  }
  return at;
}

// The recording: the exact motion of the true spring.
std::vector<double> recording() {
  std::vector<double> at(kSamples);
  const double w0 = std::sqrt(kTrueK), zeta = kTrueC / (2 * w0), wd = w0 * std::sqrt(1 - zeta * zeta);
  for (int i = 0; i < kSamples; ++i) {
    const double t = kSpan * (i + 1) / kSamples;
    at[static_cast<std::size_t>(i)] = std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
  }
  return at;
}

const std::vector<double> kRecorded = recording();

// Sum of squared differences from the recording; one constraint: the spring
// swings (is underdamped), 4k - c^2 >= 0.
double mismatch(std::span<const double> x, std::span<double> g) {
  const double k = x[0], c = x[1];
  g[0] = 4 * k - c * c;
  const std::vector<double> at = swing(k, c);
  double sum = 0.0;
  for (int i = 0; i < kSamples; ++i) {
    const double d = at[static_cast<std::size_t>(i)] - kRecorded[static_cast<std::size_t>(i)];
    sum += d * d;
  }
  return sum;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print(const char* how, const genet::Result& r, double seconds) {
  std::printf("%-28s f = %.17g  k = %.17g  c = %.17g\n", how, r.fun, r.x[0], r.x[1]);
  std::printf("%-28s %lld evaluations, %d iterations, %.3f s\n", "", r.evaluations, r.iterations, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::max(threads, 2);

  genet::Problem problem;
  problem.lower = {0.1, 0.0};
  problem.upper = {10.0, 3.0};
  problem.constraint_count = 1;
  problem.evaluate = mismatch;

  genet::Options options;  // a small budget: 3 000 evaluations, batches of 33
  options.max_evaluations = 3000;

  // One point after another.
  auto t0 = std::chrono::steady_clock::now();
  const genet::Result serial = genet::minimize(problem, options);
  const double serial_seconds = since(t0);

  // Ask for a batch, evaluate it on `threads` threads, tell the values.
  t0 = std::chrono::steady_clock::now();
  genet::Search search(problem, options);
  const auto n = static_cast<std::size_t>(search.dimension());
  const auto m = static_cast<std::size_t>(search.constraint_count());
  std::vector<double> f, g;
  for (std::span<const double> points = search.ask(); !points.empty(); points = search.ask()) {
    const auto b = static_cast<std::size_t>(search.batch_size());
    f.resize(b);
    g.resize(b * m);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        for (std::size_t i = static_cast<std::size_t>(t); i < b; i += static_cast<std::size_t>(threads))
          f[i] = mismatch(points.subspan(i * n, n), std::span(g).subspan(i * m, m));
      });
    for (std::thread& w : workers) w.join();
    search.tell(f, g);
  }
  const genet::Result parallel = search.result();
  const double parallel_seconds = since(t0);

  print("minimize, serial:", serial, serial_seconds);
  char how[64];
  std::snprintf(how, sizeof how, "ask/tell, %d threads:", threads);
  print(how, parallel, parallel_seconds);
  std::printf("recorded spring:             k = %g  c = %g\n", kTrueK, kTrueC);

  const bool same = serial.x == parallel.x && serial.fun == parallel.fun &&
                    serial.evaluations == parallel.evaluations && serial.iterations == parallel.iterations &&
                    serial.best_history == parallel.best_history;
  std::printf(same ? "the same result\n" : "THE RESULTS DIFFER\n");
  return same ? 0 : 1;
}
