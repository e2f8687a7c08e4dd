/*
 * Runs the user's evaluator program once per evaluation, as a child process in its own directory
 * and process group, and turns what it leaves behind into an Outcome. start writes params.json,
 * sets the GENET_ environment variables and forks. wait sleeps in sigtimedwait until a child
 * exits, a signal arrives or a timeout or kill deadline falls due; it then escalates from SIGTERM
 * to SIGKILL and reaps. finish classifies each ended attempt and retries it through spawn while
 * retries remain. block_signals must run first in the calling thread, so SIGCHLD and the interrupt
 * signals stay pending for sigtimedwait.
 */
#include "cli/runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

extern char** environ;

namespace genet::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kTail = 4000;  // bytes of each output kept in the store

// Integer variables print without a decimal point while their magnitude is below 9e15, where a
// double still holds every whole number exactly. Otherwise to_chars gives the shortest text that
// reads back as the same double: 3.0 gives "3" and 0.1 gives "0.1".
std::string shortest(double v, bool integer) {
  if (integer && std::fabs(v) < 9.0e15) return std::to_string(static_cast<long long>(v));
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Replaces each {key} with its value. The search resumes after the inserted text, so a value that
// itself holds a placeholder is not expanded again: "{id}/{id}" with id 7 gives "7/7".
std::string replace_all(std::string s, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    const std::string k = "{" + key + "}";
    for (std::size_t p = s.find(k); p != std::string::npos; p = s.find(k, p + value.size())) s.replace(p, k.size(), value);
  }
  return s;
}

// The last kTail bytes of a file (all of it when shorter).
std::string tail_of(const std::string& path) {
  // A file that cannot be opened gives the empty string. A file of 10000 bytes is read from offset
  // 6000, which gives its last 4000 bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > static_cast<std::streamoff>(kTail) ? size - static_cast<std::streamoff>(kTail) : 0;
  in.seekg(from);
  std::string s(static_cast<std::size_t>(size - from), '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// found tells a missing file apart from an empty one; both return "".
std::string whole(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::stringstream buf;
  if (found) buf << in.rdbuf();
  return buf.str();
}

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A value of the results: a finite number, else the failure's kind.
const char* value_of(const nlohmann::json& v, double& to) {
  // Returns nullptr on success, with the value in to. It returns "nan" for a non-finite number, a
  // null, or nan/inf written as a string in any case. It returns "garbage" for anything else, such
  // as true, an array or another string.
  if (v.is_number()) {
    to = v.get<double>();
    return std::isfinite(to) ? nullptr : "nan";
  }
  if (v.is_null()) return "nan";  // how JSON writers put NaN
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "nan" || s == "inf" || s == "-inf" || s == "infinity" || s == "-infinity") return "nan";
  }
  return "garbage";
}

// Decides whether output that failed to parse held a non-JSON NaN or Infinity. A token counts only
// with no letter or digit on either side, so "NaN" in {"objective": NaN} counts and "inf" in
// "info" does not.
bool has_nan_token(const std::string& text) {
  for (const char* t : {"NaN", "Infinity", "nan", "inf"}) {
    for (std::size_t p = text.find(t); p != std::string::npos; p = text.find(t, p + 1)) {
      const std::size_t q = p + std::strlen(t);
      const bool left = p == 0 || !std::isalnum(static_cast<unsigned char>(text[p - 1]));
      const bool right = q >= text.size() || !std::isalnum(static_cast<unsigned char>(text[q]));
      if (left && right) return true;
    }
  }
  return false;
}

}  // namespace

