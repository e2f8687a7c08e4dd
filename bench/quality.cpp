// The quality benchmark's runs of genet: constrained design problems, two
// 30-variable multimodal functions and an integer quadratic, each run from a
// number of seeds at a budget of evaluations. One JSON object per run on
// standard output; bench/quality.py turns them into docs/benchmarks.md.
//
//   genet_quality PROBLEM BUDGET SEEDS [setting=value...]
//     PROBLEM  pressure_vessel | welded_beam | speed_reducer | rastrigin30 |
//              griewank30 | integer_quadratic | list
//     BUDGET   evaluations (Options::max_evaluations)
//     SEEDS    a seed or a range "1-10" (GeneratorStart::from_seed)
//     settings strategy=single|restarts, patience=, tolerance=, growth=,
//              growth_limit=, from_best=0|1, rank_after=,
//              NPOP=, NPOP2=, trace=1 (the best
//              value after every iteration, as [evaluations, value] pairs)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <genet/genet.hpp>

namespace {

using std::numbers::pi;

struct Case {
  const char* name;
  double best_known;
  genet::Problem problem;
};

// Pressure vessel: thicknesses as whole numbers of 0.0625 steps.
Case pressure_vessel() {
  Case c{"pressure_vessel", 6059.714, {}};
  genet::Problem& p = c.problem;
  p.lower = {1, 1, 10, 10};
  p.upper = {99, 99, 200, 200};
  p.integer = {true, true, false, false};
  p.constraint_count = 4;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    const double Ts = 0.0625 * x[0], Th = 0.0625 * x[1], R = x[2], L = x[3];
    g[0] = Ts - 0.0193 * R;
    g[1] = Th - 0.00954 * R;
    g[2] = pi * R * R * L + 4.0 / 3.0 * pi * R * R * R - 1296000.0;
    g[3] = 240.0 - L;
    return 0.6224 * Ts * R * L + 1.7781 * Th * R * R + 3.1661 * Ts * Ts * L + 19.84 * Ts * Ts * R;
  };
  return c;
}

// Welded beam: weld thickness h, weld length l, bar height t, bar thickness b.
Case welded_beam() {
  Case c{"welded_beam", 1.724852, {}};
  genet::Problem& p = c.problem;
  p.lower = {0.1, 0.1, 0.1, 0.1};
  p.upper = {2.0, 10.0, 10.0, 2.0};
  p.constraint_count = 7;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    const double h = x[0], l = x[1], t = x[2], b = x[3];
    const double P = 6000, L = 14, E = 30e6, G = 12e6;
    const double tau1 = P / (std::sqrt(2.0) * h * l);
    const double M = P * (L + l / 2);
    const double R = std::sqrt(l * l / 4 + (h + t) * (h + t) / 4);
    const double J = 2 * (std::sqrt(2.0) * h * l * (l * l / 12 + (h + t) * (h + t) / 4));
    const double tau2 = M * R / J;
    const double tau = std::sqrt(tau1 * tau1 + 2 * tau1 * tau2 * l / (2 * R) + tau2 * tau2);
    const double sigma = 6 * P * L / (b * t * t);
    const double delta = 4 * P * L * L * L / (E * t * t * t * b);
    const double Pc = 4.013 * E * std::sqrt(t * t * std::pow(b, 6) / 36) / (L * L) *
                      (1 - t / (2 * L) * std::sqrt(E / (4 * G)));
    g[0] = 13600 - tau;
    g[1] = 30000 - sigma;
    g[2] = b - h;
    g[3] = 5 - (0.10471 * h * h + 0.04811 * t * b * (14 + l));
    g[4] = h - 0.125;
    g[5] = 0.25 - delta;
    g[6] = Pc - P;
    return 1.10471 * h * h * l + 0.04811 * t * b * (14 + l);
  };
  return c;
}

