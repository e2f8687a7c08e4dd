// The search allocates nothing: every table, buffer and text exists before
// the first iteration. Counted by replacing the global operator new for this
// test binary; the count is only kept while a test asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "genet/genet.hpp"
#include "tests/engine_test_support.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

// The address sanitizer brings its own allocator and checks how memory is
// paired; there the count is not kept and the test is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define GENET_COUNT_ALLOCATIONS 0
#else
#define GENET_COUNT_ALLOCATIONS 1
#endif

#if GENET_COUNT_ALLOCATIONS
namespace {

void* counted_alloc(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The whole family is replaced, so that every allocation and release of the
// binary meets its match (the sanitizers check the pairs).
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace genet::testing_support {
namespace {

class AllocationTest : public EngineTest {};

// A problem that allocates nothing itself: the sum of squares, the box
// [-4, 4] as constraints.
void sphere_h(const double* X, double* GCON, double& FH, int NVAR, int NCON) {
  double s = 0.0;
  for (int i = 0; i < NVAR; ++i) s += X[i] * X[i];
  FH = s;
  for (int j = 0; j < NCON; ++j) GCON[j] = 4.0 - std::fabs(X[j]);
}
void sphere_k(const double* X, double& F, int NVAR) {
  double FH = 0.0;
  sphere_h(X, nullptr, FH, NVAR, 0);
  F = FH;
}

// Iterations of every edition, with mutations, the zero area, insertions,
// duplicates and progress records, make no allocation; with a few working
// rows (scanned for duplicates) and with many (indexed).
TEST_F(AllocationTest, IterationsAllocateNothing) {
  if (!GENET_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  for (const int NPOP2 : {10, 40}) {
    for (Engine::Config config : {continuous_config(), mixed_config(Revision::G1_1_2),
                                  mixed_config(Revision::G1_1), bilingual_config()}) {
      config.settings.NPOP = NPOP2 + 10;
      config.settings.NPOP2 = NPOP2;
      config.settings.MUTMODE = 1;
      config.settings.MUT_GATE = 0.5f;
      config.settings.GATE_ITER = 5;
      config.settings.NPRN_FILE = config.settings.NPRN_CON = 3;
      block_.set_box(-5.0, 5.0);
      block_.REUSE_H = 0;
      ScriptedKeys keys({});
      Sink console("console");
      console.create((run_dir() / "console.out").string());
      Session session{console, keys};
      Engine engine(config, block_, ProblemRoutines{&sphere_h, &sphere_k}, session);
      engine.begin(6, 6, 1, 1.0, XREL_, GCON_);
      allocations = 0;
      counting = true;
      for (int i = 0; i < 40; ++i) engine.iteration();
      counting = false;
      EXPECT_EQ(allocations.load(), 0) << "edition " << static_cast<int>(config.edition) << ", NPOP2 " << NPOP2;
    }
  }
}

// The library's default method: every generation, restarts and the end of
// the search included, asks and tells without an allocation once the search
// is made; also on a lattice (every variable an integer), where trials that
// repeat a member are bred again.
TEST(AllocationFree, AdaptiveDEGenerationsAllocateNothing) {
  if (!GENET_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  Problem p;
  p.lower = {-4, -4, -3, -2};
  p.upper = {4, 4, 3, 2};
  p.integer = {false, true, false, false};
  p.constraint_count = 1;
  Options restarting;
  restarting.generators = GeneratorStart::from_seed(9);
  restarting.adaptive.evaluations_per_variable = 3000;  // restarts within the budget, the last cut by the reserve
  Options refining = restarting;
  refining.max_evaluations = 2000;  // the refinement at the budget's end
  Options converging = restarting;
  converging.adaptive.evaluations_per_variable = 6000;  // converges, then the refinement ends the search
  Problem lattice = p;
  lattice.integer.assign(4, true);
  const struct {
    const Problem& p;
    Options o;
    Status status;
  } runs[] = {{p, restarting, Status::Converged},
              {p, refining, Status::MaxEvaluations},
              {p, converging, Status::Converged},
              {lattice, restarting, Status::Converged}};
  for (const auto& [problem, o, status] : runs) {
    Search s(problem, o);
    const int n = problem.dimension();
    std::vector<double> f(1000), g(1000);  // more than the largest batch (72)
    allocations = 0;
    counting = true;
    int batches = 0;
    for (auto points = s.ask(); !points.empty(); points = s.ask(), ++batches) {
      const int b = s.batch_size();
      for (int k = 0; k < b; ++k) {
        const double* x = points.data() + static_cast<std::size_t>(k * n);
        g[static_cast<std::size_t>(k)] = x[0] + x[1] - 3.0;
        f[static_cast<std::size_t>(k)] = x[0] * x[0] + (x[1] - 1) * (x[1] - 1) + x[2] * x[2] + x[3];
      }
      s.tell(std::span(f).first(static_cast<std::size_t>(b)), std::span(g).first(static_cast<std::size_t>(b)));
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(batches, 50);
    if (o.max_evaluations == 0) {
      EXPECT_GE(s.result().restarts, 1);
    }
    EXPECT_EQ(s.result().status, status);
  }
}

// The default method on a continuous problem without constraints: the
// sweep, CMA-ES's run, the hand-overs, the DE's runs and the descent at the
// budget's end ask and tell without an allocation. Rastrigin's function is
// separable (the sweeps, then the descent and the DE); turned by 45 degrees
// in each pair of coordinates it is not (the first sweep, then CMA-ES and
// the DE).
TEST(AllocationFree, PortfolioAllocatesNothing) {
  if (!GENET_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  Problem p;
  p.lower.assign(6, -5.12);
  p.upper.assign(6, 5.12);
  for (const bool turned : {false, true}) {
    SCOPED_TRACE(turned);
    Options o;
    o.generators = GeneratorStart::from_seed(9);
    o.max_evaluations = 6000;
    Search s(p, o);
    std::vector<double> f(1000);  // more than the largest batch
    std::vector<int> sizes;
    sizes.reserve(10000);
    allocations = 0;
    counting = true;
    for (auto points = s.ask(); !points.empty(); points = s.ask()) {
      const int b = s.batch_size();
      for (int k = 0; k < b; ++k) {
        double v = 60.0;
        for (int j = 0; j < 6; j += 2) {
          const double x0 = points[static_cast<std::size_t>(k * 6 + j)], x1 = points[static_cast<std::size_t>(k * 6 + j + 1)];
          const double a = turned ? (x0 + x1) * 0.7071067811865476 : x0, c = turned ? (x0 - x1) * 0.7071067811865476 : x1;
          v += a * a - 10.0 * std::cos(6.283185307179586 * a) + c * c - 10.0 * std::cos(6.283185307179586 * c);
        }
        f[static_cast<std::size_t>(k)] = v;
      }
      sizes.push_back(b);
      s.tell(std::span(f).first(static_cast<std::size_t>(b)), {});
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    // The first sweep (6 x 24 values and the start point) and its joined
    // point; then the next sweep's 6 x 8 values, or CMA-ES's batches
    // (4 + 3 ln 6 = 9 rows) and the DE's: every hand-over happened within
    // the loop counted.
    ASSERT_GT(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], 145);
    EXPECT_EQ(sizes[1], 1);
    EXPECT_EQ(sizes[2], turned ? 9 : 48);
    EXPECT_TRUE(std::any_of(sizes.begin() + 3, sizes.end(), [](int b) { return b != 9 && b != 48 && b != 1; }));
    EXPECT_EQ(s.result().evaluations, 6000);
  }
}

}  // namespace
}  // namespace genet::testing_support
