// How the genet command runs the user's program: what the program receives,
// and how each way of failing is recorded.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/runner.hpp"

namespace genet::cli {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into one string. It is used for what the scripts write into their working
// directories.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary directory, a problem of two variables (n whole) and one
// constraint "c" whose program is a shell script, and the signals the
// command takes with sigtimedwait blocked while a test runs.
class CliRunner : public ::testing::Test {
 protected:
  // The directory name carries the process id and test name, so concurrent test processes and
  // separate tests never share files. remove_all clears leftovers from an earlier crash.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("genet_cli_runner_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Blocking an empty set changes nothing; the call only saves the current mask into saved_. It
    // runs before block_signals so TearDown can put that mask back.
    sigset_t all;
    sigemptyset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
    block_signals();
  }
  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    fs::remove_all(dir_);
  }

  // The script goes into a TOML multi-line literal string (''') so its quotes and backslashes pass
  // through unchanged. evaluator_extra is appended after command, so its keys land in the
  // [evaluator] table. With dir_ as the base, evaluation i works in dir_/p.runs/i.
  ProblemFile problem(const std::string& script, const std::string& evaluator_extra = "") {
    std::string text = "constraints = [\"c\"]\n[[variables]]\nname = \"x\"\nlower = 0\nupper = 4\n"
                       "[[variables]]\nname = \"n\"\nlower = 1\nupper = 9\ninteger = true\n"
                       "[evaluator]\ncommand = [\"sh\", \"-c\", '''" + script + "''']\n" + evaluator_extra;
    ProblemFile pf = parse_problem(text, "p.toml", dir_.string());
    return pf;
  }

  // Runs one evaluation of x = 1.25, n = 3 to its end.
  Outcome run(const ProblemFile& pf, std::vector<std::string> launcher = {}) {
    // Each call builds a fresh Runner with id 7. Repeated calls in one test therefore reuse
    // dir_/p.runs/7 unless it is removed in between.
    Runner runner(pf, std::move(launcher));
    const double x[] = {1.25, 3.0};
    runner.start(7, x);
    int interrupts = 0;
    std::vector<Outcome> ended;
    while (ended.empty()) ended = runner.wait(5.0, interrupts);
    EXPECT_EQ(ended.size(), 1u);
    EXPECT_EQ(runner.running(), 0);
    return ended[0];
  }

  fs::path dir_;
  sigset_t saved_;
};

// n is written as 3, not 3.0, because it is an integer variable. sh -c is given no arguments after
// the script, so $1 is empty, which leaves the space before the newline in "7 1.25 3 \n". pwd
// shows the program runs inside its own working directory.
TEST_F(CliRunner, TheProgramReceivesThePointAsAFileAndInItsEnvironment) {
  const ProblemFile pf = problem(
      "cat params.json > seen.txt; echo \"$GENET_ID $GENET_VAR_x $GENET_VAR_n $1\" >> seen.txt; pwd >> seen.txt; "
      "echo '{\"objective\": 2.5, \"constraints\": {\"c\": -1}}'");
  const Outcome o = run(pf);
  EXPECT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.f, 2.5);
  EXPECT_EQ(o.g, std::vector<double>{-1.0});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.attempts, 1);
  const fs::path wd = dir_ / "p.runs" / "7";
  EXPECT_EQ(o.workdir, wd.string());
  EXPECT_EQ(read(wd / "seen.txt"), "{\n  \"x\": 1.25,\n  \"n\": 3\n}\n7 1.25 3 \n" + wd.string() + "\n");
}

