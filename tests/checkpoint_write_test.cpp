// Writing checkpoints: the path checked before the search, no result lost to
// a failed write, a checkpoint when the problem throws, temporary files that
// do not stay, the umask, long names, one run per path.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "genet/genet.hpp"
#include "library/checkpoint_file.hpp"

namespace {

namespace fs = std::filesystem;

// A constrained mixed-integer problem whose routine counts its calls.
struct Counted {
  genet::Problem problem;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  Counted() {
    problem.lower = {-4.0, -4.0, 0.0};
    problem.upper = {4.0, 4.0, 6.0};
    problem.integer = {false, false, true};
    problem.constraint_count = 1;
    problem.evaluate = [calls = calls](std::span<const double> x, std::span<double> g) {
      ++*calls;
      g[0] = 9.0 - x[0] * x[0] - x[1] * x[1];
      return (x[0] - 1.5) * (x[0] - 1.5) + (x[1] + 0.5) * (x[1] + 0.5) + 0.3 * x[2];
    };
  }
};

genet::Options small_options() {
  genet::Options o;
  o.strategy = genet::Strategy::Restarts;  // the writes follow the engine's iterations
  o.NPOP = 20;
  o.NPOP2 = 6;
  o.MAXITER = 40;
  o.MAX_TRIES = 1000;
  return o;
}

// The same search: point, value, counters and histories.
void expect_same(const genet::Result& a, const genet::Result& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.fun, b.fun);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.evaluations, b.evaluations);
  EXPECT_EQ(a.best_history, b.best_history);
  EXPECT_EQ(a.conv_history, b.conv_history);
  EXPECT_EQ(a.fmean_history, b.fmean_history);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CheckpointWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/genet_checkpoint_write_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// A path that cannot take a checkpoint is refused before anything is
// evaluated, by minimize() and by resume(), naming the path and the cause.
TEST_F(CheckpointWriteTest, ThePathIsCheckedBeforeTheFirstEvaluation) {
  Counted c;
  const std::string good = (dir_ / "good.ckp").string();
  genet::Search(c.problem, small_options()).save(good);
  fs::create_directory(dir_ / "a directory");
  std::ofstream(dir_ / "a file") << "x";
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "read-only");
  fs::permissions(dir_ / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* name;
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {"a missing directory", dir_ / "missing" / "s.ckp", "its directory \"" + (dir_ / "missing").string() + "\" does not exist"},
      {"a file for a directory", dir_ / "a file" / "s.ckp", "is not a directory"},
      {"a directory at the path", dir_ / "a directory", "a directory stands there"},
      {"a name ending in a slash", dir_ / "", "names a directory, not a file in it"},
      {"a FIFO at the path", dir_ / "fifo", "is not a regular file"},
      {"a read-only directory", dir_ / "read-only" / "s.ckp", "cannot write in its directory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (::geteuid() == 0 && std::string(k.name) == "a read-only directory") continue;  // root writes anyway
    genet::Options o = small_options();
    o.checkpoint = k.path.string();
    o.checkpoint_iterations = 5;
    for (const bool resuming : {false, true}) {
      try {
        resuming ? genet::resume(good, c.problem, o) : genet::minimize(c.problem, o);
        ADD_FAILURE() << "ran";
      } catch (const std::invalid_argument& e) {
        EXPECT_TRUE(contains(e.what(), "Options::checkpoint = \"" + k.path.string() + "\": ")) << e.what();
        EXPECT_TRUE(contains(e.what(), k.message)) << e.what();
      }
      EXPECT_EQ(*c.calls, 0);
    }
  }
}