// On failure, only ok, failure and message change, and failure is one of "garbage", "missing" or
// "nan". f and g are written only on success, which also clears any failure left from an earlier
// attempt.
void parse_results(const std::string& text, const std::vector<std::string>& constraints, Outcome& o) {
  o.ok = false;
  auto fail = [&o](const char* kind, std::string message) {
    o.failure = kind;
    o.message = std::move(message);
  };
  // The whole text as JSON, else its last non-empty line (a program may log
  // before it prints its results).
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  // For "step 3\n{\"objective\": 2.5}\n", the whole text fails to parse, its last non-blank line
  // parses, and the log line before it is ignored.
  if (j.is_discarded()) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    std::string last;
    if (end != std::string::npos) {
      const std::size_t begin = text.rfind('\n', end);
      // begin is the newline before the last line, or npos for a one-line text; in that case the
      // line starts at 0.
      last = text.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
    }
    j = nlohmann::json::parse(last, nullptr, false);
    if (j.is_discarded()) {
      if (has_nan_token(last)) return fail("nan", "the results hold NaN or Infinity (not numbers): " + last.substr(0, 200));
      if (last.empty()) return fail("garbage", "no results: the output is empty");
      return fail("garbage", "the results are not JSON: " + last.substr(0, 200));
    }
  }
  if (!j.is_object()) return fail("garbage", "the results are not a JSON object: " + j.dump().substr(0, 200));
  // The value of "objective" goes through value_of, so a string "inf" or a null is a "nan"
  // failure, and "abc" is a "garbage" failure.
  if (!j.contains("objective")) return fail("missing", "the results have no \"objective\"");
  double f = 0;
  if (const char* kind = value_of(j["objective"], f))
    return fail(kind, std::string("objective is ") + (std::string(kind) == "nan" ? "not a finite number: " : "not a number: ") +
                          j["objective"].dump());
  // Constraints are read from a "constraints" object when there is one, else from the top level
  // next to "objective". {"objective": 1, "g1": 0.5} and {"objective": 1, "constraints": {"g1":
  // 0.5}} give the same result.
  const nlohmann::json* table = &j;
  if (j.contains("constraints")) {
    if (!j["constraints"].is_object())
      return fail("garbage", "\"constraints\" is not an object of named values: " + j["constraints"].dump().substr(0, 200));
    table = &j["constraints"];
  }
  // Values are filled in the order of the problem's constraint names. Keys not among them are
  // ignored, and the first missing or bad one ends the parse.
  std::vector<double> g(constraints.size());
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const auto it = table->find(constraints[i]);
    if (it == table->end()) return fail("missing", "constraint \"" + constraints[i] + "\" is missing from the results");
    if (const char* kind = value_of(*it, g[i]))
      return fail(kind, "constraint \"" + constraints[i] + "\" is not a finite number: " + it->dump());
  }
  o.ok = true;
  o.f = f;
  o.g = std::move(g);
  o.failure.clear();
  o.message.clear();
}

// Places the command where a launcher word is exactly {argv}, or after the launcher's last word
// when there is no such word; placeholders are expanded in both. ["nice", "-n", "5"] gives nice -n
// 5 followed by the command; an empty launcher gives the command alone.
std::vector<std::string> expand_command(const std::vector<std::string>& launcher, const std::vector<std::string>& command,
                                        const std::map<std::string, std::string>& values) {
  std::vector<std::string> out;
  bool placed = false;
  for (const std::string& w : launcher) {
    if (w == "{argv}") {
      for (const std::string& c : command) out.push_back(replace_all(c, values));
      placed = true;
    } else {
      out.push_back(replace_all(w, values));
    }
  }
  if (!placed)
    for (const std::string& c : command) out.push_back(replace_all(c, values));
  return out;
}

