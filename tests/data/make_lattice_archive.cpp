// How tests/data/lattice_archive.ckp was made: built against the library of
// commit 822fe56, the last whose default run on a problem with only integer
// variables kept an archive of up to 2.6 times its population (see
// tests/data/README.md). It runs the gear train with a checkpoint after
// every iteration and stops it by an exception at the 1 500th evaluation.
#include <cstdio>
#include <stdexcept>

#include <genet/genet.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_lattice_archive DIR\n");
    return 2;
  }
  genet::Problem p;
  p.lower = {12, 12, 12, 12};
  p.upper = {60, 60, 60, 60};
  p.integer = {true, true, true, true};
  long long calls = 0;
  p.objective = [&calls](std::span<const double> x) {
    if (++calls == 1500) throw std::runtime_error("stopped at the 1 500th evaluation");
    const double d = 1.0 / 6.931 - x[0] * x[1] / (x[2] * x[3]);
    return d * d;
  };
  genet::Options o;
  o.max_evaluations = 3000;
  o.checkpoint = std::string(argv[1]) + "/lattice_archive.ckp";
  o.checkpoint_iterations = 1;
  try {
    genet::minimize(p, o);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
  }
}
