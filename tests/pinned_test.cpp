// Results pinned by value across versions: the generator starts of seeds and
// of restarts, a default minimize(), and checkpoints that users hold from
// earlier versions. Each value here is a literal: a change to any of them is
// a deliberate change of results, made by updating the literal here and
// writing a line in CHANGELOG.md. Floating-point values are written as
// hexadecimal literals, exact to the bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "checkpoint_fields.hpp"
#include "genet/genet.hpp"
#include "library/impl.hpp"

namespace {

using genet::GeneratorStart;

std::vector<std::uint64_t> bits(const std::vector<double>& v) {
  std::vector<std::uint64_t> b;
  for (const double x : v) b.push_back(std::bit_cast<std::uint64_t>(x));
  return b;
}

std::string data_file(const char* name) {
  std::ifstream in(std::string(GENET_TEST_DATA) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("missing test data: ") + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Start {
  std::int32_t unirand;
  double qnd;
};

void expect_start(const GeneratorStart& got, const Start& pinned) {
  EXPECT_EQ(got.unirand, pinned.unirand);
  EXPECT_EQ(got.qnd, pinned.qnd);
}

TEST(Pinned, GeneratorStartsOfSeeds) {
  const struct {
    std::uint64_t seed;
    Start start;
  } cases[] = {
      {0, {60845732, 22606433257.0}},
      {1, {1294668924, 11997665487.0}},
      {17, {821381932, 23250197411.0}},
      {20261213, {587441082, 419405547.0}},
      {UINT64_MAX, {785052171, 33150535059.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    expect_start(GeneratorStart::from_seed(c.seed), c.start);
  }
}

TEST(Pinned, GeneratorsOfTheFirstRestarts) {
  const struct {
    GeneratorStart first;
    Start runs[3];  // runs 1, 2, 3
  } cases[] = {
      {GeneratorStart{},
       {{1408288805, 20251023627.0}, {1159693605, 30380351765.0}, {1442753645, 18234092013.0}}},
      {GeneratorStart::from_seed(17),
       {{418456588, 3487443367.0}, {1640069995, 8150122663.0}, {2132172047, 16819533789.0}}},
  };
  for (const auto& c : cases)
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(::testing::Message() << "first " << c.first.unirand << ", run " << run);
      expect_start(genet::generators_of(c.first, run), c.runs[run - 1]);
    }
}

// Rastrigin in three variables with one constraint.
genet::Problem constrained_rastrigin() {
  genet::Problem p;
  p.lower = {-5, -5, -5};
  p.upper = {5, 5, 5};
  p.constraint_count = 1;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = x[0] + x[1] - 0.5;
    double f = 30.0;
    for (const double v : x) f += v * v - 10.0 * std::cos(2.0 * std::numbers::pi * v);
    return f;
  };
  return p;
}

// The engine's restarts with their default settings and budget.
TEST(Pinned, RestartsMinimize) {
  genet::Options o;
  o.strategy = genet::Strategy::Restarts;
  const genet::Result r = genet::minimize(constrained_rastrigin(), o);
  EXPECT_EQ(r.status, genet::Status::MaxIterations);
  EXPECT_EQ(bits(r.x), bits({0x1.3aaefd241368p-34, 0x1.fd6b37f26adc2p-1, 0x1.31288d105c8e8p-30}));
  EXPECT_EQ(r.fun, 0x1.fd6b4606263cp-1);
  EXPECT_EQ(r.evaluations, 893684);
  EXPECT_EQ(r.iterations, 10000);
}

// The default options: the default method, its own stop and budget.
TEST(Pinned, DefaultMinimize) {
  const genet::Result r = genet::minimize(constrained_rastrigin());
  EXPECT_EQ(r.status, genet::Status::Converged);
  EXPECT_EQ(bits(r.x), bits({0x1.483fe5502a2bap-32, 0x1.fd6b37fa33f6fp-1, -0x1.2a0f6f72245dep-30}));
  EXPECT_EQ(r.fun, 0x1.fd6b4606263cp-1);
  EXPECT_EQ(r.evaluations, 23813);
  EXPECT_EQ(r.iterations, 625);
}

// A sum of squares with its optimum inside the box (at 0.001 i), or a sum
// with its optimum on the box's edge, in n variables of [-5, 5].
genet::Problem wide_problem(int n, bool edge) {
  genet::Problem p;
  p.lower.assign(static_cast<std::size_t>(n), -5.0);
  p.upper.assign(static_cast<std::size_t>(n), 5.0);
  p.objective = [edge](std::span<const double> x) {
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double d = x[i] - 0.001 * static_cast<double>(i);
      s += edge ? x[i] : d * d;
    }
    return s;
  };
  return p;
}

// A 64-bit FNV-1a hash of a point's bytes.
std::uint64_t hash_of(const std::vector<double>& x) {
  std::uint64_t h = 1469598103934665603u;
  for (const std::uint64_t b : bits(x))
    for (int k = 0; k < 64; k += 8) h = (h ^ ((b >> k) & 0xFF)) * 1099511628211u;
  return h;
}

// Single runs on 1 500 variables, beyond the draws reserved for one block of
// a child's coordinates, in every coordinate mode and both mutation modes
// that gate every coordinate: a sum of squares with its optimum inside the
// box, and a sum with its optimum on the box's edge (most children leave the
// box). The best point is pinned by its hash.
TEST(Pinned, WideSingleRuns) {
  using genet::CoordinateMode;
  using genet::MutationMode;
  const struct {
    CoordinateMode coordinates;
    MutationMode mutation;
    bool edge;
    double fun;
    long long evaluations, outside_box;
    std::uint64_t x_hash;
  } runs[] = {
      {CoordinateMode::Real, MutationMode::Every, false, 0x1.8c705b0e22915p+12, 3001, 4839, 0x1e1e9ca18cbd1499u},
      {CoordinateMode::Real, MutationMode::WhereBest, false, 0x1.727a997e75343p+12, 3003, 9477, 0xe366951f42668858u},
      {CoordinateMode::Real, MutationMode::Every, true, -0x1.53b8a0b5bd6b4p+11, 3003, 13987, 0xd42dc37f025aca3cu},
      {CoordinateMode::Relative, MutationMode::WhereBest, true, -0x1.5599f9b3b5565p+11, 3005, 14445,
       0x4544655c58d5157eu},
      {CoordinateMode::Grid, MutationMode::Every, true, -0x1.3e83333333331p+11, 3002, 13878, 0xd688cb16825df263u},
  };
  for (const auto& run : runs) {
    const bool edge = run.edge;
    genet::Options o;
    o.strategy = genet::Strategy::SingleRun;
    o.coordinates = run.coordinates;
    o.MUTMODE = run.mutation;
    o.max_evaluations = 3000;
    const genet::Result r = genet::minimize(wide_problem(1500, edge), o);
    const std::string at = "coordinates " + std::to_string(static_cast<int>(run.coordinates)) + ", MUTMODE " +
                           std::to_string(static_cast<int>(run.mutation)) + (edge ? ", edge" : ", inside");
    EXPECT_EQ(r.fun, run.fun) << at;
    EXPECT_EQ(r.evaluations, run.evaluations) << at;
    EXPECT_EQ(r.outside_box, run.outside_box) << at;
    EXPECT_EQ(hash_of(r.x), run.x_hash) << at;
  }
}

// The default method alone (beyond the portfolio's 100 variables) on 103
// variables: its trials made four coordinates at a time with the
// crossover's draws, and three more after them; the same bits whether the
// processor has AVX2 or not.
TEST(Pinned, WideDefaultRuns) {
  const struct {
    bool edge;
    double fun;
    std::uint64_t x_hash;
  } runs[] = {
      {false, 0x1.0dad7a86ee513p+5, 0xf2277afe5d72ec2eu},
      {true, -0x1.f46facb04c5a1p+8, 0x2eb93e38c40f4cdbu},
  };
  for (const auto& run : runs) {
    genet::Options o;
    o.max_evaluations = 3000;
    const genet::Result r = genet::minimize(wide_problem(103, run.edge), o);
    const char* at = run.edge ? "edge" : "inside";
    EXPECT_EQ(r.fun, run.fun) << at;
    EXPECT_EQ(r.evaluations, 3000) << at;
    EXPECT_EQ(r.iterations, 217) << at;
    EXPECT_EQ(hash_of(r.x), run.x_hash) << at;
  }
}

// The problems of the format-1 files (tests/data/make_format1.cpp).
genet::Problem two_constraints() {
  genet::Problem p;
  p.lower = {-4, -4, -4, -4};
  p.upper = {4, 4, 4, 4};
  p.constraint_count = 2;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = x[0] + x[1] - 1.0;
    g[1] = 3.0 - x[2] * x[2] - x[3];
    double f = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
      f += (x[i] - 0.5 * static_cast<double>(i)) * (x[i] - 0.5 * static_cast<double>(i));
    return f + std::cos(3.0 * x[0]);
  };
  return p;
}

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

struct Format1Case {
  const char* file;
  genet::Problem (*problem)();
  std::vector<double> x;  // the result of the search never interrupted, as that version printed it
  double fun;
  long long evaluations;
  int iterations;
};

const Format1Case kFormat1Cases[] = {
    // Saved mid-run after restarts, a batch handed out; feasible rows.
    {"format1.ckp", two_constraints,
     {0x1.b38dde16b0d91p-1, 0x1.f7923b18ce1efp-2, 0x1.000448dca6444p+0, 0x1.80be2541bb3c3p+0}, -0x1.b824418af384p-4,
     5113, 300},
    // Saved in the first run, whose rows lead the history from there.
    {"format1_first_run.ckp", two_constraints,
     {0x1.b38dde16b0d91p-1, 0x1.f7923b18ce1efp-2, 0x1.000448dca6444p+0, 0x1.80be2541bb3c3p+0}, -0x1.b824418af384p-4,
     5113, 300},
    // Saved at iteration 2 with infeasible points ranked by their violation.
    {"format1_infeasible.ckp", narrow, {0x1.4312c9906727cp+0, -0x1.6680844dd1746p-1, 0x1.2fde7e7b2f48p-16},
     0x1.0a9dab5429012p+1, 1212, 200},
};

void expect_pinned(const genet::Result& r, const Format1Case& c) {
  EXPECT_EQ(r.status, genet::Status::MaxIterations);
  EXPECT_EQ(bits(r.x), bits(c.x));
  EXPECT_EQ(r.fun, c.fun);
  EXPECT_EQ(r.evaluations, c.evaluations);
  EXPECT_EQ(r.iterations, c.iterations);
  EXPECT_EQ(r.best_history.size(), static_cast<std::size_t>(c.iterations));
}

// A format-1 file loads and goes on to the result its version reached
// without interruption, the result this version reaches from the start too;
// saved again (in format 2) it goes on to the same.
TEST(Pinned, Format1CheckpointsGoOnToTheirResults) {
  for (const Format1Case& c : kFormat1Cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = data_file(c.file);
    ASSERT_EQ(bytes[8], 1);  // the format number
    const genet::Problem p = c.problem();
    std::istringstream in(bytes);
    genet::Search s = genet::Search::load(in, p);
    std::ostringstream again;
    s.save(again);
    while (!s.done()) {
      const std::span<const double> x = s.ask();
      if (x.empty()) break;
      const auto b = static_cast<std::size_t>(s.batch_size()), n = x.size() / b;
      const auto m = static_cast<std::size_t>(p.constraint_count);
      std::vector<double> f(b), g(b * m);
      for (std::size_t k = 0; k < b; ++k)
        f[k] = p.evaluate(x.subspan(k * n, n), std::span<double>(g).subspan(k * m, m));
      s.tell(f, g);
    }
    const genet::Result resumed = s.result();
    expect_pinned(resumed, c);
    EXPECT_EQ(again.str()[8], 2);
    std::istringstream in2(again.str());
    std::istringstream in1(bytes);
    const genet::Result from1 = genet::Search::load(in1, p).result(), from2 = genet::Search::load(in2, p).result();
    EXPECT_EQ(bits(from2.x), bits(from1.x));
    EXPECT_EQ(from2.fun, from1.fun);
    // A fresh search of this version, with the settings that file holds.
    genet::Options o;
    o.strategy = genet::Strategy::Restarts;  // the default of the version that wrote the files
    if (c.problem == two_constraints) {
      o.NPOP = 20, o.NPOP2 = 6, o.MAXITER = 300, o.restart_patience = 20;
      o.generators = GeneratorStart::from_seed(17);
    } else {
      o.NPOP = 12, o.NPOP2 = 6, o.MAXITER = 200, o.rank_infeasible_after = 0;
      o.generators = GeneratorStart::from_seed(5);
    }
    const genet::Result whole = genet::minimize(p, o);
    expect_pinned(whole, c);
    // Every iteration's best value, also those of the iterations that the
    // widened rows led.
    EXPECT_EQ(bits(resumed.best_history), bits(whole.best_history));
    EXPECT_EQ(bits(resumed.fmean_history), bits(whole.fmean_history));
  }
}

// The second file holds what its test is for: rows of infeasible points,
// ranked from 1e100 up, whose objective values format 1 did not keep.
TEST(Pinned, Format1InfeasibleFileHoldsRankedInfeasibleRows) {
  const std::string bytes = data_file("format1_infeasible.ckp");
  const genet::testing_support::CheckpointFields fields(bytes);
  const std::size_t pop = fields["core.POP"], n = 3, width = n + 1 + 1;
  std::uint64_t rows = 0;
  std::memcpy(&rows, bytes.data() + fields["core.POP.rows"], 8);  // little-endian machines only
  int infeasible = 0;
  for (std::size_t k = 0; k < rows; ++k) {
    double key = 0.0;
    std::memcpy(&key, bytes.data() + pop + 8 * (k * width + n), 8);
    infeasible += key >= 1e100;
  }
  EXPECT_GT(infeasible, 0);
}

// A format-1 row of a feasible point ranked from 1e100 up has no exact
// counterpart (this version ranks all such values alike, ahead of the
// infeasible points): such a file is refused, naming the row.
TEST(Pinned, Format1RowsWithoutAnExactWideningAreRefused) {
  std::string bytes = data_file("format1.ckp");
  const genet::testing_support::CheckpointFields fields(bytes);
  const std::size_t n = 4, width = n + 1 + 2;
  const genet::Problem p = two_constraints();
  for (const double key : {1e120, std::numeric_limits<double>::infinity(), 1e300}) {
    SCOPED_TRACE(key);
    std::string crafted = bytes;
    const std::size_t at = fields["core.POP"] + 8 * (3 * width + n);  // row 3's ranking value
    genet::testing_support::put(crafted, at, std::bit_cast<std::uint64_t>(key), 8);
    genet::testing_support::seal(crafted);
    std::istringstream in(crafted);
    try {
      genet::Search::load(in, p);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("written in format 1, cannot be read exactly: row 3 of POP"),
                std::string::npos)
          << e.what();
    }
  }
  // The same row ranked below 1e100 widens: the file loads.
  std::string fine = bytes;
  genet::testing_support::put(fine, fields["core.POP"] + 8 * (3 * width + n), std::bit_cast<std::uint64_t>(1e99), 8);
  genet::testing_support::seal(fine);
  std::istringstream in(fine);
  EXPECT_NO_THROW(genet::Search::load(in, p));
}