void block_signals() {
  // SIGCHLD needs a handler of its own to be sure to stay pending while
  // blocked; it never runs, sigtimedwait takes the signal.
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  // Blocked, these signals stay pending for sigtimedwait in wait instead of taking their default
  // actions; threads created later inherit the mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// One evaluation across all its attempts. pid is -1 while no process runs. kill_at is the deadline
// for the next signal and is consulted only when a timeout is set or a SIGTERM has been sent.
// term_sent means the next step at kill_at is SIGKILL.
struct Runner::Job {
  long long id = 0;
  std::vector<double> x;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  pid_t pid = -1;
  Clock::time_point began;
  bool timed_out = false, cancelled = false, term_sent = false;
  Clock::time_point kill_at;
  Outcome o;
};

// The kill grace is the file's kill_grace, raised to least_grace when that is larger.
Runner::Runner(const ProblemFile& problem, std::vector<std::string> launcher, double least_grace)
    : pf_(problem), launcher_(std::move(launcher)), grace_(std::max(problem.evaluator.kill_grace, least_grace)) {}

// Jobs still running are killed as whole groups and reaped, so no child outlives the Runner; each
// Job is then freed.
Runner::~Runner() {
  for (Job* j : jobs_) {
    if (j->pid > 0) {
      killpg(j->pid, SIGKILL);
      waitpid(j->pid, nullptr, 0);
    }
    delete j;
  }
}

// Expands {id} and {study}, the study file's stem, then resolves a relative result against the
// study's directory. Study "/w/opt.db" with the default "{study}.runs/{id}" and id 12 gives
// "/w/opt.runs/12".
std::string Runner::workdir(long long id) const {
  const fs::path study(pf_.study);
  const std::string w = replace_all(pf_.evaluator.workdir,
                                    {{"id", std::to_string(id)}, {"study", study.stem().string()}});
  const fs::path p(w);
  return (p.is_absolute() ? p : study.parent_path() / p).lexically_normal().string();
}

std::vector<std::string> Runner::argv(long long id) const {
  const std::string wd = workdir(id);
  // The copy leaves the file's command unchanged. A bare name with no slash, such as python3, is
  // left as it is for execvpe to search in PATH.
  std::vector<std::string> command = pf_.evaluator.command;
  // A program named by a relative path is found from the problem file's
  // directory (each evaluation runs in a directory of its own).
  if (command[0].find('/') != std::string::npos && fs::path(command[0]).is_relative())
    command[0] = (fs::path(pf_.dir) / command[0]).lexically_normal().string();
  // {timeout} is the configured number of seconds in shortest form, such as 30 or 2.5, and 0 when
  // none is set.
  return expand_command(launcher_, command,
                        {{"id", std::to_string(id)},
                         {"workdir", wd},
                         {"params", (fs::path(wd) / "params.json").string()},
                         {"problem_dir", pf_.dir},
                         {"timeout", shortest(pf_.evaluator.timeout, false)}});
}

// Writes one key per variable, in file order, so x must hold one value per variable. Integer
// variables below 9e15 become JSON integers, so 4.0 is written as 4, and the text ends with a
// newline.
std::string Runner::params_json(std::span<const double> x) const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < pf_.variables.size(); ++i) {
    if (pf_.variables[i].integer && std::fabs(x[i]) < 9.0e15) j[pf_.variables[i].name] = static_cast<long long>(x[i]);
    else j[pf_.variables[i].name] = x[i];
  }
  return j.dump(2) + "\n";
}

// GENET_RESULTS is added only when a results file is set. Each variable gets one GENET_VAR_<name>,
// with integer variables written whole.
std::vector<std::string> Runner::environment(long long id, std::span<const double> x) const {
  const std::string wd = workdir(id);
  std::vector<std::string> env;
  env.push_back("GENET_ID=" + std::to_string(id));
  env.push_back("GENET_WORKDIR=" + wd);
  env.push_back("GENET_PARAMS=" + (fs::path(wd) / "params.json").string());
  if (!pf_.evaluator.results.empty())
    env.push_back("GENET_RESULTS=" + (fs::path(wd) / pf_.evaluator.results).string());
  for (std::size_t i = 0; i < pf_.variables.size(); ++i)
    env.push_back("GENET_VAR_" + pf_.variables[i].name + "=" + shortest(x[i], pf_.variables[i].integer));
  return env;
}

// From here on the Job is owned through jobs_ and freed by reap or the destructor. When spawn
// fails to launch, the job stays with pid -1, and the next reap reports or retries it.
void Runner::start(long long id, std::span<const double> x) {
  auto* job = new Job;
  jobs_.push_back(job);
  job->id = id;
  job->x.assign(x.begin(), x.end());
  job->argv = argv(id);
  const std::string wd = workdir(id);
  // Inherited GENET_ variables are dropped, so only this evaluation's values, added next, appear.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GENET_", 6) != 0) job->env.emplace_back(*e);
  for (std::string& e : environment(id, x)) job->env.push_back(std::move(e));
  job->o.id = id;
  job->o.workdir = wd;
  spawn(*job);
}

