/*
 * run_study opens the locked store, creates or checks the study and loads the search from its
 * checkpoint, then per batch asks for points, takes back outcomes already recorded for that batch,
 * launches up to `jobs` evaluations through Runner, records them as they end, tells the search in
 * batch order and commits with close_batch. An interrupt, a failure under OnFailure::Stop or an
 * ended search stops the loop, and the status setting and exit code say which. check_problem runs
 * one evaluation at the box's centre and prints everything about it; show_study reads a study
 * without the lock as CSV, JSON or a report.
 */
#include "cli/study.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/runner.hpp"
#include "cli/store.hpp"

namespace genet::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Ten significant digits for display, with nan and ±inf spelled out rather than left to the
// stream.
std::string number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::ostringstream s;
  s << std::setprecision(10) << v;
  return s.str();
}

std::string quoted(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) {
    if (!s.empty()) s += ' ';
    // A word is quoted for a POSIX shell only when it is empty or holds a space or a shell special
    // character; inside single quotes each ' becomes '\'' (close, escaped quote, reopen), so it's
    // gives 'it'\''s'.
    const bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") == std::string::npos;
    if (plain) {
      s += a;
    } else {
      s += '\'';
      for (char c : a) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
      s += '\'';
    }
  }
  return s;
}

// Keeps a message on one log line or one CSV row.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// What a person sees while a study runs: on a terminal one line redrawn in
// place, else a log line per event.
class Display {
 public:
  // last_ starts at began_, so a log that is not a terminal gets its first status line thirty
  // seconds in.
  Display(std::ostream& err, bool terminal) : err_(err), terminal_(terminal), began_(Clock::now()), last_(began_) {}

  void log(const std::string& line) {
    // Erases a drawn status line first so the log line does not land after it.
    clear();
    err_ << "genet: " << line << '\n';
    err_.flush();
    drawn_ = false;
  }

  void status(int iteration, long long done, int running, long long failed, double best, long long left_evaluations,
              long long run_here) {
    // A terminal's line is redrawn five times a second; a log gets a line
    // every half minute.
    const auto now = Clock::now();
    // On a terminal the first draw is immediate (drawn_ is false), later ones at most every 200
    // ms; elsewhere a line at most every 30 s.
    if (terminal_ ? drawn_ && now - last_ < std::chrono::milliseconds(200) : now - last_ < std::chrono::seconds(30)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - began_).count();
    // The rate counts only evaluations run by this process over this process's time, so a resumed
    // study's earlier work does not inflate it.
    const double rate = secs > 0 ? static_cast<double>(run_here) / secs : 0;
    std::ostringstream s;
    if (iteration == 0) s << "initial population";
    else s << "iteration " << iteration;
    s << " | " << done << " done, " << running << " running";
    if (failed) s << ", " << failed << " failed";
    s << " | best " << (std::isfinite(best) ? number(best) : std::string("-"));
    s << " | " << std::fixed << std::setprecision(2) << rate << " eval/s";
    // Remaining time is the evaluations left divided by the rate, e.g. 120 left at 2.00 eval/s
    // shows ~60 s.
    if (rate > 0 && left_evaluations > 0) {
      const double left = static_cast<double>(left_evaluations) / rate;
      s << " | ~" << std::setprecision(0) << left << " s left";
    }
    if (!terminal_) {
      err_ << "genet: " << s.str() << '\n';
      err_.flush();
      return;
    }
    // A carriage return and then the erase-to-end-of-line escape redraw the same line in place.
    err_ << "\r\x1b[K" << s.str();
    err_.flush();
    drawn_ = true;
  }

  void clear() {
    if (terminal_ && drawn_) {
      err_ << "\r\x1b[K";
      drawn_ = false;
    }
  }

 private:
  std::ostream& err_;
  bool terminal_;
  bool drawn_ = false;
  Clock::time_point began_, last_;
};

