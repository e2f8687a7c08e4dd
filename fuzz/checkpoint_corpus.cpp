// Writes the fuzzer's seed corpus into a directory: checkpoints of searches
// at many moments (every phase, a batch handed out or not, restarts with a
// kept point, every coordinate mode, with and without constraints, a single
// run) and the crafted files of the tests, whose counts contradict the bytes,
// the settings or each other under a matching checksum.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "genet/genet.hpp"
#include "tests/checkpoint_crafted.hpp"

namespace {

using genet::testing_support::saved;
using genet::testing_support::step;

int written = 0;

void write(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  ++written;
}

// Checkpoints of one search: before its start, after a few batches with a
// batch handed out and without, and at its end.
void moments(const std::string& dir, const std::string& name, const genet::Problem& p, const genet::Options& o) {
  genet::Search s(p, o);
  write(dir, name + "-start", saved(s));
  int batches = 0;
  for (const int at : {1, 3, 8, 20}) {
    while (batches < at && step(s, p) > 0) ++batches;
    write(dir, name + "-" + std::to_string(at), saved(s));
    s.ask();
    write(dir, name + "-" + std::to_string(at) + "-asked", saved(s));
  }
  while (step(s, p) > 0) {
  }
  write(dir, name + "-end", saved(s));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: checkpoint_corpus DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  namespace ts = genet::testing_support;
  const genet::Problem design = ts::design_problem();
  moments(dir, "design", design, ts::small_options());
  moments(dir, "restarts", design, ts::restarting_options());
  genet::Options single = ts::small_options();
  single.strategy = genet::Strategy::SingleRun;
  single.MUTMODE = genet::MutationMode::WhereBest;
  single.USRC = genet::UniformSource::Qnd;
  moments(dir, "single", design, single);
  genet::Options grid = ts::small_options();
  grid.coordinates = genet::CoordinateMode::Grid;
  grid.NGRID = 7;
  grid.start = {1.0, -1.0, 2.0};
  moments(dir, "grid", design, grid);

  genet::Problem plain;  // no constraints, relative coordinates
  plain.lower = {-2.0, 0.0};
  plain.upper = {2.0, 1.0};
  plain.evaluate = [](std::span<const double> x, std::span<double>) { return x[0] * x[0] + x[1]; };
  genet::Options relative = ts::small_options();
  relative.coordinates = genet::CoordinateMode::Relative;
  relative.NPOP = 5;
  relative.NPOP2 = 3;
  relative.HLEN = 2;
  relative.TSIZE = 3;
  relative.restart_patience = 1;
  relative.restart_growth = 1.5;
  moments(dir, "relative", plain, relative);

  const ts::Bases bases = ts::bases();
  int k = 0;
  for (const ts::CraftedCase& c : ts::crafted_cases())
    write(dir, "crafted-" + std::to_string(++k), ts::crafted(bases.*c.base, c.edits));
  std::printf("%d seeds in %s\n", written, dir.c_str());
  return 0;
}
