// Checkpoints: a search saved at any point and loaded again ends exactly as
// the search that never stopped; bad files and other problems are refused.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "genet/genet.hpp"
#include "library_test_support.hpp"

namespace {

namespace fs = std::filesystem;

// A small constrained mixed-integer problem: some candidates are
// infeasible, so the initial population takes several batches.
genet::Problem design_problem() {
  genet::Problem p;
  p.lower = {-4.0, -4.0, 0.0};
  p.upper = {4.0, 4.0, 6.0};
  p.integer = {false, false, true};
  p.constraint_count = 2;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = 9.0 - x[0] * x[0] - x[1] * x[1];
    g[1] = x[0] + x[2] - 1.0;
    return (x[0] - 1.5) * (x[0] - 1.5) + (x[1] + 0.5) * (x[1] + 0.5) + 0.3 * x[2];
  };
  return p;
}

genet::Options small_options() {
  genet::Options o;
  o.strategy = genet::Strategy::Restarts;  // the engine's state in the checkpoints
  o.NPOP = 20;
  o.NPOP2 = 6;
  o.MAXITER = 40;
  o.MAX_TRIES = 1000;
  return o;
}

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

std::string saved(const genet::Search& s) {
  std::ostringstream out;
  s.save(out);
  return out.str();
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

}  // namespace