// A default run on a problem of integers only, saved by a version that let
// its archive grow to 2.6 times the population (tests/data/README.md): the
// rows past today's cap are dropped, and the run goes on to its budget.
TEST(Pinned, LatticeRunWithAWiderArchiveGoesOn) {
  genet::Problem p;
  p.lower = {12, 12, 12, 12};
  p.upper = {60, 60, 60, 60};
  p.integer = {true, true, true, true};
  p.objective = [](std::span<const double> x) {
    const double d = 1.0 / 6.931 - x[0] * x[1] / (x[2] * x[3]);
    return d * d;
  };
  std::istringstream in(data_file("lattice_archive.ckp"));
  genet::Search s = genet::Search::load(in, p);
  while (!s.done()) {
    const std::span<const double> x = s.ask();
    if (x.empty()) break;
    const auto b = static_cast<std::size_t>(s.batch_size()), n = x.size() / b;
    std::vector<double> f(b);
    for (std::size_t k = 0; k < b; ++k) f[k] = p.objective(x.subspan(k * n, n));
    s.tell(f, {});
  }
  const genet::Result r = s.result();
  EXPECT_EQ(r.status, genet::Status::MaxEvaluations);
  EXPECT_EQ(r.evaluations, 3000);
  EXPECT_EQ(r.x, (std::vector<double>{26, 15, 53, 51}));
  EXPECT_EQ(r.fun, 0x1.95fec7e045a97p-36);
}

}  // namespace