// Every way a program can fail, as recorded: the kind, the message, the
// exit status and signal.
TEST_F(CliRunner, EveryFailureIsRecorded) {
  struct Case {
    const char* name;
    std::string script;
    std::string extra;
    const char* failure;
    std::string message;
    int exit_code, signal;
  };
  // Fields are name, script, extra evaluator keys, failure kind, message, exit code and signal. A
  // signal death records exit_code -1. A plain exit records signal 0, even when valid JSON was
  // printed before a nonzero status. A null objective counts as "nan" but a string objective as
  // "garbage". With SIGTERM trapped, the kill_grace of 0.2 s runs out and SIGKILL is recorded
  // instead of SIGTERM.
  const Case cases[] = {
      {"crash", "echo dying >&2; kill -SEGV $$", "", "crash", "killed by signal 11 (Segmentation fault)", -1, 11},
      {"nonzero exit", "echo '{\"objective\": 1, \"constraints\": {\"c\": 1}}'; exit 3", "", "exit", "exit status 3", 3, 0},
      {"garbage", "echo 'Solver finished.'", "", "garbage", "the results are not JSON: Solver finished.", 0, 0},
      {"no output", "true", "", "garbage", "no results: the output is empty", 0, 0},
      {"not an object", "echo '[1, 2]'", "", "garbage", "the results are not a JSON object: [1,2]", 0, 0},
      {"NaN (Python's json)", "echo '{\"objective\": NaN, \"constraints\": {\"c\": 1}}'", "", "nan",
       "the results hold NaN or Infinity (not numbers): {\"objective\": NaN, \"constraints\": {\"c\": 1}}", 0, 0},
      {"NaN as null", "echo '{\"objective\": null, \"constraints\": {\"c\": 1}}'", "", "nan",
       "objective is not a finite number: null", 0, 0},
      {"NaN constraint", "echo '{\"objective\": 1, \"constraints\": {\"c\": \"nan\"}}'", "", "nan",
       "constraint \"c\" is not a finite number: \"nan\"", 0, 0},
      {"objective a string", "echo '{\"objective\": \"low\", \"constraints\": {\"c\": 1}}'", "", "garbage",
       "objective is not a number: \"low\"", 0, 0},
      {"missing objective", "echo '{\"constraints\": {\"c\": 1}}'", "", "missing", "the results have no \"objective\"", 0, 0},
      {"missing constraint", "echo '{\"objective\": 1, \"constraints\": {\"d\": 1}}'", "", "missing",
       "constraint \"c\" is missing from the results", 0, 0},
      {"timeout", "echo started; sleep 30", "timeout = 0.2\nkill_grace = 5\n", "timeout",
       "no result within the timeout of 0.2 s: its process group was ended", -1, SIGTERM},
      {"timeout, SIGTERM ignored", "trap '' TERM; echo started; sleep 1; sleep 1; sleep 1; sleep 1; sleep 30",
       "timeout = 0.2\nkill_grace = 0.2\n", "timeout",
       "no result within the timeout of 0.2 s: its process group was ended", -1, SIGKILL},
      {"no results file", "echo '{\"objective\": 1, \"constraints\": {\"c\": 1}}'", "results = \"out.json\"\n", "garbage",
       "no results file out.json in the working directory", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(problem(c.script, c.extra));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.failure, c.failure);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.exit_code, c.exit_code);
    EXPECT_EQ(o.signal, c.signal);
    EXPECT_EQ(o.attempts, 1);
  }
}

TEST_F(CliRunner, TheOutputsTailsAreKept) {
  const Outcome o = run(problem("i=0; while [ $i -lt 2000 ]; do echo \"line $i\"; i=$((i+1)); done; echo oops >&2; exit 1"));
  EXPECT_EQ(o.failure, "exit");
  EXPECT_EQ(o.stdout_tail.size(), 4000u);
  EXPECT_EQ(o.stdout_tail.substr(o.stdout_tail.size() - 10), "line 1999\n");
  EXPECT_EQ(o.stderr_tail, "oops\n");
}

// A relative program path is resolved against the problem's directory, and the message carries the
// system's error text.
TEST_F(CliRunner, AProgramThatCannotStart) {
  ProblemFile pf = problem("true");
  pf.evaluator.command = {"./no-such-program"};
  const Outcome o = run(pf);
  EXPECT_EQ(o.failure, "launch");
  EXPECT_EQ(o.message, "cannot run " + (dir_ / "no-such-program").string() + ": No such file or directory");
}

TEST_F(CliRunner, ResultsFromAFileAndAfterLogLines) {
  // $GENET_RESULTS names the results file. Here the constraint is a top-level key ("c") rather
  // than under "constraints". The "log" line printed to stdout is not read as results.
  Outcome o = run(problem("echo '{\"objective\": 4, \"c\": 0.5}' > \"$GENET_RESULTS\"; echo log", "results = \"out.json\"\n"));
  EXPECT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.f, 4.0);
  EXPECT_EQ(o.g, std::vector<double>{0.5});
  // The JSON may follow log lines and be followed by an empty line; it is still found.
  o = run(problem("echo 'step 1'; echo 'step 2'; echo '{\"objective\": -3e-2, \"constraints\": {\"c\": 0}}'; echo"));
  EXPECT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.f, -3e-2);
}