// A write that fails costs nothing: the search runs on as it would have, the
// result comes back, and its status and message report the failure. The
// checkpoint's directory vanishes while the search runs (and comes back),
// as an unmounted or removed directory would; the progress callback takes
// it away and puts it back.
TEST_F(CheckpointWriteTest, AFailedWriteReturnsTheResult) {
  Counted c;
  const fs::path run = dir_ / "run";
  const std::string path = (run / "s.ckp").string();
  struct Case {
    const char* name;
    int block_at, unblock_at;  // iterations (-1: never)
    long long max_evaluations;
    const char* stopped;   // why the search stopped, and the failed writes
    const char* outcome;   // whether the file holds the end
  };
  // Writes after iterations 5, 10, ..., 35 and at the end: 8.
  const Case cases[] = {
      {"every write fails", 1, -1, 0, "MAXITER iterations done; but all 8 checkpoint writes failed",
       "the file does not hold the search as it ended"},
      {"the last write fails", 38, -1, 0, "MAXITER iterations done; but 1 of 8 checkpoint writes failed",
       "the file does not hold the search as it ended"},
      {"periodic writes fail", 7, 22, 0, "MAXITER iterations done; but 3 of 8 checkpoint writes failed",
       "the last write succeeded: the file holds the search as it ended"},
      {"stopped by a limit", 1, -1, 200, "the evaluation limit was reached; but all 6 checkpoint writes failed",
       "the file does not hold the search as it ended"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::create_directory(run);
    genet::Options o = small_options();
    o.max_evaluations = k.max_evaluations;
    const genet::Result expected = genet::minimize(c.problem, o);
    o.checkpoint = path;
    o.checkpoint_iterations = 5;
    o.progress = [&](const genet::Progress& p) {
      if (p.iteration == k.block_at) fs::remove_all(run);
      if (p.iteration == k.unblock_at) fs::create_directory(run);
      return false;
    };
    genet::Result r;
    ASSERT_NO_THROW(r = genet::minimize(c.problem, o));
    expect_same(r, expected);
    EXPECT_EQ(r.status, genet::Status::CheckpointFailed);
    EXPECT_TRUE(contains(r.message, k.stopped)) << r.message;
    EXPECT_TRUE(contains(r.message, "the first: checkpoint \"" + path + "\": cannot create")) << r.message;
    EXPECT_TRUE(contains(r.message, "No such file or directory")) << r.message;
    EXPECT_TRUE(contains(r.message, k.outcome)) << r.message;
    if (k.unblock_at > 0) {
      o.progress = nullptr;
      expect_same(genet::resume(path, c.problem, o), expected);
    }
  }
}

struct ProblemFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The problem's routine throws: the checkpoint is written with the batch in
// flight, the exception reaches the caller unchanged, and resuming evaluates
// that batch again and ends as the search that never failed.
TEST_F(CheckpointWriteTest, AnExceptionOfTheProblemWritesTheCheckpoint) {
  Counted c;
  const genet::Result expected = genet::minimize(c.problem, small_options());
  const std::string path = (dir_ / "s.ckp").string();
  for (const int threads : {1, 3}) {
    for (const int failing_call : {1, 30, 150}) {  // the first batch, the initial population, the iterations
      SCOPED_TRACE(testing::Message() << threads << " threads, call " << failing_call);
      fs::remove(path);
      genet::Problem failing = c.problem;
      auto calls = std::make_shared<std::atomic<int>>(0);
      failing.evaluate = [&c, calls, failing_call](std::span<const double> x, std::span<double> g) {
        if (++*calls == failing_call) throw ProblemFailure("no value at this point");
        return c.problem.evaluate(x, g);
      };
      genet::Options o = small_options();
      o.threads = threads;
      o.checkpoint = path;
      o.checkpoint_iterations = 1000;  // no periodic write: only the one at the exception
      try {
        genet::minimize(failing, o);
        ADD_FAILURE() << "no exception";
      } catch (const ProblemFailure& e) {
        EXPECT_STREQ(e.what(), "no value at this point");
      }
      ASSERT_TRUE(fs::exists(path));
      expect_same(genet::resume(path, c.problem, o), expected);
    }
  }
}

// A write killed at any moment leaves the previous checkpoint whole and a
// temporary file that the next write takes over: no file stays behind.
TEST_F(CheckpointWriteTest, KilledWritesLeaveNoFilesBehind) {
  Counted c;
  const std::string path = (dir_ / "s.ckp").string();
  genet::Search s(c.problem, small_options());
  s.save(path);
  for (int round = 0; round < 8; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      for (;;) s.save(path);
    ::usleep(2000 + 1500 * round);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_NO_THROW(genet::Search::load(path, c.problem)) << round;
  }
  s.save(path);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"s.ckp"});
}

