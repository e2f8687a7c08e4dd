// The library as its users call it (include/genet/genet.hpp only):
//  - the engine's own work per coordinate bred, on a 500-variable problem
//    whose objective costs next to nothing, through minimize() and through
//    ask/tell;
//  - the single run on the box's edge, per child made;
//  - a small search made and run whole, in-process;
//  - an objective of about a millisecond per point, evaluated by one thread
//    and by two: points per second, and the two results compared.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "genet/genet.hpp"

namespace {

constexpr int kNVAR = 500;

double sum_of(std::span<const double> x) { return std::accumulate(x.begin(), x.end(), 0.0); }

genet::Problem sum_problem(int n, double bound = 600.0) {
  genet::Problem p;
  p.lower.assign(static_cast<std::size_t>(n), -bound);
  p.upper.assign(static_cast<std::size_t>(n), bound);
  p.objective = [](std::span<const double> x) { return sum_of(x); };
  return p;
}

void per_coordinate_counters(benchmark::State& state, double children, int nvar) {
  state.counters["per_coordinate"] =
      benchmark::Counter(children * nvar, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_child"] =
      benchmark::Counter(children, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// minimize() on the default options: one whole search per benchmark
// iteration, MAXITER iterations (the first argument) of NPOP2 children of
// 500 coordinates, or of the second argument's number (the initial
// population's 100 candidates are about 0.5 % of the work at 2000
// iterations).
void BM_LibraryMinimize(benchmark::State& state, genet::CoordinateMode mode) {
  const int nvar = state.range(1);
  const genet::Problem p = sum_problem(nvar);
  genet::Options o;
  o.strategy = genet::Strategy::SingleRun;  // NPOP2 children per iteration throughout
  o.coordinates = mode;
  o.MAXITER = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const genet::Result r = genet::minimize(p, o);
    benchmark::DoNotOptimize(r.fun);
    if (r.iterations != o.MAXITER) state.SkipWithError("the search stopped early");
  }
  per_coordinate_counters(state, double(o.NPOP2) * o.MAXITER * double(state.iterations()), nvar);
}
BENCHMARK_CAPTURE(BM_LibraryMinimize, real, genet::CoordinateMode::Real)
    ->Args({2000, kNVAR})
    ->Args({2000, 5000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibraryMinimize, relative, genet::CoordinateMode::Relative)
    ->Args({2000, kNVAR})
    ->Unit(benchmark::kMillisecond);

// ask/tell in steady state: one batch per benchmark iteration, evaluated by
// the caller. A batch is the children of one iteration that stayed in the
// box; an iteration whose children all left it is told inside ask(), so the
// iterations are counted by the progress callback.
void BM_LibraryAskTell(benchmark::State& state) {
  const genet::Problem p = sum_problem(kNVAR);
  genet::Options o;
  o.strategy = genet::Strategy::SingleRun;  // NPOP2 children per iteration throughout
  o.MAXITER = 1 << 20;
  long long iterations = 0;
  o.progress = [&iterations](const genet::Progress&) {
    ++iterations;
    return false;
  };
  genet::Search search(p, o);
  std::vector<double> f(static_cast<std::size_t>(std::max(o.NPOP, o.NPOP2)));
  auto batch = [&] {
    const std::span<const double> x = search.ask();
    const int b = search.batch_size();
    for (int k = 0; k < b; ++k) f[static_cast<std::size_t>(k)] = sum_of(x.subspan(std::size_t(k) * kNVAR, kNVAR));
    search.tell(std::span(f).first(static_cast<std::size_t>(b)));
  };
  while (iterations < 200) batch();  // the initial population and the first iterations
  const long long before = iterations;
  for (auto _ : state) {
    if (search.done()) {
      state.SkipWithError("the search ended");
      break;
    }
    batch();
  }
  per_coordinate_counters(state, double(iterations - before) * o.NPOP2, kNVAR);
}
BENCHMARK(BM_LibraryAskTell);

// A small search made and run whole: 2 variables, one constraint, 20
// iterations on the default populations (100 candidates, 10 children).
void BM_LibrarySmallRun(benchmark::State& state) {
  genet::Problem p;
  p.lower = {-5, -5};
  p.upper = {5, 5};
  p.constraint_count = 1;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = 1.0 - x[0] * x[0] - x[1] * x[1];
    return (x[0] - 1) * (x[0] - 1) + x[1] * x[1];
  };
  genet::Options o;
  o.MAXITER = 20;
  for (auto _ : state) {
    const genet::Result r = genet::minimize(p, o);
    benchmark::DoNotOptimize(r.fun);
    if (r.iterations != 20) state.SkipWithError("the search stopped early");
  }
}
BENCHMARK(BM_LibrarySmallRun)->Unit(benchmark::kMicrosecond);

// The single run (NPOP2 10) on 500 variables in [-5, 5] with the optimum on
// the box's edge (sum of x): most children leave the box and are dropped
// unevaluated, so the cost per child made is the engine's. Per child made
// (NPOP + iterations x NPOP2) and per evaluation, over the 200 000
// evaluations of the table of docs/benchmarks-speed.md.
void BM_LibrarySingleRunEdge(benchmark::State& state) {
  const genet::Problem p = sum_problem(kNVAR, 5.0);
  genet::Options o;
  o.strategy = genet::Strategy::SingleRun;
  o.NPOP2 = 10;
  o.MAXITER = 1 << 30;
  o.max_evaluations = 200000;
  double made = 0.0, evaluations = 0.0;
  for (auto _ : state) {
    const genet::Result r = genet::minimize(p, o);
    made += double(o.NPOP) + double(r.iterations) * o.NPOP2;
    evaluations += double(r.evaluations);
  }
  state.counters["per_child"] = benchmark::Counter(made, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_evaluation"] =
      benchmark::Counter(evaluations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LibrarySingleRunEdge)->Unit(benchmark::kMillisecond)->Iterations(1);

// The cost of one evaluation against the size of the working population:
// one run of the engine on 30 variables, sum of x^2 (next to nothing to
// evaluate), 100 000 points whatever NPOP2 is. Selection, ranking, the
// duplicate test and insertion all grow with NPOP2; their cost per point
// should not.
void BM_LibraryPopulation(benchmark::State& state) {
  constexpr int n = 30;
  genet::Problem p;
  p.lower.assign(n, -5.0);
  p.upper.assign(n, 5.0);
  p.objective = [](std::span<const double> x) {
    double s = 0.0;
    for (const double v : x) s += v * v;
    return s;
  };
  genet::Options o;
  o.strategy = genet::Strategy::SingleRun;
  o.NPOP2 = static_cast<int>(state.range(0));
  o.MAXITER = 1 << 30;
  o.max_evaluations = 100000;
  long long points = 0;
  for (auto _ : state) {
    const genet::Result r = genet::minimize(p, o);
    benchmark::DoNotOptimize(r.fun);
    points += r.evaluations;
  }
  state.counters["per_evaluation"] =
      benchmark::Counter(double(points), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LibraryPopulation)->ArgName("NPOP2")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(
    benchmark::kMillisecond);

// An objective of about a millisecond per point: a busy wait on the steady
// clock, so that the time is the thread's work and not a sleep.
double slow_objective(std::span<const double> x) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < until) {
  }
  return sum_of(x) + x[0] * x[1];
}

genet::Problem slow_problem() {
  genet::Problem p;
  p.lower.assign(4, -10.0);
  p.upper.assign(4, 10.0);
  p.objective = slow_objective;
  return p;
}

// 20 candidates, then 10 iterations of 10 children: 120 points a run.
genet::Options slow_options(int threads) {
  genet::Options o;
  o.NPOP = 20;
  o.NPOP2 = 10;
  o.MAXITER = 10;
  o.threads = threads;
  return o;
}

bool same(const genet::Result& a, const genet::Result& b) {
  auto bits = [](const std::vector<double>& u, const std::vector<double>& v) {
    return u.size() == v.size() && (u.empty() || std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0);
  };
  return bits(a.x, b.x) && std::memcmp(&a.fun, &b.fun, sizeof a.fun) == 0 && a.evaluations == b.evaluations &&
         a.iterations == b.iterations && bits(a.best_history, b.best_history) &&
         bits(a.conv_history, b.conv_history) && bits(a.fmean_history, b.fmean_history);
}

// The result of one thread, made once.
const genet::Result& serial_result() {
  static const genet::Result r = genet::minimize(slow_problem(), slow_options(1));
  return r;
}

void BM_LibraryThreads(benchmark::State& state) {
  const genet::Problem p = slow_problem();
  const genet::Options o = slow_options(static_cast<int>(state.range(0)));
  const genet::Result& reference = serial_result();
  long long points = 0;
  for (auto _ : state) {
    const genet::Result r = genet::minimize(p, o);
    if (!same(r, reference)) {
      state.SkipWithError("the result differs from that of one thread");
      break;
    }
    points += r.evaluations;
  }
  state.counters["points_per_second"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibraryThreads)->Arg(1)->Arg(2)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