TEST_F(CliRunner, RetriesUntilAnAttemptSucceeds) {
  // Fails on its first two attempts (a count kept in the working directory).
  const char* script =
      "n=$(cat count 2>/dev/null || echo 0); echo $((n+1)) > count; [ $n -ge 2 ] || exit 9; "
      "echo '{\"objective\": 1, \"constraints\": {\"c\": 1}}'";
  // The count file lives in the working directory, which every attempt reuses. With retries = 2
  // the attempts see n = 0, 1 (exit 9) and then 2, which succeeds, for 3 attempts.
  Outcome o = run(problem(script, "retries = 2\n"));
  EXPECT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.attempts, 3);
  // Removing the runs restarts the count. With retries = 1 both attempts exit 9, so the evaluation
  // fails after 2.
  fs::remove_all(dir_ / "p.runs");
  o = run(problem(script, "retries = 1\n"));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.failure, "exit");
  EXPECT_EQ(o.attempts, 2);
}

// A timeout ends the whole process group: a grandchild in the background
// goes too.
TEST_F(CliRunner, ATimeoutEndsTheWholeGroup) {
  // wait keeps the shell alive until the timeout. The background sleep's pid is saved so the test
  // can check that the group kill reached it.
  const Outcome o = run(problem("sleep 60 & echo $! > child; wait", "timeout = 0.2\n"));
  EXPECT_EQ(o.failure, "timeout");
  const pid_t child = std::stoi(read(dir_ / "p.runs" / "7" / "child"));
  // Reaped by init once killed; kill(0) fails once it is gone. It was sent
  // SIGTERM with its group; give init a moment to reap it.
  for (int i = 0; i < 200 && kill(child, 0) == 0; ++i) usleep(10000);
  EXPECT_NE(kill(child, 0), 0);
}

TEST_F(CliRunner, TheLauncherTemplateWrapsTheCommand) {
  const std::vector<std::string> launcher = {"env", "LAUNCHED={id}:{timeout}", "{argv}"};
  // {argv} splices the whole command in at its place. Placeholders are also replaced inside the
  // command's own arguments ("{workdir}/in" becomes "/w/in").
  EXPECT_EQ(expand_command(launcher, {"sim", "{workdir}/in"}, {{"id", "5"}, {"timeout", "2"}, {"workdir", "/w"}}),
            (std::vector<std::string>{"env", "LAUNCHED=5:2", "sim", "/w/in"}));
  // Without {argv} in the launcher, the command is appended after it.
  EXPECT_EQ(expand_command({"srun", "-J", "g{id}"}, {"sim"}, {{"id", "5"}}),
            (std::vector<std::string>{"srun", "-J", "g5", "sim"}));
  // LAUNCHED becomes id 7 followed by timeout 3, that is "73", which the program prints as the
  // value of c.
  const Outcome o = run(problem("echo \"{\\\"objective\\\": 1, \\\"c\\\": $LAUNCHED}\"", "timeout = 3\n"),
                        {"env", "LAUNCHED={id}{timeout}", "{argv}"});
  EXPECT_TRUE(o.ok) << o.message << o.stdout_tail;
  EXPECT_EQ(o.g, std::vector<double>{73.0});
}

// Both evaluations are cancelled while sleeping. They still come back from wait, marked
// "cancelled", and the loop runs until running() is 0 because they may end in separate waits.
TEST_F(CliRunner, CancelledEvaluationsAreNotResults) {
  Runner runner(problem("sleep 30"), {});
  const double x[] = {1.0, 1.0};
  runner.start(1, x);
  runner.start(2, x);
  runner.cancel_all();
  int interrupts = 0;
  std::vector<Outcome> all;
  while (runner.running() > 0)
    for (Outcome& o : runner.wait(5.0, interrupts)) all.push_back(o);
  ASSERT_EQ(all.size(), 2u);
  for (const Outcome& o : all) EXPECT_EQ(o.failure, "cancelled");
}

}  // namespace
}  // namespace genet::cli
