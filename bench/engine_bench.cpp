// The engine's own work per coordinate of a child, and the keyboard poll.
//
// A 500-variable search on a trivial problem (no constraints, the objective
// is the first coordinate) spends its time in the engine: the draws, the poll,
// crossover, the step rule and the mutation gate of every coordinate, plus the
// per-child work (mapping, duplicate test, ranking after an insertion).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "console/engine.hpp"
#include "console/keyboard.hpp"
#include "core/rng.hpp"

namespace {

void trivial_h(const double* X, double*, double& FH, int, int) { FH = X[0]; }
void trivial_k(const double* X, double& F, int) { F = X[0]; }

// Runs in a scratch directory so that the report files land there.
struct ScratchDir {
  ScratchDir() {
    char templ[] = "/tmp/genet_bench_XXXXXX";
    path = mkdtemp(templ);
    old = std::filesystem::current_path();
    std::filesystem::current_path(path);
  }
  ~ScratchDir() {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(path);
  }
  std::filesystem::path path, old;
};

struct Fixture {
  explicit Fixture(const genet::Engine::Config& config) : null_fd(::open("/dev/null", O_WRONLY)) {
    block.set_box(-600.0, 600.0);
    console.attach(null_fd);
    engine = std::make_unique<genet::Engine>(config, block, problem, session);
  }
  ~Fixture() {
    engine.reset();
    ::close(null_fd);
  }
  ScratchDir dir;
  int null_fd;
  genet::ProblemBlock block;
  genet::ProblemRoutines problem{&trivial_h, &trivial_k};
  genet::ScriptedKeys keys{{}};
  genet::Sink console{"console"};
  genet::Session session{console, keys};
  double XREL[genet::kMaxVar] = {}, GCON[genet::kMaxCon] = {};
  std::unique_ptr<genet::Engine> engine;
};

constexpr int kNVAR = 500;

// Breeding alone: per coordinate the poll, the draws, crossover, the step
// rule, the mutation gate and the rare mutation; per child the adapters'
// mapping, the duplicate test and the ranking after an insertion.
void breeding(benchmark::State& state, const genet::Engine::Config& config, int nvar = kNVAR) {
  Fixture f(config);
  f.engine->begin(nvar, 0, 1, 1.0, f.XREL, f.GCON);
  for (auto _ : state) {
    state.PauseTiming();
    f.engine->prepare_breeding();
    state.ResumeTiming();
    f.engine->breed();
    state.PauseTiming();
    f.engine->end_iteration();
    state.ResumeTiming();
  }
  const double children = double(config.settings.NPOP2) * double(state.iterations());
  state.counters["per_coordinate"] =
      benchmark::Counter(children * nvar, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_child"] =
      benchmark::Counter(children, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Everything the engine does in its main loop, per coordinate bred: breeding
// plus selection, the measures, ranking, the deviation update and the
// progress records of every iteration.
void main_loop(benchmark::State& state, const genet::Engine::Config& config, int nvar = kNVAR) {
  Fixture f(config);
  f.engine->begin(nvar, 0, 1, 1.0, f.XREL, f.GCON);
  for (auto _ : state) f.engine->iteration();
  const double children = double(config.settings.NPOP2) * double(state.iterations());
  state.counters["per_coordinate"] =
      benchmark::Counter(children * nvar, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_child"] =
      benchmark::Counter(children, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void common(genet::BilingualSettings& s) {
  s.GROUP_SIZE = 10;
  s.FL_REAL = 1;
  s.USRC = 1;
  s.NPOP = 10;
  s.NPOP2 = 10;
  s.MAX_TRIES = 1000;
  s.MAXITER = 1 << 30;  // iterations are driven by the benchmark
  s.PSTEP0 = 0.9f;
  s.PSTEP1 = 0.5f;
  s.TSIZE = 2;
  s.HLEN = 5;
}

genet::Engine::Config continuous_config() {
  genet::Engine::Config config;
  config.edition = genet::Edition::Continuous;
  genet::BilingualSettings& s = config.settings;
  common(s);
  s.MUTMODE = 2;
  s.CROSS_GATE = 0.87f;
  s.MUT_GATE = 0.987f;
  s.EPS0 = 1e-6f;
  s.EPS1 = 1e-4f;
  return config;
}

genet::Engine::Config mixed_config() {
  genet::Engine::Config config;
  config.edition = genet::Edition::Mixed;
  genet::BilingualSettings& s = config.settings;
  common(s);
  s.revision = genet::Revision::G1_1_2;
  s.MUTMODE = 1;
  s.CROSS_GATE = 0.7f;
  s.MUT_GATE = 0.9f;
  s.EPS0 = 1e-26f;
  s.EPS1 = 1e-24f;
  s.NPRN_FILE = s.NPRN_CON = 200;
  s.MUT_GATE2 = 0.987f;
  s.GATE_P = 0.7f;
  s.GATE_ITER = 100;
  return config;
}

// The mixed edition with the mutation settings of mixopt_rastrigin.
genet::Engine::Config mixed_rare_config() {
  genet::Engine::Config config = mixed_config();
  config.settings.revision = genet::Revision::G1_1;
  config.settings.MUTMODE = 2;
  config.settings.CROSS_GATE = 0.87f;
  config.settings.MUT_GATE = 0.987f;
  config.settings.EPS0 = 1e-6f;
  config.settings.EPS1 = 1e-4f;
  return config;
}

void BM_ContinuousBreeding(benchmark::State& state) { breeding(state, continuous_config()); }
void BM_MixedRareBreeding(benchmark::State& state) { breeding(state, mixed_rare_config()); }
void BM_MixedBreeding(benchmark::State& state) { breeding(state, mixed_config()); }
void BM_ContinuousMainLoop(benchmark::State& state) { main_loop(state, continuous_config()); }
void BM_MixedMainLoop(benchmark::State& state) { main_loop(state, mixed_config()); }
// The 30-variable mixed search of mixopt_penalized: 19.5 million children,
// where the work per child outside the evaluation (mapping, duplicate test,
// ranking after an insertion, row copies) weighs more than with 500 variables.
void BM_Mixed30MainLoop(benchmark::State& state) { main_loop(state, mixed_config(), 30); }
BENCHMARK(BM_ContinuousBreeding);
BENCHMARK(BM_MixedBreeding);
BENCHMARK(BM_MixedRareBreeding);
BENCHMARK(BM_ContinuousMainLoop);
BENCHMARK(BM_MixedMainLoop);
BENCHMARK(BM_Mixed30MainLoop);

// The poll with no key waiting, from standard input redirected to an empty
// pipe that stays open.
void BM_PollNoKey(benchmark::State& state) {
  int fds[2];
  if (::pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  const int saved = ::dup(0);
  ::dup2(fds[0], 0);
  {
    genet::ConsoleKeys keys;
    for (auto _ : state) benchmark::DoNotOptimize(keys.poll());
  }
  ::dup2(saved, 0);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_PollNoKey);

}  // namespace

namespace {

// One UNIRAND value, drawn from the blocks.
void BM_UnirandNext(benchmark::State& state) {
  genet::Unirand u;
  for (auto _ : state) benchmark::DoNotOptimize(u.next());
}
BENCHMARK(BM_UnirandNext);

}  // namespace
