// The problem file of the genet command: what it reads, and the message of
// each mistake (file, line, column, field).
#include <gtest/gtest.h>

#include <string>

#include "cli/problem.hpp"

namespace genet::cli {
namespace {

// Every section is filled in here. IdentityFollowsTheSearchNotTheRun edits this text by finding a
// substring and replacing a fixed number of characters, so "jobs = 3" (8), "timeout = 30" (12),
// "seed = 42" (9) and "upper = 99" (10) must keep exactly these spellings. Each must also stay the
// first match of its text.
const char* kGood = R"(study = "s.db"
constraints = ["stress", { name = "volume" }]

[[variables]]
name = "t"
lower = 1
upper = 99
integer = true

[[variables]]
name = "r"
lower = 10.0
upper = 200.0

[evaluator]
command = ["./sim", "--in", "{params}"]
workdir = "work/{id}"
timeout = 30
retries = 2
on_failure = "stop"
results = "out.json"

[search]
NPOP = 40
NPOP2 = 8
CROSS_GATE = 0.5
strategy = "single_run"
coordinates = "real"

[run]
seed = 42
jobs = 3
max_evaluations = 500
target = -1.5
)";

TEST(CliProblem, ReadsEveryPart) {
  const ProblemFile pf = parse_problem(kGood, "p.toml", "/data");
  ASSERT_EQ(pf.variables.size(), 2u);
  EXPECT_EQ(pf.variables[0].name, "t");
  EXPECT_EQ(pf.variables[0].lower, 1.0);
  EXPECT_EQ(pf.variables[0].upper, 99.0);
  EXPECT_TRUE(pf.variables[0].integer);
  EXPECT_FALSE(pf.variables[1].integer);
  // A constraint may be given as a bare string or as a table with a name. Both forms come back as
  // plain names, in file order.
  EXPECT_EQ(pf.constraints, (std::vector<std::string>{"stress", "volume"}));
  EXPECT_EQ(pf.evaluator.command, (std::vector<std::string>{"./sim", "--in", "{params}"}));
  EXPECT_EQ(pf.evaluator.workdir, "work/{id}");
  EXPECT_EQ(pf.evaluator.timeout, 30.0);
  EXPECT_EQ(pf.evaluator.retries, 2);
  EXPECT_EQ(pf.evaluator.on_failure, OnFailure::Stop);
  EXPECT_EQ(pf.evaluator.results, "out.json");
  EXPECT_EQ(pf.options.NPOP, 40);
  EXPECT_EQ(pf.options.NPOP2, 8);
  EXPECT_EQ(pf.options.CROSS_GATE, 0.5);
  EXPECT_EQ(pf.options.strategy, genet::Strategy::SingleRun);
  EXPECT_EQ(pf.options.max_evaluations, 500);
  ASSERT_TRUE(pf.options.target.has_value());
  EXPECT_EQ(*pf.options.target, -1.5);
  EXPECT_EQ(pf.seed, 42u);
  EXPECT_EQ(pf.jobs, 3);
  // The run's seed also fixes where both generators start, so the same seed gives the same draws
  // as GeneratorStart::from_seed.
  EXPECT_EQ(pf.options.generators.unirand, genet::GeneratorStart::from_seed(42).unirand);
  EXPECT_EQ(pf.options.generators.qnd, genet::GeneratorStart::from_seed(42).qnd);
  // A relative study path is joined to the base directory given as the third argument: "s.db"
  // under "/data" gives "/data/s.db".
  EXPECT_EQ(pf.study, "/data/s.db");
}

// Settings that only change how evaluations are run (jobs, evaluator timeout) leave the identity
// as it was. The seed and the variable bounds change it.
TEST(CliProblem, IdentityFollowsTheSearchNotTheRun) {
  const ProblemFile a = parse_problem(kGood, "p.toml", "/data");
  std::string other_run = kGood;
  other_run.replace(other_run.find("jobs = 3"), 8, "jobs = 9");
  other_run.replace(other_run.find("timeout = 30"), 12, "timeout = 60");
  EXPECT_EQ(parse_problem(other_run, "p.toml", "/data").identity, a.identity);
  std::string other_seed = kGood;
  other_seed.replace(other_seed.find("seed = 42"), 9, "seed = 43");
  EXPECT_NE(parse_problem(other_seed, "p.toml", "/data").identity, a.identity);
  std::string other_box = kGood;
  other_box.replace(other_box.find("upper = 99"), 10, "upper = 98");
  EXPECT_NE(parse_problem(other_box, "p.toml", "/data").identity, a.identity);
}

// With no study given, the store is named after the problem file's stem in the base directory.
// "dir/p.toml" with base "/abs/dir" gives "/abs/dir/p.db", not a doubled "dir".
TEST(CliProblem, DefaultsWithTheLeastFile) {
  const ProblemFile pf = parse_problem(R"([[variables]]
name = "x"
lower = -1
upper = 1
[evaluator]
command = ["sim"]
)",
                                       "dir/p.toml", "/abs/dir");
  EXPECT_EQ(pf.study, "/abs/dir/p.db");
  EXPECT_EQ(pf.jobs, 1);
  EXPECT_EQ(pf.seed, 1u);
  EXPECT_EQ(pf.evaluator.timeout, 0.0);
  EXPECT_EQ(pf.evaluator.on_failure, OnFailure::Infeasible);
  EXPECT_TRUE(pf.evaluator.results.empty());
  EXPECT_TRUE(pf.constraints.empty());
}

