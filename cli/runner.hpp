// Runs the user's program for one point: a process of its own, in a process
// group of its own, in the evaluation's working directory, without a shell.
// The point goes in as params.json and as environment variables; the results
// come back as JSON on standard output or in a results file.
#pragma once

#include <chrono>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "cli/problem.hpp"

namespace genet::cli {

// How one evaluation ended. A failed evaluation has `failure` set: "crash"
// (killed by a signal), "exit" (non-zero exit status), "garbage" (no JSON
// object, or no results file), "nan" (a value that is not a finite number),
// "missing" (no objective or a constraint missing), "timeout", "launch"
// (the program could not be started).
struct Outcome {
  long long id = 0;
  bool ok = false;
  double f = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> g;  // one per constraint, in the problem file's order
  std::string failure;
  std::string message;    // what went wrong, in words
  int exit_code = -1;     // the exit status, or -1 when killed or not started
  int signal = 0;         // the signal that ended the program, or 0
  double started = 0;     // Unix time of the last attempt's start
  double seconds = 0;     // wall time of all attempts
  int attempts = 0;
  std::string workdir;
  std::string stdout_tail, stderr_tail;
};

// Parses a program's results (standard output or the results file) into
// `o`: the objective and each named constraint. Sets ok, f, g, or the
// failure and its message.
void parse_results(const std::string& text, const std::vector<std::string>& constraints, Outcome& o);

// The launcher: words put before the command ("srun ... {argv}"). The word
// "{argv}" stands for the command's words; without it they come last.
// Placeholders {id}, {workdir}, {params}, {problem_dir}, {timeout} are
// replaced in every word of both.
std::vector<std::string> expand_command(const std::vector<std::string>& launcher, const std::vector<std::string>& command,
                                        const std::map<std::string, std::string>& values);

// The signals the command waits for (SIGCHLD, SIGINT, SIGTERM, SIGHUP) are
// blocked in every thread and taken with sigtimedwait. Call once, first
// thing in main, before any thread starts.
void block_signals();

class Runner {
 public:
  // `least_grace`: the least time between SIGTERM and SIGKILL (a launcher
  // such as srun needs a moment to end its remote job on SIGTERM; killed
  // at once it leaves that job running).
  Runner(const ProblemFile& problem, std::vector<std::string> launcher, double least_grace = 0);
  ~Runner();  // ends whatever still runs (SIGKILL to each group)
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts evaluation `id` at point x (the working directory is made fresh).
  void start(long long id, std::span<const double> x);
  int running() const { return static_cast<int>(jobs_.size()); }
  // Waits at most `seconds` for evaluations to end (attempts that failed
  // are started again while retries remain) and returns those that ended.
  // Counts SIGINT, SIGTERM and SIGHUP in `interrupts`.
  std::vector<Outcome> wait(double seconds, int& interrupts);
  // Sends SIGTERM to every running evaluation's group (SIGKILL after the
  // grace time); their outcomes come from wait() as failures "cancelled".
  void cancel_all();

  // The working directory, parameter file and command of evaluation `id`.
  std::string workdir(long long id) const;
  std::vector<std::string> argv(long long id) const;
  std::string params_json(std::span<const double> x) const;
  // The variables the evaluation finds in its environment (GENET_...).
  std::vector<std::string> environment(long long id, std::span<const double> x) const;

 private:
  struct Job;
  void spawn(Job& job);
  void finish(Job& job, int status, std::vector<Outcome>& out);
  void reap(std::vector<Outcome>& out);

  const ProblemFile pf_;  // a copy: the caller's may be a temporary
  std::vector<std::string> launcher_;
  double grace_;
  std::vector<Job*> jobs_;
};

}  // namespace genet::cli