// Starts one attempt. On any launch failure it sets failure to "launch", leaves pid at -1 and
// returns; finish produces the outcome later. The outputs of a previous attempt are removed first,
// so a retry never reads stale results.
void Runner::spawn(Job& job) {
  Outcome& o = job.o;
  ++o.attempts;
  o.started = unix_now();
  job.began = Clock::now();
  job.timed_out = job.term_sent = false;
  job.pid = -1;
  const fs::path wd(o.workdir);
  std::error_code ec;
  fs::create_directories(wd, ec);
  for (const char* stale : {"stdout.txt", "stderr.txt"}) fs::remove(wd / stale, ec);
  if (!pf_.evaluator.results.empty()) fs::remove(wd / pf_.evaluator.results, ec);
  {
    std::ofstream params(wd / "params.json", std::ios::binary | std::ios::trunc);
    params << params_json(job.x);
    if (!params.flush()) {
      o.failure = "launch";
      o.message = "cannot write " + (wd / "params.json").string() + ": " + std::strerror(errno);
      return;
    }
  }
  // The pointer arrays point into the Job's strings, which must stay unchanged until the exec.
  std::vector<char*> args, envp;
  for (std::string& a : job.argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : job.env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = (wd / "stdout.txt").string(), err = (wd / "stderr.txt").string();
  int report[2];  // the child's errno if exec fails; closed by a successful exec
  // With O_CLOEXEC, a successful exec closes the child's write end, so the parent's read sees end
  // of file; a failed exec writes the child's errno instead.
  if (pipe2(report, O_CLOEXEC) != 0) {
    o.failure = "launch";
    o.message = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // Saved before the fork for the check below. If the parent died before prctl took effect, the
  // child has been reparented and would not be killed, so it exits at once.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: a group of its own (a timeout ends all of it), killed if
    // the command dies, the signals as a fresh program expects them.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    // Dispositions set to SIG_DFL and the signal mask survive exec. The blocked set inherited from
    // block_signals is therefore cleared, and these signals go back to their defaults.
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int e = 0;
    const int in = open("/dev/null", O_RDONLY);
    const int o1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int o2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // stdin is /dev/null, so the program never waits on the terminal. Any failed step keeps its
    // errno for the report.
    if (in < 0 || o1 < 0 || o2 < 0 || dup2(in, 0) < 0 || dup2(o1, 1) < 0 || dup2(o2, 2) < 0 || chdir(wd.c_str()) != 0)
      e = errno;
    if (e == 0) {
      execvpe(args[0], args.data(), envp.data());
      e = errno;
    }
    [[maybe_unused]] ssize_t n = write(report[1], &e, sizeof e);
    // _exit skips the atexit handlers and stream buffers that the child copied from the parent by
    // fork.
    _exit(127);
  }
  // The parent must close its copy of the write end, or the read below would never see end of
  // file.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    o.failure = "launch";
    o.message = std::string("fork: ") + std::strerror(errno);
    return;
  }
  setpgid(pid, pid);  // also here: no window in which a kill misses the group
  job.pid = pid;
  int e = 0;
  ssize_t n;
  do n = read(report[0], &e, sizeof e);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  // A full errno means exec failed: the child is reaped at once and the attempt counts as a launch
  // failure. End of file means the program is running.
  if (n == static_cast<ssize_t>(sizeof e)) {
    waitpid(pid, nullptr, 0);
    job.pid = -1;
    o.failure = "launch";
    o.message = "cannot run " + job.argv[0] + ": " + std::strerror(e);
    return;
  }
  o.failure.clear();
  o.message.clear();
  // The deadline counts from began, which was set before the fork. Without a timeout, kill_at
  // matters only after cancel_all sets it.
  if (pf_.evaluator.timeout > 0) job.kill_at = job.began + std::chrono::duration_cast<Clock::duration>(
                                                             std::chrono::duration<double>(pf_.evaluator.timeout));
}

// Judges an ended attempt in a fixed order: never started, cancelled, timed out, killed by a
// signal, non-zero exit, then the results. A program that exits 0 after its SIGTERM still counts
// as a timeout. seconds adds up over all attempts.
void Runner::finish(Job& job, int status, std::vector<Outcome>& out) {
  Outcome& o = job.o;
  o.seconds += std::chrono::duration<double>(Clock::now() - job.began).count();
  const fs::path wd(o.workdir);
  o.stdout_tail = tail_of((wd / "stdout.txt").string());
  o.stderr_tail = tail_of((wd / "stderr.txt").string());
  o.exit_code = -1;
  o.signal = 0;
  o.ok = false;
  if (job.pid < 0) {
    // Not started: the failure is already set.
  } else if (job.cancelled) {
    o.failure = "cancelled";
    o.message = "ended by the user";
  } else if (job.timed_out) {
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    else if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    o.failure = "timeout";
    std::ostringstream s;
    s << "no result within the timeout of " << pf_.evaluator.timeout << " s: its process group was ended";
    o.message = s.str();
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
    o.failure = "crash";
    o.message = "killed by signal " + std::to_string(o.signal) + " (" + strsignal(o.signal) + ")";
  } else if (WEXITSTATUS(status) != 0) {
    o.exit_code = WEXITSTATUS(status);
    o.failure = "exit";
    o.message = "exit status " + std::to_string(o.exit_code);
  } else {
    o.exit_code = 0;
    std::string text;
    // With no results file, standard output is parsed. Otherwise only the named file in the
    // working directory is parsed, and a missing file is a "garbage" failure.
    if (pf_.evaluator.results.empty()) {
      bool found;
      text = whole((wd / "stdout.txt").string(), found);
      parse_results(text, pf_.constraints, o);
    } else {
      bool found;
      text = whole((wd / pf_.evaluator.results).string(), found);
      if (!found) {
        o.failure = "garbage";
        o.message = "no results file " + pf_.evaluator.results + " in the working directory";
      } else {
        parse_results(text, pf_.constraints, o);
      }
    }
  }
  job.pid = -1;
  // attempts counts the attempts made so far. With retries = 2, the first and second failures
  // start again and the third is reported. Cancelled jobs are never retried.
  if (!o.ok && !job.cancelled && o.attempts <= pf_.evaluator.retries) {
    spawn(job);
    if (job.pid > 0) return;
    // Could not start again: fall through with the launch failure, or retry.
    if (o.attempts <= pf_.evaluator.retries) return finish(job, 0, out);
  }
  out.push_back(o);
}