// Which part of the problem differs from the study's.
std::string difference(const std::string& stored, const std::string& now) {
  // Parses both identities without throwing; the first of the four top-level keys whose values
  // differ is named, and anything else (text that is not a JSON object, or a difference elsewhere)
  // gives "problem".
  const auto a = nlohmann::json::parse(stored, nullptr, false), b = nlohmann::json::parse(now, nullptr, false);
  if (a.is_object() && b.is_object())
    for (const char* part : {"variables", "constraints", "search", "seed"})
      if (a.value(part, nlohmann::json()) != b.value(part, nlohmann::json())) return part;
  return "problem";
}

void summary(std::ostream& out, const ProblemFile& pf, const genet::Result& r, const std::string& message) {
  out << "status: " << message << "\n";
  out << "evaluations: " << r.evaluations << ", iterations: " << r.iterations << "\n";
  if (!r.feasible) {
    out << "no feasible point\n";
    return;
  }
  out << "best: " << number(r.fun) << "\n";
  // r.x and r.constraints are indexed in the problem file's order of variables and constraints.
  for (std::size_t i = 0; i < pf.variables.size(); ++i) out << "  " << pf.variables[i].name << " = " << number(r.x[i]) << "\n";
  for (std::size_t j = 0; j < pf.constraints.size(); ++j)
    out << "  " << pf.constraints[j] << ": " << number(r.constraints[j]) << " (>= 0)\n";
}

}  // namespace

std::vector<std::string> slurm_launcher(bool inside_allocation) {
  // {workdir} and {id} are filled per evaluation by expand_command; {argv} put last places the
  // command after srun's options.
  std::vector<std::string> w = {"srun", "--quiet", "--nodes=1", "--ntasks=1", "--chdir={workdir}", "--job-name=genet-{id}"};
  // Inside an allocation each evaluation is a step with only what it asks
  // for, so that steps run side by side.
  if (inside_allocation) w.push_back("--exact");
  w.push_back("{argv}");
  return w;
}

