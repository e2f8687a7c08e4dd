// Checkpoints: a search saved at any point and loaded again ends exactly as
// the search that never stopped; bad files and other problems are refused.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/search.hpp"
#include "genet/genet.hpp"
#include "library/impl.hpp"
#include "checkpoint_crafted.hpp"
#include "library_test_support.hpp"

namespace {

namespace fs = std::filesystem;

using genet::testing_support::design_problem;
using genet::testing_support::saved;
using genet::testing_support::small_options;
using genet::testing_support::step;

void expect_same(const genet::Result& a, const genet::Result& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.fun), std::bit_cast<std::uint64_t>(b.fun));
  EXPECT_EQ(a.constraints, b.constraints);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.evaluations, b.evaluations);
  EXPECT_EQ(a.outside_box, b.outside_box);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.best_history, b.best_history);
  EXPECT_EQ(a.conv_history, b.conv_history);
  EXPECT_EQ(a.fmean_history, b.fmean_history);
}

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/genet_checkpoint_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Saved after any number of told batches (inside the initial population,
// between iterations, with a batch handed out but not told, after the end),
// loaded and run on: the same result, history and counters.
TEST_F(CheckpointTest, ResumeFromAnyBatchEndsAsTheUninterruptedSearch) {
  const genet::Problem p = design_problem();
  genet::Search whole(p, small_options());
  int batches = 0;
  while (step(whole, p) > 0) ++batches;
  const genet::Result expected = whole.result();
  ASSERT_EQ(expected.iterations, 40);
  ASSERT_GT(batches, 42) << "the initial population needs several batches";

  for (const int told : {0, 1, 2, 3, 10, 25, batches - 1, batches}) {
    for (const bool handed_out : {false, true}) {
      SCOPED_TRACE(testing::Message() << told << " batches told, a batch handed out: " << handed_out);
      genet::Search first(p, small_options());
      for (int k = 0; k < told; ++k) step(first, p);
      if (handed_out) first.ask();
      std::istringstream in(saved(first));
      genet::Search resumed = genet::Search::load(in, p);
      while (step(resumed, p) > 0) {
      }
      expect_same(resumed.result(), expected);
    }
  }
}

// minimize() writes checkpoints as it goes; resume() from the one left by a
// search stopped early (here by its evaluation limit) ends as the search
// that was never stopped, with several threads too.
TEST_F(CheckpointTest, MinimizeStopsWritesAndResumesToTheSameResult) {
  const genet::Problem p = design_problem();
  const genet::Result expected = genet::minimize(p, small_options());
  const std::string path = (dir_ / "search.ckp").string();
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    genet::Options first = small_options();
    first.max_evaluations = 90;
    first.checkpoint = path;
    first.checkpoint_iterations = 5;
    first.threads = threads;
    const genet::Result stopped = genet::minimize(p, first);
    ASSERT_EQ(stopped.status, genet::Status::MaxEvaluations);
    genet::Options run;
    run.threads = threads;
    expect_same(genet::resume(path, p, run), expected);
  }
}

// A process killed while it writes checkpoints leaves one that loads.
TEST_F(CheckpointTest, KillDuringWritesLeavesAUsableCheckpoint) {
  const genet::Problem p = design_problem();
  const std::string path = (dir_ / "search.ckp").string();
  genet::Search s(p, small_options());
  s.save(path);
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) s.save(path);
    }
    ::usleep(2000 + 3000 * round);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_NO_THROW(genet::Search::load(path, p)) << round;
  }
}

