// The report files of a run: which files each edition creates under which
// name, how their lines end, that a later run replaces them, and what
// happens when a report or exchange file cannot be created or written.
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/engine.hpp"
#include "console/exchange.hpp"
#include "console/program.hpp"
#include "engine_test_support.hpp"

namespace genet {
namespace {

using namespace testing_support;

// A configuration and the report files it must leave.
struct FilesCase {
  const char* name;
  Edition edition;
  int FL_FILES, FL_INTER, FL_ITER, FINAL_20;
  std::vector<std::string> files;
};

class ReportFilesTest : public EngineTest {
 protected:
  // Runs `body` with standard error going to a file; returns what it wrote.
  std::string capture_stderr(const std::function<void()>& body) {
    const std::string path = (base_ / "stderr.txt").string();
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    body();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return read_file(path);
  }

  void expect_files(const std::vector<FilesCase>& cases);
  void expect_entry_matches_engine(const Engine::Config& config);

  // An empty run directory, a problem that has not been called, and the
  // block on the unit box, for the next run of a test.
  void start_afresh() {
    for (const auto& e : fs::directory_iterator(run_dir())) fs::remove_all(e.path());
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(0.0, 1.0);
  }

  // Makes the working directory one that no longer exists.
  void enter_removed_directory() {
    const fs::path gone = base_ / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
  }
};

void ReportFilesTest::expect_files(const std::vector<FilesCase>& cases) {
  for (const FilesCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(run_dir())) fs::remove_all(e.path());
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(0.0, 1.0);
    block_.FINAL_20 = c.FINAL_20;
    Engine::Config config = c.edition == Edition::Continuous ? continuous_config()
                            : c.edition == Edition::Mixed    ? mixed_config(Revision::G1_1)
                                                             : bilingual_config();
    config.FL_FILES = c.FL_FILES;
    config.settings.FL_INTER = c.FL_INTER;
    config.settings.FL_ITER = c.FL_ITER;
    config.settings.MAXITER = 2;
    run(config, 2);
    std::vector<std::string> expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
    if (c.edition == Edition::Continuous && c.FL_INTER == 1) {
      EXPECT_EQ(file(kFile20), "") << "nothing goes to file 20 without its switches";
    }
  }
}

TEST_F(ReportFilesTest, ContinuousEditionCreatesItsFilesUnderTheirNames) {
  expect_files({
      {"as shipped", Edition::Continuous, 1, 0, 0, 0, {kFile17, kFile21}},
      {"intermediate arrays", Edition::Continuous, 1, 1, 0, 0, {kFile17, kFile18, kFile19, kFile20, kFile21}},
      {"iteration blocks only", Edition::Continuous, 1, 0, 1, 0, {kFile17, kFile20, kFile21}},
      {"counters to file 20", Edition::Continuous, 1, 0, 0, 1, {kFile17, kFile20, kFile21}},
      {"not opened at start-up", Edition::Continuous, 0, 0, 0, 0, {kFile17, kFile21}},
  });
}

TEST_F(ReportFilesTest, MixedAndBilingualEditionsCreateTheirFilesUnderTheirNames) {
  expect_files({
      {"mixed as shipped", Edition::Mixed, 1, 0, 0, 0, {kFile17, kFile21}},
      {"mixed, intermediate arrays", Edition::Mixed, 1, 1, 0, 0, {kFile17, kFile18, kFile19, kFile21}},
      {"mixed, iteration blocks", Edition::Mixed, 1, 0, 1, 0, {kFile17, kFile20, kFile21}},
      {"bilingual as shipped", Edition::Bilingual, 1, 0, 0, 0, {kResult, kSelection}},
      {"bilingual, all files", Edition::Bilingual, 1, 1, 1, 0, {kResult, kSelection, kFile18, kFile19, kFile20}},
  });
}

// An entry runs its edition with the settings given, whatever NCON2 is:
// the same bytes as the engine run with the same configuration.
void ReportFilesTest::expect_entry_matches_engine(const Engine::Config& config) {
  auto fresh = [&] {
    for (const auto& e : fs::directory_iterator(run_dir())) fs::remove_all(e.path());
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(-2.0, 2.0);
  };
  fresh();
  const std::string engine_console = run(config, 2);
  const auto engine_files = snapshot();

  fresh();
  make_engine(config);  // a console and keys for the session
  int NVAR = 2, NCON = 0, NCON2 = 999, MINIMIZE = 1;
  double PERC_LIMIT = 1.0;
  const ProblemRoutines problem = TestProblem::problem();
  if (config.edition == Edition::Continuous) {
    ContinuousSettings s;
    static_cast<SearchSettings&>(s) = config.settings;
    s.FL_FILES = config.FL_FILES;
    GENET_ALGOR(s, block_, problem, *session_, NVAR, NCON, NCON2, MINIMIZE, PERC_LIMIT, XREL_, GCON_);
  } else if (config.edition == Edition::Mixed) {
    const MixedSettings s = config.settings;
    GENET_ALGOR(s, block_, problem, *session_, NVAR, NCON, NCON2, MINIMIZE, PERC_LIMIT, XREL_, GCON_);
  } else {
    GENET_ALGOR(config.settings, block_, problem, *session_, NVAR, NCON, NCON2, MINIMIZE, PERC_LIMIT,
                XREL_, GCON_);
  }
  EXPECT_EQ(console(), engine_console);
  EXPECT_EQ(snapshot(), engine_files);
}

TEST_F(ReportFilesTest, ContinuousEntryPassesItsFileSwitch) {
  Engine::Config config = continuous_config();
  config.FL_FILES = 0;  // with FL_INTER 1: file 20 is never created
  config.settings.FL_INTER = 1;
  expect_entry_matches_engine(config);
}

TEST_F(ReportFilesTest, MixedEntryPassesItsRevisionAndPeriods) {
  Engine::Config config = mixed_config(Revision::G1_1_2);
  config.settings.NPRN_CON = 2;
  config.settings.NPRN_FILE = 3;
  config.settings.MAXITER = 7;
  expect_entry_matches_engine(config);
}

TEST_F(ReportFilesTest, BilingualEntryPassesItsStartPoint) {
  Engine::Config config = bilingual_config();
  config.settings.FL_START = 1;
  expect_entry_matches_engine(config);
}

TEST_F(ReportFilesTest, LinesEndWithALineFeedAndHoldAtMostEightyCharacters) {
  struct Case {
    Edition edition;
  };
  for (const Case c : {Case{Edition::Continuous}, Case{Edition::Mixed}, Case{Edition::Bilingual}}) {
    SCOPED_TRACE(static_cast<int>(c.edition));
    for (const auto& e : fs::directory_iterator(run_dir())) fs::remove_all(e.path());
    TestProblem::reset();
    TestProblem::constraints = [](const double* x, double* g, int, int) {
      g[0] = 0.9 - x[0];
      g[1] = 1.0;
    };
    TestProblem::objective = [](const double* x, int) { return x[0] * x[1]; };
    block_ = ProblemBlock{};
    block_.set_box(0.0, 1.0);
    Engine::Config config = c.edition == Edition::Continuous ? continuous_config()
                            : c.edition == Edition::Mixed    ? mixed_config(Revision::G1_1_2)
                                                             : bilingual_config();
    config.settings.FL_INTER = 1;
    config.settings.FL_ITER = 1;
    config.settings.FL_REAL = 0;  // long records of relative coordinates
    config.settings.GROUP_SIZE = 2;
    run(config, 7, 2);
    for (const auto& [name, bytes] : snapshot()) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes.back(), '\n');
      EXPECT_EQ(bytes.find('\r'), std::string::npos);
      for (const std::string& line : lines_of(bytes)) EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

TEST_F(ReportFilesTest, ALaterRunReplacesTheContentsOfTheFiles) {
  Engine::Config config = continuous_config();
  config.settings.FL_INTER = 1;
  run(config, 2);
  const auto first = snapshot();
  for (const auto& [name, bytes] : first) write_file(run_dir() / name, std::string(100000, 'x'));

  TestProblem::reset();
  block_ = ProblemBlock{};
  block_.set_box(0.0, 1.0);
  run(config, 2);
  EXPECT_EQ(snapshot(), first);
}

TEST_F(ReportFilesTest, AFileThatCannotBeCreatedThrowsNamingTheFileAndTheCause) {
  struct Case {
    const char* name;
    Engine::Config config;
    const char* file;
  };
  const Case cases[] = {{"continuous", continuous_config(), kFile17},
                        {"bilingual", bilingual_config(), kSelection}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enter_removed_directory();
    try {
      run(c.config, 2);
      ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
      EXPECT_EQ(e.file(), c.file);
      const std::string message = e.what();
      EXPECT_NE(message.find(c.file), std::string::npos) << message;
      EXPECT_NE(message.find(std::strerror(ENOENT)), std::string::npos) << message;
    }
    EXPECT_TRUE(TestProblem::h_calls.empty()) << "the search does not start";
  }
}

TEST_F(ReportFilesTest, AFailedWriteThrowsAndKeepsWhatWasWrittenBefore) {
  Engine::Config config = continuous_config();
  run(config, 2);
  const std::string file17 = file(kFile17);
  for (const auto& e : fs::directory_iterator(run_dir())) fs::remove_all(e.path());

  fs::create_symlink("/dev/full", run_dir() / kFile21);
  TestProblem::reset();
  block_ = ProblemBlock{};
  block_.set_box(0.0, 1.0);
  try {
    run(config, 2);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.file(), kFile21);
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
  }
  EXPECT_EQ(file(kFile17), file17);
}

TEST_F(ReportFilesTest, ProgramFrameReportsAFileErrorOnStandardErrorAndReturnsOne) {
  struct Case {
    const char* name;
    bool remove_directory;
    int TASK_IN;
    int status;
    const char* named;  // what the message must name
  };
  const Case cases[] = {
      {"report file", true, 1, 1, kFile17},
      {"missing task exchange file", false, 2, 1, kTaskFile},
      {"completed run", false, 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::current_path(run_dir());
    for (const auto& e : fs::directory_iterator(run_dir())) fs::remove_all(e.path());
    if (c.remove_directory) enter_removed_directory();
    Engine::Config config = mixed_config(Revision::G1_1);
    config.settings.TASK_IN = c.TASK_IN;
    int status = -1;
    const std::string err = capture_stderr([&] {
      status = run_program("genet_test_program", [&](Session&) { run(config, 2); });
    });
    EXPECT_EQ(status, c.status);
    if (c.named == nullptr) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_TRUE(starts_with(err, "genet_test_program: ")) << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_NE(err.find(std::strerror(ENOENT)), std::string::npos) << err;
    EXPECT_EQ(lines_of(err).size(), 1u) << err;
    EXPECT_EQ(err.back(), '\n');
  }
}

TEST_F(ReportFilesTest, ExchangeFileThatCannotBeReplacedFailsAfterTheWholeReport) {
  Engine::Config config = mixed_config(Revision::G1_1_2);
  config.settings.FL_GRID = 1;
  config.settings.NGRID = 10;
  run(config, 2);
  const std::string file21 = file(kFile21);
  for (const auto& e : fs::directory_iterator(run_dir())) fs::remove_all(e.path());

  fs::create_directory(run_dir() / kTaskFile);  // a directory stands in its way
  TestProblem::reset();
  block_ = ProblemBlock{};
  block_.set_box(0.0, 1.0);
  EXPECT_THROW(run(config, 2), TaskFileError);
  EXPECT_EQ(file(kFile21), file21);
  EXPECT_EQ(listing(), (std::vector<std::string>{kTaskFile, kFile17, kFile21}));
}

// The last line of file 21 after a complete run: the final report's last
// record, the calls of the constraints (its text is the part before the
// number).
std::string last_line(const std::string& text) {
  const auto lines = lines_of(text);
  return lines.empty() ? std::string() : lines.back();
}

// A console that goes away (its reader gone, a full disk, a terminal hung
// up) stops the search as a stop key does: the final report is complete in
// the report files, the status is 1 and standard error says what failed.
TEST_F(ReportFilesTest, AFailedConsoleStopsTheRunAndTheFilesAreComplete) {
  Engine::Config config = continuous_config();
  run(config, 2);
  const std::string final_line = last_line(file(kFile21));
  const std::string final_text = final_line.substr(0, final_line.find_last_not_of("0123456789 ") + 1);
  ASSERT_FALSE(final_text.empty());

  struct Case {
    const char* name;
    int err;
    std::function<int()> open_console;  // a descriptor whose writes fail
  };
  const Case cases[] = {
      {"reader gone", EPIPE,
       [] {
         int ends[2];
         if (::pipe(ends) != 0) return -1;
         ::close(ends[0]);
         return ends[1];
       }},
      {"full disk", ENOSPC, [] { return ::open("/dev/full", O_WRONLY); }},
      {"terminal hung up", EIO,
       [] {
         const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
         if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
         const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
         ::close(master);
         return slave;
       }},
  };
  config.settings.MAXITER = 100000000;  // only the failure can end it in time
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    problem_ = TestProblem::problem();
    const int console = c.open_console();
    ASSERT_GE(console, 0);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(console, 1);
    ::close(console);
    int status = -1;
    const std::string err = capture_stderr([&] {
      status = run_program("genet_test_program", [&](Session& session) {
        Engine engine(config, block_, problem_, session);
        engine.run(2, 0, 1, 1.0, XREL_, GCON_);
      });
    });
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, std::string("genet_test_program: cannot write \"standard output\": ") +
                       std::strerror(c.err) + "; the search stopped there and its report files are complete\n");
    EXPECT_TRUE(starts_with(last_line(file(kFile21)), final_text)) << last_line(file(kFile21));
  }
}

