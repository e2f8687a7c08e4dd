// The quality benchmark's runs of genet: the problems of
// bench/quality_problems.hpp (the table's) and bench/quality_check_problems.hpp
// (the check problems, kept apart), each run from a number of seeds at a
// budget of evaluations. One JSON object per run on standard output;
// bench/quality.py turns them into docs/benchmarks.md.
//
//   genet_quality PROBLEM BUDGET SEEDS [setting=value...]
//     PROBLEM  a name of `genet_quality list` (the table's problems, then
//              the check problems, marked "check")
//     BUDGET   evaluations (Options::max_evaluations); 0: the defaults' own
//              budget and stop (MAXITER at its default)
//     SEEDS    a seed or a range "1-10" (GeneratorStart::from_seed)
//     settings strategy=adaptive|single|restarts, patience=, tolerance=,
//              growth=, growth_limit=, from_best=0|1, rank_after=, NPOP=,
//              NPOP2=; Options::adaptive: de_population=, de_min_population=,
//              de_share=, de_archive=, de_memory=, de_pbest=, de_eps_quantile=,
//              de_eps_share=, de_eps_power=, de_tolerance=, de_patience=;
//              trace=1 (the best value after every iteration, as
//              [evaluations, value] pairs)
//
//   genet_quality eval PROBLEM X...
//     the objective and the constraints at one point, on one line (how
//     `bench/quality.py --verify` holds the Python copies to these)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <genet/genet.hpp>

#include "quality_check_problems.hpp"
#include "quality_problems.hpp"

namespace {

using quality::Case;
using quality::cases;
using quality::check_cases;

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "genet_quality: %s\nusage: genet_quality PROBLEM BUDGET SEEDS [setting=value...]\n"
               "       genet_quality list\n       genet_quality eval PROBLEM X...\n", why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const Case& c : cases()) std::printf("%s %.17g\n", c.name, c.best_known);
    for (const Case& c : check_cases()) std::printf("%s %.17g check\n", c.name, c.best_known);
    return 0;
  }
  if (argc < 3) usage("too few arguments");
  const bool eval = std::strcmp(argv[1], "eval") == 0;
  std::vector<Case> all = cases();
  for (Case& c : check_cases()) all.push_back(std::move(c));
  const Case* chosen = nullptr;
  for (const Case& c : all)
    if (std::strcmp(c.name, argv[eval ? 2 : 1]) == 0) chosen = &c;
  if (chosen == nullptr) usage("unknown problem");
  if (eval) {
    const genet::Problem& p = chosen->problem;
    if (argc != 3 + p.dimension()) usage("eval needs one value per variable");
    std::vector<double> x, g(static_cast<std::size_t>(p.constraint_count));
    for (int a = 3; a < argc; ++a) x.push_back(std::strtod(argv[a], nullptr));
    std::printf("%s", number(p.evaluate ? p.evaluate(x, g) : p.objective(x)).c_str());
    for (const double v : g) std::printf(" %s", number(v).c_str());
    std::printf("\n");
    return 0;
  }
  if (argc < 4) usage("too few arguments");
  const long long budget = std::atoll(argv[2]);
  int first = std::atoi(argv[3]), last = first;
  if (const char* dash = std::strchr(argv[3], '-')) last = std::atoi(dash + 1);

  genet::Options o;
  if (budget > 0) {
    o.MAXITER = 2000000000;  // the budget is in evaluations
    o.max_evaluations = budget;
  }
  bool trace = false;
  std::string config = "default";
  for (int a = 4; a < argc; ++a) {
    const std::string arg = argv[a];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) usage("a setting needs the form name=value");
    const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    const double v = std::atof(value.c_str());
    if (key == "strategy")
      o.strategy = value == "single"     ? genet::Strategy::SingleRun
                   : value == "restarts" ? genet::Strategy::Restarts
                                         : genet::Strategy::AdaptiveDE;
    else if (key == "de_population") o.adaptive.population_per_variable = v;
    else if (key == "de_share") o.adaptive.population_scale = v;
    else if (key == "de_min_population") o.adaptive.min_population = static_cast<int>(v);
    else if (key == "de_archive") o.adaptive.archive = v;
    else if (key == "de_memory") o.adaptive.memory = static_cast<int>(v);
    else if (key == "de_pbest") o.adaptive.pbest = v;
    else if (key == "de_eps_quantile") o.adaptive.epsilon_quantile = v;
    else if (key == "de_eps_share") o.adaptive.epsilon_share = v;
    else if (key == "de_eps_power") o.adaptive.epsilon_power = static_cast<int>(v);
    else if (key == "de_tolerance") o.adaptive.tolerance = v;
    else if (key == "de_patience") o.adaptive.patience = static_cast<int>(v);
    else if (key == "patience") o.restart_patience = static_cast<int>(v);
    else if (key == "tolerance") o.restart_tolerance = v;
    else if (key == "growth") o.restart_growth = v;
    else if (key == "growth_limit") o.restart_growth_limit = static_cast<int>(v);
    else if (key == "from_best") o.restart_from_best = v != 0;
    else if (key == "rank_after") o.rank_infeasible_after = static_cast<int>(v);
    else if (key == "NPOP") o.NPOP = static_cast<int>(v);
    else if (key == "NPOP2") o.NPOP2 = static_cast<int>(v);
    else if (key == "trace") trace = v != 0;
    else if (key == "config") config = value;
    else usage("unknown setting");
  }

  for (int seed = first; seed <= last; ++seed) {
    o.generators = genet::GeneratorStart::from_seed(static_cast<std::uint64_t>(seed));
    std::vector<std::pair<long long, double>> points;
    if (trace)
      o.progress = [&points](const genet::Progress& p) {
        if (std::isfinite(p.best) && (points.empty() || p.best < points.back().second))
          points.emplace_back(p.evaluations, p.best);
        return false;
      };
    const genet::Result r = genet::minimize(chosen->problem, o);
    std::printf("{\"solver\": \"genet\", \"config\": \"%s\", \"problem\": \"%s\", \"budget\": %lld, \"seed\": %d, "
                "\"f\": %s, \"feasible\": %s, \"evaluations\": %lld, \"iterations\": %d, \"restarts\": %d, "
                "\"status\": \"%s\", \"x\": [",
                config.c_str(), chosen->name, budget, seed, r.feasible ? number(r.fun).c_str() : "null",
                r.feasible ? "true" : "false", r.evaluations, r.iterations, r.restarts, genet::to_string(r.status));
    for (std::size_t i = 0; i < r.x.size(); ++i) std::printf("%s%.17g", i ? ", " : "", r.x[i]);
    std::printf("]");
    if (trace) {
      std::printf(", \"trace\": [");
      for (std::size_t i = 0; i < points.size(); ++i)
        std::printf("%s[%lld, %.17g]", i ? ", " : "", points[i].first, points[i].second);
      std::printf("]");
    }
    std::printf("}\n");
    std::fflush(stdout);
  }
  return 0;
}