TEST_F(CheckpointTest, BadFilesAreRefusedWithTheirCause) {
  const genet::Problem p = design_problem();
  genet::Search s(p, small_options());
  for (int k = 0; k < 5; ++k) step(s, p);
  const std::string good = saved(s);
  std::string newer = good;
  newer[8] = 3;  // the format number follows the magic word
  std::string older = good;
  older[8] = 0;  // no genet wrote format 0
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", "not a genet checkpoint"},
      {"foreign", "x1 = 3.5\nx2 = 4\n", "not a genet checkpoint"},
      {"cut in the header", good.substr(0, 12), "truncated"},
      {"cut in the payload", good.substr(0, good.size() / 2), "truncated"},
      {"cut before the checksum", good.substr(0, good.size() - 2), "truncated"},
      {"bytes after the end", good + "x", "bytes after its end"},
      {"a changed byte", flipped, "corrupted (its checksum does not match)"},
      {"a newer format", newer, "written in format 3"},
      {"an unknown older format", older, "written in format 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes);
    try {
      genet::Search::load(in, p);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The file's name is in the message.
  const std::string path = (dir_ / "cut.ckp").string();
  std::ofstream(path, std::ios::binary) << good.substr(0, 40);
  try {
    genet::Search::load(path, p);
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST_F(CheckpointTest, AnotherProblemIsRefusedNamingWhatDiffers) {
  const genet::Problem p = design_problem();
  const std::string bytes = saved(genet::Search(p, small_options()));
  struct Case {
    const char* name;
    void (*change)(genet::Problem&);
    const char* message;
  };
  const Case cases[] = {
      {"a bound", [](genet::Problem& q) { q.upper[1] = 5.0; }, "Problem::upper[1] = 5, the saved search has 4"},
      {"an integer variable", [](genet::Problem& q) { q.integer[0] = true; }, "Problem::integer[0] = true"},
      {"the constraints", [](genet::Problem& q) { q.constraint_count = 3; }, "Problem::constraint_count = 3"},
      {"the variables",
       [](genet::Problem& q) {
         q.lower.push_back(0.0);
         q.upper.push_back(1.0);
         q.integer.push_back(false);
       },
       "Problem::lower.size() = 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    genet::Problem other = p;
    c.change(other);
    std::istringstream in(bytes);
    try {
      genet::Search::load(in, other);
      ADD_FAILURE() << "loaded";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// ------------------------------------------------------------ crafted files

using genet::testing_support::CheckpointFields;
using genet::testing_support::crafted;
using genet::testing_support::field_value;

// A checkpoint whose checksum matches but whose counts contradict the
// bytes, the limits of its settings or each other is refused before any of
// them is used: nothing is allocated for a count the file cannot back, no
// table is indexed beyond its rows, no counter passes its limit.
TEST_F(CheckpointTest, CraftedCountsAreRefusedBeforeUse) {
  const genet::testing_support::Bases b = genet::testing_support::bases();
  ASSERT_EQ(field_value(b.initial, "core.phase", 1), 1u);
  ASSERT_EQ(field_value(b.breeding, "core.phase", 1), 2u);
  ASSERT_EQ(field_value(b.done, "core.phase", 1), 3u);
  ASSERT_EQ(field_value(b.restarted, "kept.found", 1), 1u);
  ASSERT_LT(field_value(b.initial, "core.NGEN") + 1, field_value(b.initial, "core.S.NPOP"));
  for (const auto& c : genet::testing_support::crafted_cases()) {
    SCOPED_TRACE(c.name);
    std::istringstream in(crafted(b.*c.base, c.edits));
    try {
      genet::Search::load(in);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// What is not a regular file is refused at once with its name and kind: a
// FIFO without a writer (which would hold the open), a device that never
// ends, a directory.
TEST_F(CheckpointTest, NonRegularFilesAreRefusedNamingTheFile) {
  const genet::Problem p = design_problem();
  const std::string fifo = (dir_ / "fifo.ckp").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = (dir_ / "dir.ckp").string();
  fs::create_directory(directory);
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {{fifo, "a FIFO"}, {"/dev/zero", "a character device"}, {directory, "a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      genet::Search::load(c.path, p);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + c.path + "\": " + c.kind + ", not a regular file"),
                std::string::npos)
          << e.what();
    }
    EXPECT_THROW(genet::resume(c.path, p), std::runtime_error);
  }
}

// The layout of docs/checkpoint.md, field by field, ends at the checksum;
// the search's part, with no batch handed out, takes exactly the bytes the
// loader asks for before it makes the search.
TEST_F(CheckpointTest, TheFileIsLaidOutAsDocumented) {
  const genet::Problem p = design_problem();
  const genet::Options restarting = genet::testing_support::restarting_options();
  genet::Search s(p, restarting);
  std::vector<std::string> files{saved(s)};
  while (step(s, p) > 0) {
    files.push_back(saved(s));
    s.ask();
    files.push_back(saved(s));
  }
  ASSERT_GT(s.result().restarts, 1);
  int whole = 0;
  for (const std::string& file : files) {
    const CheckpointFields fields(file);  // throws unless the walk ends at the checksum
    if (field_value(file, "core.batch_out", 1) == 1 || field_value(file, "restarts") != 0) continue;
    ++whole;
    const auto setup = genet::setup_of(p, restarting);
    EXPECT_EQ(fields.end() - fields["core.phase"], genet::core::Search::least_state_size(setup));
  }
  EXPECT_GT(whole, 1);
}

// A search whose counter of runs cannot grow any more goes on with the run
// that stands: no restart, no overflow, to its last iteration.
TEST_F(CheckpointTest, ARestartCounterAtItsLimitGoesOnWithoutRestarting) {
  const genet::Problem p = design_problem();
  genet::Options o = small_options();
  o.restart_patience = 1;
  o.restart_growth = 1.0;  // the runs' tables are all alike
  genet::Search s(p, o);
  while (s.iterations() < 5) step(s, p);
  std::istringstream in(crafted(saved(s), {{"restarts", INT_MAX}}));
  genet::Search resumed = genet::Search::load(in, p);
  while (step(resumed, p) > 0) {
  }
  const genet::Result r = resumed.result();
  EXPECT_EQ(r.restarts, INT_MAX);
  EXPECT_EQ(r.status, genet::Status::MaxIterations);
  EXPECT_EQ(r.iterations, o.MAXITER);
  genet::Search whole(p, o);
  while (step(whole, p) > 0) {
  }
  EXPECT_GT(whole.result().restarts, 3) << "the search restarts often when it may";
}

// A run that starts from a kept point outside the box (a state no search
// reaches by itself: here the saved box is moved off the integers) hands out
// no point, nor do its random candidates; the search begins one more run and
// then ends, instead of beginning runs without end within one ask().
TEST_F(CheckpointTest, ASearchWhoseRunsCannotHandOutAPointIsRefused) {
  genet::Problem p;
  p.lower = {0.0};
  p.upper = {3.0};
  p.integer = {true};
  p.evaluate = [](std::span<const double> x, std::span<double>) { return x[0] * x[0]; };
  genet::Options o;
  o.strategy = genet::Strategy::Restarts;  // the runs of the engine
  o.NPOP = 4;
  o.NPOP2 = 2;
  o.MAX_TRIES = 20;
  o.restart_patience = 1;
  o.restart_from_best = true;
  genet::Search s(p, o);
  while (s.result().restarts == 0) step(s, p);
  std::istringstream in(
      crafted(saved(s), {{"lower", std::bit_cast<std::uint64_t>(0.2)}, {"upper", std::bit_cast<std::uint64_t>(0.8)}}));
  // An integer box that holds no whole number: every candidate would leave
  // it, and the runs would restart without handing out a point.
  try {
    genet::Search::load(in);
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("holds no whole number"), std::string::npos) << e.what();
  }
}

// The iteration of entry k of a history of `iterations` iterations, as
// Result's comment gives it.
long long iteration_of(std::size_t k, long long iterations) {
  const long long L = genet::kFullHistory;
  if (iterations <= 2 * L || k < static_cast<std::size_t>(L)) return static_cast<long long>(k) + 1;
  long long s = 1;
  while ((iterations - L) / s > L) s *= 2;
  return L + (static_cast<long long>(k) - L + 1) * s;
}

// The history holds every iteration up to 2 kFullHistory, then thins by the
// documented rule; the entries it keeps are those of the iterations it
// names, and a search saved before or after a thinning and resumed holds the
// same history as the one never stopped. A checkpoint that holds every
// iteration (as written before the bound) loads to the same thinned search.
TEST_F(CheckpointTest, TheHistoryIsBoundedAndResumesExactly) {
  genet::Problem p;
  p.lower = {-1.0};
  p.upper = {1.0};
  p.evaluate = [](std::span<const double> x, std::span<double>) { return x[0] * x[0]; };
  genet::Options o;
  o.NPOP = 4;
  o.NPOP2 = 2;
  o.strategy = genet::Strategy::SingleRun;
  o.MAXITER = 3 * genet::kFullHistory + 1234;  // the thinned part's stride doubles twice
  struct Entry {
    double best, conv, fmean;
  };
  std::vector<Entry> every;
  genet::Options recording = o;
  recording.progress = [&every](const genet::Progress& g) {
    every.push_back({g.best, g.CONV, g.FMEAN});
    return false;
  };
  genet::Search whole(p, recording);
  std::vector<std::string> checkpoints;
  for (const int at : {100000, 140000}) {
    while (whole.iterations() < at) step(whole, p);
    checkpoints.push_back(saved(whole));
  }
  while (step(whole, p) > 0) {
  }
  const genet::Result expected = whole.result();
  ASSERT_EQ(expected.iterations, o.MAXITER);
  ASSERT_EQ(every.size(), static_cast<std::size_t>(o.MAXITER));
  EXPECT_EQ(expected.best_history.size(), std::size_t{genet::kFullHistory} + 101234 / 4);
  for (std::size_t k = 0; k < expected.best_history.size(); ++k) {
    const Entry& e = every[static_cast<std::size_t>(iteration_of(k, o.MAXITER) - 1)];
    ASSERT_EQ(expected.best_history[k], e.best) << k;
    ASSERT_EQ(expected.conv_history[k], e.conv) << k;
    ASSERT_EQ(expected.fmean_history[k], e.fmean) << k;
  }

  for (const std::string& checkpoint : checkpoints) {
    std::istringstream in(checkpoint);
    genet::Search resumed = genet::Search::load(in, p);
    while (step(resumed, p) > 0) {
    }
    expect_same(resumed.result(), expected);
  }

  // The checkpoint at 140 000 iterations with every iteration in its history.
  const std::string& thinned = checkpoints.back();
  const CheckpointFields fields(thinned);
  std::string full = thinned.substr(0, fields["history.size"]);
  const std::size_t n = 140000;
  genet::testing_support::put(full.append(8, '\0'), fields["history.size"], n, 8);
  for (const auto part : {&Entry::best, &Entry::conv, &Entry::fmean})
    for (std::size_t i = 0; i < n; ++i) {
      std::string bytes(8, '\0');
      genet::testing_support::put(bytes, 0, std::bit_cast<std::uint64_t>(every[i].*part), 8);
      full += bytes;
    }
  full += thinned.substr(fields["restarts"]);
  genet::testing_support::seal(full);
  std::istringstream in(full);
  EXPECT_EQ(saved(genet::Search::load(in, p)), thinned);
}

}  // namespace