int run_study(const ProblemFile& pf, const RunSettings& settings, std::ostream& out, std::ostream& err) {
  // A positive jobs setting overrides the problem file's.
  const int jobs = settings.jobs > 0 ? settings.jobs : pf.jobs;
  Store st = Store::open_for_run(pf.study);
  const genet::Problem problem = pf.problem();
  genet::Options run;
  run.max_evaluations = pf.options.max_evaluations;
  run.max_seconds = pf.options.max_seconds;
  run.target = pf.options.target;
  Display show(err, settings.terminal);
  // The budget of this run: a study that ended under it has nothing to do.
  std::ostringstream budget_text;
  // Printed with 17 digits so any change of a limit changes the text; a study whose checkpoint
  // says done under this same text has nothing to do, while another budget lets it go on.
  budget_text << std::setprecision(17) << "max_evaluations=" << run.max_evaluations << " max_seconds=" << run.max_seconds
              << " target=" << (run.target ? std::to_string(*run.target) : std::string("none"));
  const std::string budget = budget_text.str();

  if (st.is_new()) {
    // A new study's first checkpoint is the fresh search's saved state at batch 0, next id 1, not
    // done.
    genet::Search fresh(problem, pf.options);
    std::ostringstream state;
    fresh.save(state);
    std::vector<std::string> vars;
    for (const Variable& v : pf.variables) vars.push_back(v.name);
    st.create({{"identity", pf.identity},
               {"problem", pf.text},
               {"problem_path", pf.path},
               {"variables", nlohmann::json(vars).dump()},
               {"constraints", nlohmann::json(pf.constraints).dump()},
               {"genet_version", genet::version()},
               {"created", std::to_string(std::time(nullptr))},
               {"status", "new"}},
              {0, 1, state.str(), false, "", "", budget});
    show.log(pf.study + ": new study, " + std::to_string(jobs) + (jobs == 1 ? " job" : " jobs"));
  } else {
    // An existing study must have been made from the same problem identity; otherwise the part
    // that differs is named.
    const std::string stored = st.meta("identity").value_or("");
    if (stored != pf.identity)
      throw UsageError(pf.study + ": this study was made from a different problem (its " + difference(stored, pf.identity) +
                       " differ" + "); give the study of this problem (study = \"...\" or --study) or a new file");
  }
  // show_study reads this together with the lock to tell a live run from one that was killed.
  st.set_meta("status", "running");

  const Checkpoint c = st.checkpoint();
  std::istringstream in(c.state);
  genet::Search s = [&] {
    try {
      // Any failure to load the stored state is reported as a damaged study, not a usage error.
      return genet::Search::load(in, problem, run);
    } catch (const std::exception& e) {
      throw StoreError(pf.study + ": the search's state in the study cannot be read: " + e.what());
    }
  }();
  const auto d = static_cast<std::size_t>(s.dimension());
  const auto m = static_cast<std::size_t>(s.constraint_count());
  long long batch = c.batch, next_id = c.next_id;
  if (!st.is_new() && (batch > 0 || next_id > 1))
    show.log(pf.study + ": going on after " + std::to_string(next_id - 1) + " evaluations (" + std::to_string(batch) +
             " batches), " + std::to_string(jobs) + (jobs == 1 ? " job" : " jobs"));

  Runner runner(pf, settings.launcher, settings.least_grace);
  int interrupts = 0;
  bool cancelled = false, failed_stop = false;
  long long failures = 0, run_here = 0;
  // Seeded from the loaded search so a resumed study's display starts at its earlier best.
  double best = std::numeric_limits<double>::infinity();
  {
    const genet::Result r0 = s.result();
    if (r0.feasible) best = r0.fun;
  }
  std::vector<double> f, g;

  // A study that ended under this same budget skips the loop and reports from its stored
  // checkpoint.
  const bool ended = c.done && c.budget == budget;
  while (!ended && interrupts == 0 && !failed_stop) {
    const std::span<const double> xs = s.ask();
    // An empty batch means the search asks for nothing more.
    if (xs.empty()) break;
    const int n = s.batch_size();
    const long long b = batch + 1;
    std::vector<std::optional<Outcome>> got(static_cast<std::size_t>(n));
    // xs holds n points of d values each, one after another; row(k) is point k.
    auto row = [&](int k) { return xs.subspan(static_cast<std::size_t>(k) * d, d); };

    // Evaluations of this batch recorded before an interruption: read back.
    std::vector<long long> again;
    for (Record& r : st.batch_records(b)) {
      // A batch's ids run on from next_id, so k is the point's place, e.g. next_id 41 and n 20
      // give ids 41 to 60 at k 0 to 19; anything outside that range, or at another point, means
      // store and checkpoint disagree.
      const long long k = r.id - next_id;
      if (r.batch != b || k < 0 || k >= n)
        throw StoreError(pf.study + ": evaluation " + std::to_string(r.id) + " of batch " + std::to_string(r.batch) +
                         " does not belong to the search's next batch (" + std::to_string(b) + "); the study is damaged");
      const auto x = row(static_cast<int>(k));
      if (r.x.size() != d || !std::equal(x.begin(), x.end(), r.x.begin()))
        throw StoreError(pf.study + ": evaluation " + std::to_string(r.id) +
                         " was recorded at another point than the search asks for; the study is damaged");
      // Under OnFailure::Stop a recorded failure is what stopped the study, so it is removed and
      // run again; otherwise it stays as that point's result.
      if (!r.outcome.ok && pf.evaluator.on_failure == OnFailure::Stop) {
        again.push_back(r.id);  // the failure stopped the study: run it again
        continue;
      }
      got[static_cast<std::size_t>(k)] = std::move(r.outcome);
    }
    st.forget(again);

    std::vector<Record> last;  // the batch's last evaluations, written with the checkpoint
    int launched = 0;
    // The batch is complete when every point has an outcome, from the store or from this run.
    auto complete = [&] {
      for (const auto& o : got)
        if (!o) return false;
      return true;
    };
    auto done_count = [&] {
      long long k = 0;
      for (const auto& o : got) k += o.has_value();
      // Evaluations before this batch plus those of this batch that already have an outcome.
      return next_id - 1 + k;
    };
    while (!complete()) {
      while (interrupts == 0 && !failed_stop && runner.running() < jobs && launched < n) {
        // Points already holding an outcome are passed over without starting, yet still advance
        // `launched`.
        if (!got[static_cast<std::size_t>(launched)]) runner.start(next_id + launched, row(launched));
        ++launched;
      }
      // Reached when launching stopped (interrupt or failed stop) or every point was taken, and
      // nothing remains running.
      if (runner.running() == 0) break;  // stopped launching and nothing runs
      const int before = interrupts;
      // Short waits keep the status line fresh while evaluations run.
      std::vector<Outcome> ended = runner.wait(0.25, interrupts);
      if (interrupts > before) {
        // The first interrupt only stops new launches; a later one cancels the running
        // evaluations, once.
        if (interrupts == 1) {
          show.log("interrupted: no more evaluations start; " + std::to_string(runner.running()) +
                   " running may finish (Ctrl-C again ends them)");
        } else if (!cancelled) {
          cancelled = true;
          show.log("ending the running evaluations");
          runner.cancel_all();
        }
      }
      std::vector<Record> records;
      for (Outcome& o : ended) {
        // A cancelled outcome leaves its slot empty and is not counted, so the batch stays
        // incomplete and is not told.
        if (o.failure == "cancelled") continue;  // not a result: runs again when the study goes on
        ++run_here;
        const long long k = o.id - next_id;
        const auto x = row(static_cast<int>(k));
        if (!o.ok) {
          ++failures;
          show.log("evaluation " + std::to_string(o.id) + " failed (" + o.failure + "): " + one_line(o.message) +
                   "; see " + o.workdir);
          if (pf.evaluator.on_failure == OnFailure::Stop) failed_stop = true;
        } else {
          bool feasible = true;
          // Feasible means every constraint value is >= 0: no constraints means feasible, and a
          // NaN value is not >= 0.
          for (double gj : o.g) feasible = feasible && gj >= 0;
          if (feasible && o.f < best) {
            best = o.f;
            if (!settings.terminal) show.log("evaluation " + std::to_string(o.id) + ": best " + number(best));
          }
        }
        // The outcome moves into the record and a copy goes back into the batch's slot.
        records.push_back({o.id, b, std::vector<double>(x.begin(), x.end()), std::move(o)});
        got[static_cast<std::size_t>(k)] = records.back().outcome;
      }
      // The round that completes the batch keeps its records for close_batch, so they commit with
      // the checkpoint; earlier rounds, and every round once a failure stops the study, are
      // written at once so nothing finished is lost.
      if (complete() && !failed_stop) last = std::move(records);
      else st.record(records);
      const long long done = done_count();
      // Evaluations left against the budget: the evaluation limit, else the
      // iterations left at the current batch size.
      long long left = static_cast<long long>(pf.options.MAXITER - s.iterations()) * n;
      // With MAXITER 100, 40 iterations and n 20 the estimate is 1200; max_evaluations 500 with
      // 300 done lowers it to 200.
      if (pf.options.max_evaluations > 0) left = std::min(left, pf.options.max_evaluations - done);
      show.status(s.iterations(), done, runner.running(), failures, best, left, run_here);
    }
    // An unfinished or stopped batch is not told; when the study goes on, the outcomes recorded so
    // far are read back above.
    if (!complete() || failed_stop) {
      st.record(last);
      break;
    }

    // Told in the batch's order, whatever order the evaluations ended in.
    f.assign(static_cast<std::size_t>(n), 0.0);
    g.assign(static_cast<std::size_t>(n) * m, 0.0);
    for (int k = 0; k < n; ++k) {
      const Outcome& o = *got[static_cast<std::size_t>(k)];
      // A failed evaluation is told as a NaN objective and NaN constraint values.
      f[static_cast<std::size_t>(k)] = o.ok ? o.f : std::numeric_limits<double>::quiet_NaN();
      for (std::size_t j = 0; j < m; ++j)
        g[static_cast<std::size_t>(k) * m + j] = o.ok ? o.g[j] : std::numeric_limits<double>::quiet_NaN();
    }
    s.tell(f, g);
    batch = b;
    // Ids advance by the batch size, so the next batch starts at next_id + n.
    next_id += n;
    std::ostringstream state;
    s.save(state);
    const genet::Result r = s.result();
    HistoryRow h;
    h.batch = b;
    h.iteration = r.iterations;
    h.evaluations = r.evaluations;
    // The history's latest best, else the result's value, else +inf for no feasible point.
    h.best = r.best_history.empty() ? (r.feasible ? r.fun : std::numeric_limits<double>::infinity()) : r.best_history.back();
    h.conv = r.conv_history.empty() ? std::numeric_limits<double>::quiet_NaN() : r.conv_history.back();
    h.fmean = r.fmean_history.empty() ? std::numeric_limits<double>::quiet_NaN() : r.fmean_history.back();
    // Status and message are stored only when the search is done, so a later run can see it ended
    // under this budget.
    st.close_batch(last, {batch, next_id, state.str(), s.done(), s.done() ? genet::to_string(r.status) : "", s.done() ? r.message : "", budget}, h);
  }
  show.clear();

  // A failure stop takes precedence over an interrupt; the failures are run again when the study
  // goes on.
  if (failed_stop) {
    st.set_meta("status", "stopped");
    show.log("the study stops on a failed evaluation (evaluator.on_failure = \"stop\"); " + std::to_string(next_id - 1) +
             " evaluations are in " + pf.study + "; run again to go on");
    return kExitFailed;
  }
  // An interrupt that came after the search had ended still reports a finished study.
  if (interrupts > 0 && !s.done() && !ended) {
    st.set_meta("status", "interrupted");
    show.log("stopped: everything finished is in " + pf.study + "; `genet run` again goes on from there");
    return kExitInterrupted;
  }
  const genet::Result r = s.result();
  // An ended study wrote no new checkpoint, so its loaded one is used; otherwise it is read back
  // for the status just committed.
  const Checkpoint last = ended ? c : st.checkpoint();
  st.set_meta("status", "finished");
  st.set_meta("search_status", last.status);
  st.set_meta("message", last.message);
  summary(out, pf, r, last.message.empty() ? r.message : last.message);
  // The exit status is ok only when a feasible point was found.
  return r.feasible ? kExitOk : kExitFailed;
}

