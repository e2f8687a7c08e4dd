// The cost of a checkpoint of a 500-variable search: the state written to
// memory, and written to a file the safe way (beside it, flushed to disk,
// renamed over it). The size of a checkpoint is reported as a counter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "genet/genet.hpp"

namespace {

// A 500-variable search with 20 constraints, some iterations in.
genet::Search running_search() {
  genet::Problem p;
  p.lower.assign(500, -10.0);
  p.upper.assign(500, 10.0);
  p.constraint_count = 20;
  genet::Options o;
  o.MAXITER = 1000;
  genet::Search s(p, o);
  for (int batch = 0; batch < 60; ++batch) {
    const auto points = s.ask();
    const int b = s.batch_size();
    std::vector<double> f(static_cast<std::size_t>(b)), g(static_cast<std::size_t>(b) * 20, 1.0);
    for (int k = 0; k < b; ++k) f[static_cast<std::size_t>(k)] = points[static_cast<std::size_t>(k) * 500];
    s.tell(f, g);
  }
  return s;
}

void BM_CheckpointToMemory(benchmark::State& state) {
  const genet::Search s = running_search();
  std::size_t size = 0;
  for (auto _ : state) {
    std::ostringstream out;
    s.save(out);
    size = out.str().size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CheckpointToMemory)->Unit(benchmark::kMicrosecond);

void BM_CheckpointToFile(benchmark::State& state) {
  const genet::Search s = running_search();
  char dir[] = "/tmp/genet_checkpoint_bench_XXXXXX";
  const std::string path = std::string(mkdtemp(dir)) + "/search.ckp";
  for (auto _ : state) s.save(path);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CheckpointToFile)->Unit(benchmark::kMillisecond);

void BM_CheckpointLoad(benchmark::State& state) {
  std::ostringstream out;
  running_search().save(out);
  const std::string bytes = out.str();
  for (auto _ : state) {
    std::istringstream in(bytes);
    benchmark::DoNotOptimize(genet::Search::load(in));
  }
}
BENCHMARK(BM_CheckpointLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