// Files get mode 0666 less the umask, as any file a program makes, whether
// new or replacing one.
TEST_F(CheckpointWriteTest, FilesTakeTheModeOfTheUmask) {
  Counted c;
  const genet::Search s(c.problem, small_options());
  const std::string path = (dir_ / "s.ckp").string();
  const mode_t before = ::umask(0);
  for (const mode_t mask : {022, 077, 0, 002}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    fs::remove(path);
    for (int write = 0; write < 2; ++write) {
      s.save(path);
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
  }
  ::umask(before);
}

// Names up to the longest a directory holds: the files beside a checkpoint
// get names of their own that fit.
TEST_F(CheckpointWriteTest, LongNamesWork) {
  Counted c;
  std::string accented;
  while (accented.size() < 254) accented += "\xC3\xA9";  // é, two bytes
  for (const std::string& name : {std::string(250, 'c'), std::string(255, 'c'), accented + "x"}) {
    SCOPED_TRACE(name.size());
    const std::string path = (dir_ / name).string();
    genet::Options o = small_options();
    o.checkpoint = path;
    o.checkpoint_iterations = 10;
    const genet::Result r = genet::minimize(c.problem, o);
    EXPECT_EQ(r.status, genet::Status::MaxIterations) << r.message;
    expect_same(genet::resume(path, c.problem), r);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{name});
    fs::remove(path);
  }
}

// The name of a file beside a checkpoint: the checkpoint's name and the
// suffix, or where that is too long, a cut name (at a whole character) with
// a hash of the whole name.
TEST(CheckpointBeside, NamesFitAndDiffer) {
  const std::string suffix(genet::kTempSuffix);
  EXPECT_EQ(genet::beside("/tmp/s.ckp", suffix), "/tmp/s.ckp" + suffix);
  EXPECT_EQ(genet::beside("s.ckp", suffix), "s.ckp" + suffix);
  const std::string a = "/tmp/" + std::string(250, 'a') + "1", b = "/tmp/" + std::string(250, 'a') + "2";
  const std::string ta = genet::beside(a, suffix), tb = genet::beside(b, suffix);
  EXPECT_EQ(ta.size(), 5 + 255u);
  EXPECT_TRUE(ta.starts_with("/tmp/aaaa") && ta.ends_with(suffix)) << ta;
  EXPECT_NE(ta, tb);
  EXPECT_EQ(ta, genet::beside(a, suffix));
  std::string accented = "/tmp/";
  for (int k = 0; k < 127; ++k) accented += "\xC3\xA9";
  const std::string cut = genet::beside(accented, suffix);
  EXPECT_LE(cut.size() - 5, 255u);
  const std::size_t tilde = cut.find('~');
  ASSERT_NE(tilde, std::string::npos);
  EXPECT_EQ((tilde - 5) % 2, 0u) << "cut inside a character";
}

// One run per checkpoint path: a second minimize() or resume() on it is
// refused at once, before it evaluates anything, while the first runs;
// another path in the same directory is free; Search::save(path) takes no
// lock. When the run ends, the lock goes and its file with it.
TEST_F(CheckpointWriteTest, ASecondRunOnTheSamePathIsRefused) {
  Counted c;
  const std::string path = (dir_ / "s.ckp").string(), other = (dir_ / "other.ckp").string();
  genet::Search(c.problem, small_options()).save(path);
  genet::Options o = small_options();
  o.checkpoint = path;
  int inner_runs = 0;
  o.progress = [&](const genet::Progress& p) {
    if (p.iteration != 3) return false;
    const int before = *c.calls;
    genet::Options second = small_options();
    second.checkpoint = path;
    for (const bool resuming : {false, true}) {
      try {
        resuming ? genet::resume(path, c.problem, second) : genet::minimize(c.problem, second);
        ADD_FAILURE() << "a second run on the path";
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(contains(e.what(), "checkpoint \"" + path + "\": another run is writing it")) << e.what();
      }
    }
    EXPECT_EQ(*c.calls, before);
    second.checkpoint = other;
    EXPECT_EQ(genet::minimize(c.problem, second).status, genet::Status::MaxIterations);
    EXPECT_NO_THROW(genet::Search(c.problem, small_options()).save(path));
    ++inner_runs;
    return false;
  };
  EXPECT_EQ(genet::minimize(c.problem, o).status, genet::Status::MaxIterations);
  EXPECT_EQ(inner_runs, 1);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"other.ckp", "s.ckp"}));
  o.progress = nullptr;
  EXPECT_EQ(genet::resume(path, c.problem, o).status, genet::Status::MaxIterations);
}

}  // namespace
