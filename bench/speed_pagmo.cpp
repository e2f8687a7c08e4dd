// The optimizers' own cost per evaluation, side by side with pagmo2's sade
// and de (Debian's libpagmo-dev): the CPU time of one thread for a whole
// run, less the time the objective itself takes for the same number of
// calls (timed alone on points of the box), per evaluation and per
// coordinate. Objectives: sum of x^2 (optimum inside the box) and sum of x
// (optimum on its edge), 30 and 500 variables, [-5, 5] each. Prints a
// Markdown table; the best of three runs of each configuration.
//
//   genet_speed_pagmo [EVALUATIONS [METHOD...]]   (default 200000)
// METHODs: words of the methods' names (default, single, 1000, ...); only the
// methods named then run, pagmo2's two always (the ratios are to them).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <pagmo/algorithm.hpp>
#include <pagmo/algorithms/de.hpp>
#include <pagmo/algorithms/sade.hpp>
#include <pagmo/population.hpp>
#include <pagmo/problem.hpp>

#include "genet/genet.hpp"

namespace {

using Objective = double (*)(const double*, std::size_t);

double squares(const double* x, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += x[i] * x[i];
  return s;
}

double plain_sum(const double* x, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += x[i];
  return s;
}

constexpr double kLower = -5.0, kUpper = 5.0;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds the objective alone takes for `calls` calls, on points of the box.
double objective_seconds(Objective f, std::size_t n, long long calls) {
  constexpr std::size_t kPoints = 256;
  std::mt19937_64 g(1);
  std::uniform_real_distribution<double> u(kLower, kUpper);
  std::vector<double> points(kPoints * n);
  for (double& x : points) x = u(g);
  volatile Objective call = f;  // not inlined: called as the optimizers call it
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    double sink = 0.0;
    const double t0 = thread_seconds();
    for (long long k = 0; k < calls; ++k) sink += call(points.data() + (static_cast<std::size_t>(k) % kPoints) * n, n);
    best = std::min(best, thread_seconds() - t0);
    if (sink == 12345.678) std::puts("");
  }
  return best;
}

struct Run {
  double seconds = 0.0;
  long long evaluations = 0;
  double bred = 0.0;  // points made per point evaluated (the engine's runs; 0: not known)
};

Run genet_run(Objective f, int n, genet::Strategy strategy, int NPOP2, long long budget) {
  long long calls = 0;
  genet::Problem p;
  p.lower.assign(static_cast<std::size_t>(n), kLower);
  p.upper.assign(static_cast<std::size_t>(n), kUpper);
  p.objective = [f, &calls](std::span<const double> x) {
    ++calls;
    return f(x.data(), x.size());
  };
  genet::Options o;
  o.strategy = strategy;
  if (strategy == genet::Strategy::SingleRun) {
    o.NPOP2 = NPOP2;
    o.MAXITER = 1 << 30;
  }
  o.max_evaluations = budget;
  const double t0 = thread_seconds();
  const genet::Result r = genet::minimize(p, o);
  const double t = thread_seconds() - t0;
  if (r.x.empty()) std::puts("no result");
  // Children outside the box are made but not evaluated.
  const double made = strategy == genet::Strategy::SingleRun ? double(o.NPOP) + double(r.iterations) * NPOP2 : 0.0;
  return {t, calls, made / static_cast<double>(std::max(calls, 1LL))};
}

struct Udp {
  Objective f = nullptr;
  int n = 0;
  long long* calls = nullptr;
  pagmo::vector_double fitness(const pagmo::vector_double& x) const {
    ++*calls;
    return {f(x.data(), x.size())};
  }
  std::pair<pagmo::vector_double, pagmo::vector_double> get_bounds() const {
    return {pagmo::vector_double(static_cast<std::size_t>(n), kLower),
            pagmo::vector_double(static_cast<std::size_t>(n), kUpper)};
  }
};