// Each mistake: the file's text, and the whole message.
TEST(CliProblem, EveryMistakeNamesLineAndField) {
  const std::string var = "[[variables]]\nname = \"x\"\nlower = 0\nupper = 1\n";
  const std::string ev = "[evaluator]\ncommand = [\"sim\"]\n";
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"a = [1,\n", "p.toml:1:9: Error while parsing array: encountered end-of-file"},
      {ev, "p.toml:1:1: variables: missing: give at least one [[variables]] table"},
      {var, "p.toml:1:1: evaluator: missing: give an [evaluator] table with a command"},
      {"colour = 1\n" + var + ev, "p.toml:1:1: colour: unknown field"},
      {"[[variables]]\nname = \"x\"\nlower = 0\n" + ev, "p.toml:1:1: variables[0].upper: missing"},
      {"[[variables]]\nname = \"x\"\nlower = 0\nupper = \"big\"\n" + ev,
       "p.toml:4:9: variables[0].upper: must be a number, not \"big\""},
      {"[[variables]]\nname = \"x\"\nlower = 2\nupper = 1\n" + ev,
       "p.toml:4:9: variables[0].upper: must be >= lower (2), not 1"},
      {"[[variables]]\nname = \"x\"\nlower = 0\nupper = inf\n" + ev,
       "p.toml:4:9: variables[0].upper: must be a finite number, not inf"},
      {"[[variables]]\nname = \"x y\"\nlower = 0\nupper = 1\n" + ev,
       "p.toml:2:8: variables[0].name: \"x y\" is not a name (letters, digits, _)"},
      {var + var + ev, "p.toml:6:8: variables[1].name: \"x\" is given twice"},
      {"[[variables]]\nname = \"x\"\nlower = 0\nupper = 1\ninteger = 1\n" + ev,
       "p.toml:5:11: variables[0].integer: must be true or false, not 1"},
      {"[[variables]]\nname = \"x\"\nlower = 0\nupper = 1\nstep = 1\n" + ev, "p.toml:5:1: variables[0].step: unknown field"},
      {"constraints = [\"x\"]\n" + var + ev, "p.toml:1:16: constraints[0]: \"x\" is given twice"},
      {"constraints = [3]\n" + var + ev, "p.toml:1:16: constraints[0]: must be a string, not 3"},
      {var + "[evaluator]\ncommand = \"sim --fast\"\n",
       "p.toml:6:11: evaluator.command: must be a non-empty array of strings (the program and its arguments; no shell), "
       "not \"sim --fast\""},
      {var + "[evaluator]\ncommand = []\n",
       "p.toml:6:11: evaluator.command: must be a non-empty array of strings (the program and its arguments; no shell), "
       "not an array"},
      {var + "[evaluator]\ntimeout = 5\n",
       "p.toml:5:1: evaluator.command: missing: the program and its arguments, as an array of strings"},
      {var + ev + "timeout = -1\n", "p.toml:7:11: evaluator.timeout: must be a number of seconds >= 0, not -1"},
      {var + ev + "on_failure = \"ignore\"\n",
       "p.toml:7:14: evaluator.on_failure: must be \"infeasible\" or \"stop\", not \"ignore\""},
      {var + ev + "workdir = \"runs\"\n",
       "p.toml:7:11: evaluator.workdir: must hold {id}: every evaluation has a directory of its own"},
      {var + ev + "retries = 1.5\n", "p.toml:7:11: evaluator.retries: must be a whole number, not 1.5"},
      {var + ev + "[search]\nNPOPP = 10\n", "p.toml:8:1: search.NPOPP: unknown setting"},
      {var + ev + "[search]\nNPOP = 10.5\n", "p.toml:8:8: search.NPOP: must be a whole number, not 10.5"},
      {var + ev + "[search]\nstrategy = \"greedy\"\n",
       "p.toml:8:12: search.strategy: must be \"adaptive\", \"restarts\" or \"single_run\", not \"greedy\""},
      {var + ev + "[run]\njobs = 0\n", "p.toml:8:8: run.jobs: must be >= 1, not 0"},
      {var + ev + "[run]\nseed = -3\n", "p.toml:8:8: run.seed: must be >= 0, not -3"},
      {var + ev + "[run]\nbudget = 3\n", "p.toml:8:1: run.budget: unknown field"},
  };
  // Each case must throw UsageError. Acceptance is recorded with the offending text, and an
  // exception of any other type escapes and fails the test.
  for (const Case& c : cases) {
    try {
      parse_problem(c.text, "p.toml", "/d");
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

// The library judges its settings against each other; the message is
// placed at the setting it names.
TEST(CliProblem, TheLibrarysRefusalIsPlacedAtItsSetting) {
  const std::string text =
      "[[variables]]\nname = \"x\"\nlower = 0\nupper = 1\n[evaluator]\ncommand = [\"sim\"]\n[search]\nNPOP = 50\nTSIZE = 0\n";
  try {
    parse_problem(text, "p.toml", "/d");
    FAIL() << "accepted";
  } catch (const UsageError& e) {
    const std::string m = e.what();
    // rfind(prefix, 0) == 0 is a starts-with test. Only the location and field are fixed here,
    // since the rest of the text is the library's own.
    EXPECT_EQ(m.rfind("p.toml:9:9: search.TSIZE: ", 0), 0u) << m;
  }
}

}  // namespace
}  // namespace genet::cli
