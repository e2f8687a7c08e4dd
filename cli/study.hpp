// The commands of `genet`: run (and resume) a study, check a problem file,
// show a study.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/problem.hpp"

namespace genet::cli {

// Exit statuses of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // the work failed: a failure that stops, no feasible point, the store
inline constexpr int kExitUsage = 2;        // a bad command line, problem file or study
inline constexpr int kExitInterrupted = 130; // Ctrl-C: the study is whole, `genet run` goes on with it

struct RunSettings {
  int jobs = 0;                          // 0: the problem file's
  std::vector<std::string> launcher;     // words before the command (see expand_command)
  double least_grace = 0;                // seconds from SIGTERM to SIGKILL at least (see Runner)
  bool terminal = false;                 // a live progress line, else log lines
};

int run_study(const ProblemFile& problem, const RunSettings& settings, std::ostream& out, std::ostream& err);
int check_problem(const ProblemFile& problem, const RunSettings& settings, std::ostream& out, std::ostream& err);

enum class ShowFormat { Text, Csv, Json };
int show_study(const std::string& path, ShowFormat format, std::ostream& out);

// The launcher of --launcher slurm: srun inside an allocation (SLURM_JOB_ID
// is set), else srun that asks for one and waits for it.
std::vector<std::string> slurm_launcher(bool inside_allocation);

}  // namespace genet::cli
