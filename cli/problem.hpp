// The problem file of the `genet` command: a TOML file that names the
// variables and the constraints, says how to run the user's program, and
// sets the search and the run. Every error names the file, the line, the
// column and the field.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <genet/genet.hpp>

namespace genet::cli {

// A mistake of the user's: a bad problem file, argument or study. The
// message is complete ("file:line:column: field: what"); the command prints
// it on one line and exits with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Variable {
  std::string name;
  double lower = 0, upper = 0;
  bool integer = false;
};

// What a failed evaluation counts as.
enum class OnFailure { Infeasible, Stop };

struct Evaluator {
  // The program and its arguments, run without a shell. Placeholders in any
  // element: {id}, {workdir}, {params}, {problem_dir}.
  std::vector<std::string> command;
  // Each evaluation's working directory (placeholder {id}), relative to the
  // study's directory.
  std::string workdir = "{study}.runs/{id}";
  double timeout = 0;        // seconds; 0: none
  double kill_grace = 5;     // seconds between SIGTERM and SIGKILL
  int retries = 0;           // further attempts after a failure
  OnFailure on_failure = OnFailure::Infeasible;
  std::string results;       // "": standard output, else a file in the working directory
};

struct ProblemFile {
  std::string path;         // as given
  std::string dir;          // the absolute directory of the file
  std::string text;         // the file's bytes
  std::vector<Variable> variables;
  std::vector<std::string> constraints;
  Evaluator evaluator;
  genet::Options options;   // the search's settings (generators from the seed)
  std::uint64_t seed = 1;
  int jobs = 1;
  std::string study;        // the study's file, absolute
  // The part of the file that fixes the search: variables, constraints,
  // search settings and seed, as canonical JSON. A study refuses to go on
  // with a problem whose identity differs.
  std::string identity;

  genet::Problem problem() const;  // the box (no routines)
};

// Reads and checks a problem file. UsageError on any mistake.
ProblemFile read_problem(const std::string& path);
// The same from the file's text (`path` names it in messages, `dir` is its
// directory).
ProblemFile parse_problem(std::string_view text, const std::string& path, const std::string& dir);

}  // namespace genet::cli