int check_problem(const ProblemFile& pf, const RunSettings& settings, std::ostream& out, std::ostream& err) {
  out << "problem: " << pf.path << "\n";
  out << "variables:";
  for (const Variable& v : pf.variables)
    out << " " << v.name << " [" << number(v.lower) << ", " << number(v.upper) << "]" << (v.integer ? " integer" : "");
  out << "\nconstraints:";
  for (const std::string& c : pf.constraints) out << " " << c;
  out << (pf.constraints.empty() ? " none\n" : "\n");
  out << "study: " << pf.study << "\n";
  // The centre of the box (integer variables rounded to a whole value).
  std::vector<double> x;
  for (const Variable& v : pf.variables) {
    double c = v.lower + (v.upper - v.lower) / 2;
    // Rounding is kept inside whole bounds, e.g. lower 1 and upper 4 give 2.5 rounded to 3, and
    // lower 0.5 and upper 1.2 give 0.85, rounded to 1 within [1, 1].
    if (v.integer) c = std::clamp(std::round(c), std::ceil(v.lower), std::floor(v.upper));
    x.push_back(c);
  }
  Runner runner(pf, settings.launcher, settings.least_grace);
  // Id 0 is never used by run_study, whose ids begin at 1.
  out << "\nevaluation at the centre of the box, in " << runner.workdir(0) << "\n";
  out << "command: " << quoted(runner.argv(0)) << "\n";
  out << "params.json:\n" << runner.params_json(x);
  out << "environment:\n";
  for (const std::string& e : runner.environment(0, x)) out << "  " << e << "\n";
  out.flush();
  runner.start(0, x);
  int interrupts = 0;
  std::vector<Outcome> ended;
  // Waits in one-second steps until the single evaluation ends; the first interrupt cancels it,
  // and its cancelled outcome still ends the wait.
  while (ended.empty()) {
    ended = runner.wait(1.0, interrupts);
    if (interrupts == 1 && runner.running() > 0) runner.cancel_all();
  }
  const Outcome& o = ended[0];
  // A tail of 4000 or more characters is labelled as only the output's end.
  out << "\nstandard output" << (o.stdout_tail.size() >= 4000 ? " (its end)" : "") << ":\n" << o.stdout_tail;
  // Adds a final newline when the output lacks one, so the next heading starts its own line.
  if (!o.stdout_tail.empty() && o.stdout_tail.back() != '\n') out << "\n";
  out << "standard error" << (o.stderr_tail.size() >= 4000 ? " (its end)" : "") << ":\n" << o.stderr_tail;
  if (!o.stderr_tail.empty() && o.stderr_tail.back() != '\n') out << "\n";
  out << "seconds: " << std::fixed << std::setprecision(3) << o.seconds << std::defaultfloat << "\n";
  if (!o.ok) {
    out << "result: failed (" << o.failure << "): " << o.message << "\n";
    err << "genet: " << pf.path << ": the evaluation at the centre failed (" << o.failure << "): " << one_line(o.message)
        << "\n";
    return kExitFailed;
  }
  out << "result: objective = " << number(o.f) << "\n";
  // "(violated)" marks values below 0, the same rule run_study uses for feasibility.
  for (std::size_t j = 0; j < pf.constraints.size(); ++j)
    out << "  " << pf.constraints[j] << " = " << number(o.g[j]) << (o.g[j] >= 0 ? "" : "  (violated)") << "\n";
  out << "the problem file is sound\n";
  return kExitOk;
}