// Speed reducer: the number of teeth of the pinion (x3) is a whole number.
Case speed_reducer() {
  Case c{"speed_reducer", 2994.471066, {}};
  genet::Problem& p = c.problem;
  p.lower = {2.6, 0.7, 17, 7.3, 7.3, 2.9, 5.0};
  p.upper = {3.6, 0.8, 28, 8.3, 8.3, 3.9, 5.5};
  p.integer = {false, false, true, false, false, false, false};
  p.constraint_count = 11;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    const double x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3], x5 = x[4], x6 = x[5], x7 = x[6];
    g[0] = 1 - 27 / (x1 * x2 * x2 * x3);
    g[1] = 1 - 397.5 / (x1 * x2 * x2 * x3 * x3);
    g[2] = 1 - 1.93 * x4 * x4 * x4 / (x2 * x3 * std::pow(x6, 4));
    g[3] = 1 - 1.93 * x5 * x5 * x5 / (x2 * x3 * std::pow(x7, 4));
    const double a = 745 * x4 / (x2 * x3), b = 745 * x5 / (x2 * x3);
    g[4] = 1 - std::sqrt(a * a + 16.9e6) / (110 * x6 * x6 * x6);
    g[5] = 1 - std::sqrt(b * b + 157.5e6) / (85 * x7 * x7 * x7);
    g[6] = 1 - x2 * x3 / 40;
    g[7] = 1 - 5 * x2 / x1;
    g[8] = 1 - x1 / (12 * x2);
    g[9] = 1 - (1.5 * x6 + 1.9) / x4;
    g[10] = 1 - (1.1 * x7 + 1.9) / x5;
    return 0.7854 * x1 * x2 * x2 * (3.3333 * x3 * x3 + 14.9334 * x3 - 43.0934) - 1.508 * x1 * (x6 * x6 + x7 * x7) +
           7.4777 * (x6 * x6 * x6 + x7 * x7 * x7) + 0.7854 * (x4 * x6 * x6 + x5 * x7 * x7);
  };
  return c;
}

Case rastrigin30() {
  Case c{"rastrigin30", 0.0, {}};
  c.problem.lower.assign(30, -5.12);
  c.problem.upper.assign(30, 5.12);
  c.problem.objective = [](std::span<const double> x) {
    double f = 10.0 * static_cast<double>(x.size());
    for (const double v : x) f += v * v - 10.0 * std::cos(2 * pi * v);
    return f;
  };
  return c;
}

Case griewank30() {
  Case c{"griewank30", 0.0, {}};
  c.problem.lower.assign(30, -600.0);
  c.problem.upper.assign(30, 600.0);
  c.problem.objective = [](std::span<const double> x) {
    double s = 0.0, q = 1.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      s += x[i] * x[i] / 4000.0;
      q *= std::cos(x[i] / std::sqrt(static_cast<double>(i + 1)));
    }
    return 1.0 + s - q;
  };
  return c;
}

// An integer quadratic programme in five variables (-100 .. 100): its least
// value -737 is taken at (0, 11, 22, 16, 6) and (0, 12, 23, 17, 6).
Case integer_quadratic() {
  Case c{"integer_quadratic", -737.0, {}};
  c.problem.lower.assign(5, -100.0);
  c.problem.upper.assign(5, 100.0);
  c.problem.integer.assign(5, true);
  c.problem.objective = [](std::span<const double> x) {
    static constexpr double A[5][5] = {{35, -20, -10, 32, -10},
                                       {-20, 40, -6, -31, 32},
                                       {-10, -6, 11, -6, -10},
                                       {32, -31, -6, 38, -20},
                                       {-10, 32, -10, -20, 31}};
    static constexpr double c[5] = {15, 27, 36, 18, 12};
    double f = 0.0;
    for (int i = 0; i < 5; ++i) {
      f -= c[i] * x[i];
      for (int j = 0; j < 5; ++j) f += x[i] * A[i][j] * x[j];
    }
    return f;
  };
  return c;
}

std::vector<Case> cases() {
  return {pressure_vessel(), welded_beam(), speed_reducer(), rastrigin30(), griewank30(), integer_quadratic()};
}

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "genet_quality: %s\nusage: genet_quality PROBLEM BUDGET SEEDS [setting=value...]\n", why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const Case& c : cases()) std::printf("%s %.17g\n", c.name, c.best_known);
    return 0;
  }
  if (argc < 4) usage("too few arguments");
  const std::vector<Case> all = cases();
  const Case* chosen = nullptr;
  for (const Case& c : all)
    if (std::strcmp(c.name, argv[1]) == 0) chosen = &c;
  if (chosen == nullptr) usage("unknown problem");
  const long long budget = std::atoll(argv[2]);
  int first = std::atoi(argv[3]), last = first;
  if (const char* dash = std::strchr(argv[3], '-')) last = std::atoi(dash + 1);

  genet::Options o;
  o.MAXITER = 2000000000;  // the budget is in evaluations
  o.max_evaluations = budget;
  bool trace = false;
  std::string config = "default";
  for (int a = 4; a < argc; ++a) {
    const std::string arg = argv[a];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) usage("a setting needs the form name=value");
    const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    const double v = std::atof(value.c_str());
    if (key == "strategy") o.strategy = value == "single" ? genet::Strategy::SingleRun : genet::Strategy::Restarts;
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
                "\"x\": [",
                config.c_str(), chosen->name, budget, seed, r.feasible ? number(r.fun).c_str() : "null",
                r.feasible ? "true" : "false", r.evaluations, r.iterations, r.restarts);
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
