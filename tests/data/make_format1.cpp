// How tests/data/format1.ckp was made: built against the library as it stood
// just before checkpoint format 2 (see tests/data/README.md). It saves a
// restarting search with two constraints in the middle of its iterations,
// between ask() and tell(), and prints the result of the search that was
// never interrupted, which the loaded file must reach (tests/pinned_test.cpp).
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <genet/genet.hpp>

genet::Problem problem() {
  genet::Problem p;
  p.lower = {-4, -4, -4, -4};
  p.upper = {4, 4, 4, 4};
  p.constraint_count = 2;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = x[0] + x[1] - 1.0;            // x0 + x1 >= 1
    g[1] = 3.0 - x[2] * x[2] - x[3];      // x2^2 + x3 <= 3
    double f = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
      f += (x[i] - 0.5 * static_cast<double>(i)) * (x[i] - 0.5 * static_cast<double>(i));
    return f + std::cos(3.0 * x[0]);
  };
  return p;
}

genet::Options options() {
  genet::Options o;
  o.NPOP = 20;
  o.NPOP2 = 6;
  o.MAXITER = 300;
  o.restart_patience = 20;
  o.generators = genet::GeneratorStart::from_seed(17);
  return o;
}

void print(const char* what, const genet::Result& r) {
  std::printf("%s: status %d, fun %a, evaluations %lld, iterations %d, x", what, static_cast<int>(r.status), r.fun,
              r.evaluations, r.iterations);
  for (const double v : r.x) std::printf(" %a", v);
  std::printf(", history %zu\n", r.best_history.size());
}

// A search whose population holds infeasible points ranked by their
// violation when it is saved: a feasible region of a hundredth of the box's
// width, candidates ranked from the first one (rank_infeasible_after = 0).
genet::Problem narrow() {
  genet::Problem p;
  p.lower = {-4, -4, -4};
  p.upper = {4, 4, 4};
  p.constraint_count = 1;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = 0.04 - std::fabs(x[0] - 1.3) - std::fabs(x[1] + 0.7);
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
  };
  return p;
}

genet::Options narrow_options() {
  genet::Options o;
  o.NPOP = 12;
  o.NPOP2 = 6;
  o.MAXITER = 200;
  o.rank_infeasible_after = 0;
  o.generators = genet::GeneratorStart::from_seed(5);
  return o;
}

void save_at(const genet::Problem& p, const genet::Options& o, int iteration, const char* path) {
  print("whole", genet::minimize(p, o));
  genet::Search s(p, o);
  const auto n = static_cast<std::size_t>(p.dimension()), m = static_cast<std::size_t>(p.constraint_count);
  std::vector<double> f, g;
  while (!s.done()) {
    const std::span<const double> x = s.ask();
    if (x.empty()) break;
    const auto b = static_cast<std::size_t>(s.batch_size());
    if (s.iterations() >= iteration) {  // a batch handed out and not yet told
      s.save(path);
      std::printf("saved at iteration %d, batch of %zu\n", s.iterations(), b);
      break;
    }
    f.resize(b);
    g.resize(b * m);
    for (std::size_t k = 0; k < b; ++k)
      f[k] = p.evaluate(x.subspan(k * n, n), std::span<double>(g).subspan(k * m, m));
    s.tell(f, g);
  }
  print("resumed", genet::resume(path, p, genet::Options{}));
}

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  save_at(problem(), options(), 150, (dir + "/format1.ckp").c_str());
  // In the first run: its rows lead the result and the history from there.
  save_at(problem(), options(), 12, (dir + "/format1_first_run.ckp").c_str());
  save_at(narrow(), narrow_options(), 2, (dir + "/format1_infeasible.ckp").c_str());
}
