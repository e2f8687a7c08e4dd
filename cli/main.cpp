// genet: optimise an external program described by a problem file.
//
//   genet run problem.toml [-j N] [--study FILE] [--launcher slurm | --launcher-template WORDS]
//   genet check problem.toml
//   genet show study.db [--csv | --json]
//
// See docs/cli.md.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/runner.hpp"
#include "cli/store.hpp"
#include "cli/study.hpp"

namespace {

// Splits at blanks with no quoting or escapes, so "srun  -n 1" gives {"srun", "-n", "1"}, and an
// all-blank string gives an empty vector.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace genet::cli;
  block_signals();

  CLI::App app{"genet: minimise the objective that a program prints, over the variables of a problem file"};
  app.set_version_flag("--version", std::string("genet ") + genet::version());
  // Exactly one subcommand must be given; none or two makes a ParseError, which exits with
  // kExitUsage.
  app.require_subcommand(1);

  // These are shared by the subcommands: problem_path serves run and check, and study_path serves
  // both run's --study and show's positional argument.
  std::string problem_path, study_path, launcher = "local", launcher_template, progress = "auto";
  int jobs = 0;
  bool csv = false, json = false;

  // run and check get the same launcher options, so check starts its evaluation the same way run
  // would.
  auto launch_options = [&](CLI::App* sub) {
    sub->add_option("--launcher", launcher, "how each evaluation starts: local (default) or slurm")
        ->check(CLI::IsMember({"local", "slurm"}));
    sub->add_option("--launcher-template", launcher_template,
                    "words put before the command, split at blanks, no shell; {argv} marks the command's place, "
                    "{id} {workdir} {params} {problem_dir} {timeout} are replaced");
  };
  CLI::App* run = app.add_subcommand("run", "run a study, or go on with it where it stopped");
  run->add_option("problem", problem_path, "the problem file (TOML)")->required();
  // jobs stays 0 when -j is absent, since PositiveNumber rejects an explicit 0; this leaves the
  // choice to the problem file.
  run->add_option("-j,--jobs", jobs, "evaluations in flight at once (default: run.jobs of the problem file, else 1)")
      ->check(CLI::PositiveNumber);
  run->add_option("--study", study_path, "the study's file (default: study of the problem file, else problem.db)");
  run->add_option("--progress", progress, "auto: a live line on a terminal, else log lines")
      ->check(CLI::IsMember({"auto", "line", "log"}));
  launch_options(run);
  CLI::App* check = app.add_subcommand("check", "check a problem file and run one evaluation at the centre of the box");
  check->add_option("problem", problem_path, "the problem file (TOML)")->required();
  launch_options(check);
  CLI::App* show = app.add_subcommand("show", "show a study: best point, status, short history");
  show->add_option("study", study_path, "the study's file")->required();
  auto* csv_flag = show->add_flag("--csv", csv, "every evaluation as CSV");
  show->add_flag("--json", json, "the summary as JSON")->excludes(csv_flag);

  // In CLI11, the help and version requests are ParseErrors too, so they are caught first and
  // app.exit prints them with its own status.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "genet: " << e.what() << " (genet --help)\n";
    return kExitUsage;
  }

  try {
    // show returns before any problem file is read, because it takes only a study path.
    if (show->parsed()) return show_study(study_path, csv ? ShowFormat::Csv : json ? ShowFormat::Json : ShowFormat::Text, std::cout);
    ProblemFile pf = read_problem(problem_path);
    if (!study_path.empty()) {
      std::error_code ec;
      // A --study given on the command line overrides the problem file's study, made absolute
      // against the current directory and normalised.
      pf.study = std::filesystem::absolute(study_path, ec).lexically_normal().string();
    }
    RunSettings settings;
    settings.jobs = jobs;
    if (!launcher_template.empty()) {
      // The default "local" counts as not given, so "--launcher local" together with a template is
      // accepted.
      if (launcher != "local") throw UsageError("--launcher and --launcher-template: give one of them");
      settings.launcher = words(launcher_template);
    } else if (launcher == "slurm") {
      settings.launcher = slurm_launcher(std::getenv("SLURM_JOB_ID") != nullptr);
      settings.least_grace = 30;  // srun ends its job on SIGTERM, but needs a moment
    }
    // With "auto", the live line is used only when stderr (fd 2) is a terminal; "log" always gives
    // log lines.
    settings.terminal = progress == "line" || (progress == "auto" && isatty(2));
    if (check->parsed()) return check_problem(pf, settings, std::cout, std::cerr);
    return run_study(pf, settings, std::cout, std::cerr);
  } catch (const UsageError& e) {
    std::cerr << "genet: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "genet: " << e.what() << "\n";
    return kExitFailed;
  }
}