// A second run in a directory that a run holds refuses before it touches any
// file; the first run's files stay as they are.
TEST_F(ReportFilesTest, ASecondRunInTheSameDirectoryIsRefused) {
  write_file(run_dir() / kFile17, "the first run's records\n");
  const int held = ::open(run_dir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);  // as the first run holds it
  bool searched = false;
  int status = -1;
  const std::string err = capture_stderr([&] {
    status = run_program("genet_test_program", [&](Session&) { searched = true; });
  });
  ::close(held);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(searched);
  EXPECT_EQ(err, "genet_test_program: another run is using this directory (its report files); "
                 "wait for it to end or start this one in another directory\n");
  EXPECT_EQ(listing(), std::vector<std::string>{kFile17});
  EXPECT_EQ(file(kFile17), "the first run's records\n");

  // Once the first run has ended the directory is free again.
  status = run_program("genet_test_program", [&](Session&) { searched = true; });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(searched);
}

// Every report file is known to open before any of them is emptied: a
// start-up that fails on one leaves the previous run's files whole.
TEST_F(ReportFilesTest, AFailedStartUpLeavesThePreviousFilesWhole) {
  struct Case {
    const char* name;
    int FL_INTER;
    const char* blocked;  // a directory stands where this file belongs
  };
  const Case cases[] = {{"file 21", 0, kFile21}, {"file 19", 1, kFile19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    write_file(run_dir() / kFile17, "the previous run's records\n");
    fs::create_directory(run_dir() / c.blocked);
    Engine::Config config = continuous_config();
    config.settings.FL_INTER = c.FL_INTER;
    EXPECT_THROW(run(config, 2), IoError);
    EXPECT_EQ(file(kFile17), "the previous run's records\n");
  }
}

// The initial population and the warm-up report are on disk as soon as each
// phase ends, not only when the run ends.
TEST_F(ReportFilesTest, EachPhaseIsOnDiskWhenItEnds) {
  Engine::Config config = continuous_config();
  config.settings.MAXITER = 3;
  run(config, 2);
  const std::string whole17 = file(kFile17);
  start_afresh();
  block_.FINAL_X = 1;
  make_engine(config);
  begin(2);
  EXPECT_EQ(file(kFile17), whole17);
}

}  // namespace
}  // namespace genet
