// The quality benchmark's runs of pagmo2's algorithms on the problems of
// bench/quality_problems.hpp and bench/quality_check_problems.hpp, as a user
// of pagmo runs them: constrained problems through its `unconstrain`
// meta-problem with the "kuri" penalty, integer variables rounded inside the
// evaluation (its continuous algorithms take no integer part). Every point
// evaluated is counted; the trace is the best feasible value against
// evaluations. One JSON object per run, as genet_quality writes.
//
//   genet_quality_pagmo ALGORITHM PROBLEM BUDGET SEEDS
//     ALGORITHM  sade | de | pso_gen | cmaes | gaco
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <pagmo/algorithm.hpp>
#include <pagmo/algorithms/cmaes.hpp>
#include <pagmo/algorithms/de.hpp>
#include <pagmo/algorithms/gaco.hpp>
#include <pagmo/algorithms/pso_gen.hpp>
#include <pagmo/algorithms/sade.hpp>
#include <pagmo/population.hpp>
#include <pagmo/problem.hpp>
#include <pagmo/problems/unconstrain.hpp>

#include "quality_check_problems.hpp"
#include "quality_problems.hpp"

namespace {

// The run's problem and its counts (pagmo copies problems: they share these).
const quality::Case* chosen = nullptr;
long long evaluations = 0;
double best = INFINITY;
std::vector<std::pair<long long, double>> trace;
std::vector<double> best_x;

struct Udp {
  pagmo::vector_double fitness(const pagmo::vector_double& v) const {
    const genet::Problem& p = chosen->problem;
    std::vector<double> x(v);
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!p.integer.empty() && p.integer[i]) x[i] = std::round(x[i]);
    std::vector<double> g(static_cast<std::size_t>(p.constraint_count));
    const double f = p.evaluate ? p.evaluate(x, g) : p.objective(x);
    ++evaluations;
    bool feasible = true;
    for (const double gj : g) feasible = feasible && gj >= 0.0;
    if (feasible && f < best) {
      best = f;
      best_x = x;
      trace.emplace_back(evaluations, f);
    }
    pagmo::vector_double out{f};
    for (const double gj : g) out.push_back(-gj);  // pagmo: c <= 0 is satisfied
    return out;
  }
  std::pair<pagmo::vector_double, pagmo::vector_double> get_bounds() const {
    return {chosen->problem.lower, chosen->problem.upper};
  }
  pagmo::vector_double::size_type get_nic() const {
    return static_cast<pagmo::vector_double::size_type>(chosen->problem.constraint_count);
  }
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "genet_quality_pagmo: %s\nusage: genet_quality_pagmo ALGORITHM PROBLEM BUDGET SEEDS\n", why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) usage("four arguments");
  const std::string name = argv[1];
  std::vector<quality::Case> all = quality::cases();
  for (quality::Case& c : quality::check_cases()) all.push_back(std::move(c));
  for (const quality::Case& c : all)
    if (std::strcmp(c.name, argv[2]) == 0) chosen = &c;
  if (chosen == nullptr) usage("unknown problem");
  const long long budget = std::atoll(argv[3]);
  int first = std::atoi(argv[4]), last = first;
  if (const char* dash = std::strchr(argv[4], '-')) last = std::atoi(dash + 1);
  const int n = chosen->problem.dimension();

  for (int seed = first; seed <= last; ++seed) {
    evaluations = 0;
    best = INFINITY;
    trace.clear();
    best_x.clear();
    pagmo::problem prob = chosen->problem.constraint_count > 0 ? pagmo::problem{pagmo::unconstrain{Udp{}, "kuri"}}
                                                               : pagmo::problem{Udp{}};
    // Population sizes: 20 for the evolutionary algorithms, CMA-ES's own
    // 4 + 3 ln n (at least 5), gaco's kernel of 63.
    unsigned size = 20;
    pagmo::algorithm algo;
    auto gens = [&](unsigned pop) { return static_cast<unsigned>(std::max(1LL, (budget - pop) / pop)); };
    const auto useed = static_cast<unsigned>(seed);
    if (name == "sade") algo = pagmo::algorithm{pagmo::sade(gens(size), 2, 1, 1e-6, 1e-6, false, useed)};
    else if (name == "de") algo = pagmo::algorithm{pagmo::de(gens(size), 0.8, 0.9, 2u, 1e-6, 1e-6, useed)};
    else if (name == "pso_gen") algo = pagmo::algorithm{pagmo::pso_gen(gens(size), 0.7298, 2.05, 2.05, 0.5, 5u, 2u, 4u, false, useed)};
    else if (name == "cmaes") {
      size = std::max(5u, 4u + static_cast<unsigned>(3.0 * std::log(static_cast<double>(n))));
      algo = pagmo::algorithm{pagmo::cmaes(gens(size), -1, -1, -1, -1, 0.5, 1e-6, 1e-6, false, true, useed)};
    } else if (name == "gaco") {
      size = 63;
      algo = pagmo::algorithm{pagmo::gaco(gens(size), 63u, 1.0, 1e9, 0.0, 1u, 7u, 100000u, 100000u, 0.0, false, useed)};
    } else {
      usage("unknown algorithm");
    }
    pagmo::population pop{prob, size, useed};
    pop = algo.evolve(pop);
    const bool feasible = std::isfinite(best);
    std::printf("{\"solver\": \"pagmo\", \"config\": \"pagmo_%s\", \"problem\": \"%s\", \"budget\": %lld, \"seed\": %d, "
                "\"f\": ",
                name.c_str(), chosen->name, budget, seed);
    if (feasible) std::printf("%.17g", best);
    else std::printf("null");
    std::printf(", \"feasible\": %s, \"evaluations\": %lld, \"trace\": [", feasible ? "true" : "false", evaluations);
    for (std::size_t i = 0; i < trace.size(); ++i)
      std::printf("%s[%lld, %.17g]", i ? ", " : "", trace[i].first, trace[i].second);
    std::printf("]}\n");
    std::fflush(stdout);
  }
  return 0;
}