void Runner::reap(std::vector<Outcome>& out) {
  // k advances only when the job stays, because erase moves the next job into slot k.
  for (std::size_t k = 0; k < jobs_.size();) {
    Job& job = *jobs_[k];
    bool ended = job.pid < 0;
    int status = 0;
    if (!ended) {
      // Seen without reaping: the group's other processes are ended while
      // the group's number cannot yet be taken by another process.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(job.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == job.pid) {
        // SIGKILL to the group ends the processes the program left behind; the waitpid that
        // follows reaps the program and fills status.
        killpg(job.pid, SIGKILL);
        waitpid(job.pid, &status, 0);
        ended = true;
      }
    }
    if (ended) {
      const std::size_t before = out.size();
      finish(job, status, out);
      // finish pushes an Outcome exactly when the job is done; a retried job stays in jobs_ with
      // its new process.
      if (out.size() > before) {  // done (not started again)
        delete jobs_[k];
        jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
    }
    ++k;
  }
}

// Returns at once with whatever has already ended. Otherwise it waits up to seconds, or less when
// a timeout or kill deadline comes first, and may return an empty list. interrupts counts each
// SIGINT, SIGTERM and SIGHUP received, for the caller to act on.
std::vector<Outcome> Runner::wait(double seconds, int& interrupts) {
  std::vector<Outcome> out;
  reap(out);
  if (!out.empty()) return out;
  auto now = Clock::now();
  auto until = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (Job* j : jobs_)
    if ((pf_.evaluator.timeout > 0 || j->term_sent) && j->kill_at < until) until = j->kill_at;
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  const double left = std::max(0.0, std::chrono::duration<double>(until - now).count());
  // The time left is split into whole seconds and nanoseconds; a deadline already passed gives
  // zero, which makes this a poll.
  timespec ts{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
  // sigtimedwait takes a pending SIGCHLD, so the next wait does not return at once for the same
  // exit. The exits themselves are found by reap, not by the signal.
  const int sig = sigtimedwait(&set, nullptr, &ts);
  if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) ++interrupts;
  // Timeouts: SIGTERM to the group, SIGKILL after the grace time.
  now = Clock::now();
  for (Job* j : jobs_) {
    if (j->pid < 0 || now < j->kill_at) continue;
    if (j->term_sent) {
      killpg(j->pid, SIGKILL);
      // Set to the maximum, so SIGKILL is sent once and this deadline no longer shortens later
      // waits.
      j->kill_at = Clock::time_point::max();
    } else if (pf_.evaluator.timeout > 0 || j->cancelled) {
      // A cancelled job is reported as cancelled rather than as a timeout.
      j->timed_out = !j->cancelled;
      j->term_sent = true;
      killpg(j->pid, SIGTERM);
      j->kill_at = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(grace_));
    }
  }
  reap(out);
  return out;
}

// Marks each job cancelled at most once. Running groups not yet signalled get SIGTERM now, and
// wait sends the SIGKILL after the grace time. Jobs already signalled for a timeout keep their
// kill deadline.
void Runner::cancel_all() {
  const auto now = Clock::now();
  for (Job* j : jobs_) {
    if (j->cancelled) continue;
    j->cancelled = true;
    if (j->pid > 0 && !j->term_sent) {
      j->term_sent = true;
      killpg(j->pid, SIGTERM);
      j->kill_at = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(grace_));
    }
  }
}

}  // namespace genet::cli