Run pagmo_run(Objective f, int n, const std::string& name, long long budget) {
  long long calls = 0;
  constexpr unsigned kSize = 20;
  const auto gens = static_cast<unsigned>(std::max(1LL, (budget - kSize) / kSize));
  const double t0 = thread_seconds();
  pagmo::problem prob{Udp{f, n, &calls}};
  pagmo::algorithm algo = name == "sade" ? pagmo::algorithm{pagmo::sade(gens, 2, 1, 1e-6, 1e-6, false, 1u)}
                                         : pagmo::algorithm{pagmo::de(gens, 0.8, 0.9, 2u, 1e-6, 1e-6, 1u)};
  pagmo::population pop{prob, kSize, 1u};
  pop = algo.evolve(pop);
  const double t = thread_seconds() - t0;
  return {t, calls, 0.0};
}

struct Config {
  std::string name;
  std::function<Run(Objective, int, long long)> run;
};

}  // namespace

int main(int argc, char** argv) {
  const long long budget = argc > 1 ? std::atoll(argv[1]) : 200000;
  if (budget < 100) {
    std::fprintf(stderr, "genet_speed_pagmo: EVALUATIONS = %s: at least 100\n", argc > 1 ? argv[1] : "");
    return 2;
  }
  std::vector<Config> configs = {
      {"pagmo2 sade", [](Objective f, int n, long long b) { return pagmo_run(f, n, "sade", b); }},
      {"pagmo2 de", [](Objective f, int n, long long b) { return pagmo_run(f, n, "de", b); }},
      {"genet default (AdaptiveDE)",
       [](Objective f, int n, long long b) { return genet_run(f, n, genet::Strategy::AdaptiveDE, 0, b); }},
      {"genet single run, NPOP2 10",
       [](Objective f, int n, long long b) { return genet_run(f, n, genet::Strategy::SingleRun, 10, b); }},
      {"genet single run, NPOP2 100",
       [](Objective f, int n, long long b) { return genet_run(f, n, genet::Strategy::SingleRun, 100, b); }},
      {"genet single run, NPOP2 1000",
       [](Objective f, int n, long long b) { return genet_run(f, n, genet::Strategy::SingleRun, 1000, b); }},
  };
  if (argc > 2) {
    std::erase_if(configs, [&](const Config& c) {
      if (c.name.starts_with("pagmo2")) return false;
      for (int k = 2; k < argc; ++k)
        if (c.name.find(argv[k]) != std::string::npos) return false;
      return true;
    });
  }
  struct Objectives {
    const char* name;
    Objective f;
  };
  const Objectives objectives[] = {{"sum of x^2", squares}, {"sum of x", plain_sum}};
  std::printf("%lld evaluations at most per run; CPU time of one thread, the objective's own time subtracted;\n"
              "best of 3 runs.\n\n",
              budget);
  std::printf("| objective | n | method | evaluations | points made per evaluation | ns per evaluation | "
              "ns per coordinate | vs sade | vs de |\n");
  std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|\n");
  for (const Objectives& obj : objectives) {
    for (const int n : {30, 500}) {
      std::vector<double> per_eval;
      std::vector<long long> evaluations;
      std::vector<double> bred;
      for (const Config& c : configs) {
        double best = 1e300;
        long long count = 0;
        double bred_ratio = 0.0;
        for (int r = 0; r < 3; ++r) {
          const Run run = c.run(obj.f, n, budget);
          const double own = run.seconds - objective_seconds(obj.f, static_cast<std::size_t>(n), run.evaluations);
          best = std::min(best, 1e9 * own / static_cast<double>(std::max(run.evaluations, 1LL)));
          count = run.evaluations;
          bred_ratio = run.bred;
        }
        per_eval.push_back(best);
        evaluations.push_back(count);
        bred.push_back(bred_ratio);
      }
      for (std::size_t k = 0; k < configs.size(); ++k)
        std::printf("| %s | %d | %s | %lld | %s | %.0f | %.2f | %.2f | %.2f |\n", obj.name, n, configs[k].name.c_str(),
                    evaluations[k], bred[k] > 0 ? std::to_string(bred[k]).substr(0, 4).c_str() : "",
                    per_eval[k], per_eval[k] / n, per_eval[k] / per_eval[0], per_eval[k] / per_eval[1]);
      std::fflush(stdout);
    }
  }
  return 0;
}