int show_study(const std::string& path, ShowFormat format, std::ostream& out) {
  Store st = Store::open_read(path);
  const std::vector<Record> all = st.all_records();
  const std::vector<HistoryRow> hist = st.history();
  const auto& vars = st.variable_names;
  const auto& cons = st.constraint_names;

  if (format == ShowFormat::Csv) {
    // Quotes a field holding a comma, a quote or a line break and doubles each quote, e.g. a"b
    // becomes "a""b".
    auto csv = [](const std::string& s) {
      if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
      std::string q = "\"";
      for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
      return q + "\"";
    };
    // 17 significant digits are enough to read the same double back; NaN becomes an empty field.
    auto num = [](double v) {
      if (std::isnan(v)) return std::string();
      std::ostringstream s;
      s << std::setprecision(17) << v;
      return s.str();
    };
    out << "id,batch,status,failure,objective";
    for (const auto& v : vars) out << "," << csv(v);
    for (const auto& c : cons) out << "," << csv(c);
    out << ",exit_code,signal,started,seconds,attempts,message\n";
    for (const Record& r : all) {
      const Outcome& o = r.outcome;
      out << r.id << "," << r.batch << "," << (o.ok ? "ok" : "failed") << "," << csv(o.failure) << "," << num(o.f);
      // A point shorter than the variable list fills the rest with empty fields.
      for (std::size_t i = 0; i < vars.size(); ++i) out << "," << num(i < r.x.size() ? r.x[i] : NAN);
      // Constraint columns are empty for failures, whose constraints are not stored.
      for (std::size_t j = 0; j < cons.size(); ++j) out << "," << (o.ok && j < o.g.size() ? num(o.g[j]) : std::string());
      out << "," << (o.exit_code >= 0 ? std::to_string(o.exit_code) : std::string()) << "," << o.signal << ","
          << num(o.started) << "," << num(o.seconds) << "," << o.attempts << "," << csv(one_line(o.message)) << "\n";
    }
    return kExitOk;
  }

  // The best feasible evaluation (the earliest of equal values).
  const Record* best = nullptr;
  long long ok = 0;
  std::map<std::string, long long> failures;
  double program_seconds = 0;
  for (const Record& r : all) {
    // NaN seconds, stored as NULL, add nothing.
    program_seconds += std::isnan(r.outcome.seconds) ? 0 : r.outcome.seconds;
    if (!r.outcome.ok) {
      ++failures[r.outcome.failure];
      continue;
    }
    ++ok;
    bool feasible = true;
    for (double gj : r.outcome.g) feasible = feasible && gj >= 0;
    if (feasible && (!best || r.outcome.f < best->outcome.f)) best = &r;
  }
  // Running: a run holds the lock.
  std::string status = st.meta("status").value_or("?");
  {
    const int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      // A shared non-blocking lock fails only while a run holds the exclusive one, so this tells a
      // live run; "running" with the lock free means the run ended without updating its status.
      if (flock(fd, LOCK_SH | LOCK_NB) != 0) status = "running";
      else if (status == "running") status = "ended without a word (killed?); `genet run` goes on with it";
      close(fd);
    } else if (status == "running") {
      status = "ended without a word (killed?); `genet run` goes on with it";
    }
  }
  if (status == "finished")
    status += ": " + st.meta("message").value_or("?");
  // Improvements of the best feasible value, in the order of evaluation.
  struct Step {
    long long id;
    double f;
  };
  std::vector<Step> steps;
  for (const Record& r : all) {
    if (!r.outcome.ok) continue;
    bool feasible = true;
    for (double gj : r.outcome.g) feasible = feasible && gj >= 0;
    // Only strict improvements are kept, in id order, so a later equal value is not a step.
    if (feasible && (steps.empty() || r.outcome.f < steps.back().f)) steps.push_back({r.id, r.outcome.f});
  }

  if (format == ShowFormat::Json) {
    nlohmann::ordered_json j;
    j["study"] = path;
    j["problem"] = st.meta("problem_path").value_or("");
    j["status"] = status;
    j["evaluations"] = static_cast<long long>(all.size());
    j["ok"] = ok;
    j["failed"] = nlohmann::ordered_json::object();
    for (const auto& [k, v] : failures) j["failed"][k] = v;
    j["program_seconds"] = program_seconds;
    // The last history row's iteration, or 0 before any batch.
    j["iterations"] = hist.empty() ? 0 : hist.back().iteration;
    if (best) {
      nlohmann::ordered_json b;
      b["id"] = best->id;
      b["objective"] = best->outcome.f;
      for (std::size_t i = 0; i < vars.size(); ++i) b["x"][vars[i]] = best->x[i];
      b["constraints"] = nlohmann::ordered_json::object();
      for (std::size_t k = 0; k < cons.size(); ++k) b["constraints"][cons[k]] = best->outcome.g[k];
      j["best"] = b;
    } else {
      j["best"] = nullptr;
    }
    j["improvements"] = nlohmann::ordered_json::array();
    for (const Step& s : steps) j["improvements"].push_back({{"id", s.id}, {"objective", s.f}});
    out << j.dump(2) << "\n";
    return kExitOk;
  }

  out << "study: " << path << "\n";
  out << "problem: " << st.meta("problem_path").value_or("?") << "\n";
  out << "status: " << status << "\n";
  out << "evaluations: " << all.size() << " (" << ok << " ok";
  for (const auto& [k, v] : failures) out << ", " << v << " " << k;
  out << "), iterations: " << (hist.empty() ? 0 : hist.back().iteration) << ", program time: " << std::fixed
      << std::setprecision(1) << program_seconds << " s\n" << std::defaultfloat;
  if (best) {
    out << "best: " << number(best->outcome.f) << " (evaluation " << best->id << ")\n";
    for (std::size_t i = 0; i < vars.size(); ++i) out << "  " << vars[i] << " = " << number(best->x[i]) << "\n";
    for (std::size_t k = 0; k < cons.size(); ++k) out << "  " << cons[k] << ": " << number(best->outcome.g[k]) << "\n";
  } else {
    out << "best: no feasible point yet\n";
  }
  if (!steps.empty()) {
    out << "improvements (evaluation: best):\n";
    // Only the last ten improvements are listed, e.g. 13 steps print "... 3 earlier" and then the
    // last 10.
    const std::size_t from = steps.size() > 10 ? steps.size() - 10 : 0;
    if (from > 0) out << "  ... " << from << " earlier\n";
    for (std::size_t i = from; i < steps.size(); ++i) out << "  " << steps[i].id << ": " << number(steps[i].f) << "\n";
  }
  return kExitOk;
}

}  // namespace genet::cli
