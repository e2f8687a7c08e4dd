// The console of a run: terminal mode, stop signals and the ways out.
//
// All state lives in namespace-scope variables because signal handlers read
// it; everything a handler touches is a sig_atomic_t flag, a termios copy
// written before the handlers are installed, or a lock-free atomic pointer.

#include "console/terminal.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace genet {
namespace {

// Sessions may nest (a program and a helper both create one); only the
// outermost sets up and tears down.
int session_depth = 0;

termios user_termios{};  // the terminal's mode when the run first held it
termios run_termios{};   // user_termios without echo and line buffering

volatile std::sig_atomic_t terminal = 0;  // stdin is a terminal we manage
// user_termios and run_termios are taken. A run started in the background
// takes them when it first holds the foreground: until then the terminal is
// in whatever mode the shell's line editor keeps it.
volatile std::sig_atomic_t have_modes = 0;
volatile std::sig_atomic_t want_run = 0;  // the run's mode is wanted now
volatile std::sig_atomic_t applied = 0;   // the run's mode is set now
volatile std::sig_atomic_t stop = 0;      // a stop signal awaits the search
// Stop signals seen in this session; clear_stop() leaves it alone, so a
// second signal ends the process even after the first stop was handed out.
volatile std::sig_atomic_t stop_signals = 0;

std::atomic<void (*)()> emergency_flush{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Signals whose default action ends the process: the terminal must be given
// back first. Ignored ones stay ignored.
constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS,
                                 SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};
// Signals that would end the process silently where the failed write can say
// what failed: a console whose reader is gone (EPIPE) ends the run as a stop
// key does, a report file over the file-size limit (EFBIG) is named.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

struct sigaction previous[NSIG];  // dispositions to give back at the end
bool installed[NSIG] = {};
struct sigaction suspend_action;  // reinstalled after each Ctrl-Z

// The process may change the terminal only from the foreground: from the
// background tcsetattr would stop it with SIGTTOU. A terminal that is not the
// controlling one (tcgetpgrp fails) has no foreground to respect.
bool in_foreground() {
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 || group == getpgrp();
}

// Takes the user's mode from the terminal once the run holds it.
bool take_modes() {
  if (have_modes) return true;
  if (!in_foreground()) return false;
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  user_termios = mode;
  run_termios = mode;
  run_termios.c_lflag &= ~(ICANON | ECHO);
  // Reads return at once with what is waiting; keys are read only after
  // poll(2) reported them, and a pause switches back to the user's mode.
  run_termios.c_cc[VMIN] = 0;
  run_termios.c_cc[VTIME] = 0;
  have_modes = 1;
  return true;
}

// From the background the shell owns the terminal and its mode (a run
// stopped by SIGSTOP, then bg, never saw its mode taken back); tcsetattr
// there would stop the process with SIGTTOU.
void put_user_mode() {
  if (!applied) return;
  applied = 0;
  if (in_foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &user_termios);
}

// Sets whichever mode is wanted now; used after fg and after a line of input.
void apply_wanted_mode() {
  if (!terminal) return;
  if (!want_run) {
    put_user_mode();
  } else if (in_foreground()) {
    const bool first = !have_modes;
    if (!take_modes()) return;
    // Keys typed before the run first held the terminal (Enter pressed while
    // the program was being built) were meant for the shell, not the search.
    tcsetattr(STDIN_FILENO, first ? TCSAFLUSH : TCSANOW, &run_termios);
    applied = 1;
  }
}

void restore_user_mode() {
  const int saved_errno = errno;
  want_run = 0;
  put_user_mode();
  errno = saved_errno;
}

void set_disposition(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// The first stop signal asks the search to stop; it ends as on a stop key,
// with its final report. A second SIGINT or SIGTERM means the user will not
// wait for that report. A hang-up never does: closing a terminal window
// sends SIGHUP, and the shell may send another, but nobody is there to ask
// for more than a stop.
void on_stop_signal(int sig) {
  const int saved_errno = errno;
  if (stop_signals == 0 || sig == SIGHUP) {
    if (stop_signals == 0) stop = 1;
    stop_signals = 1;
    errno = saved_errno;
    return;
  }
  restore_user_mode();
  if (void (*flush)() = emergency_flush.load()) flush();
  set_disposition(sig, SIG_DFL);
  raise(sig);
  unblock(sig);   // the default action ends the process here
  _exit(128 + sig);  // not reached
}

void on_ignored_signal(int) {}

void on_suspend(int) {
  const int saved_errno = errno;
  put_user_mode();  // want_run stays: fg brings the run's mode back
  set_disposition(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  unblock(SIGTSTP);  // the process stops here until SIGCONT
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigaction(SIGTSTP, &suspend_action, nullptr);
  apply_wanted_mode();
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  apply_wanted_mode();
  errno = saved_errno;
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  restore_user_mode();
  sigaction(sig, &previous[sig], nullptr);
  // A fault happens again when the handler returns, now under the previous
  // action (which keeps its report exact); any other signal is sent again.
  const bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) &&
                     info != nullptr && info->si_code > 0;
  if (!fault) raise(sig);
}

// Installs a handler unless the signal is ignored: a run started under nohup
// or in the background of a script keeps ignoring what its parent ignored.
void install(int sig, const struct sigaction& action) {
  struct sigaction current {};
  sigaction(sig, nullptr, &current);
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;
  sigaction(sig, &action, &previous[sig]);
  installed[sig] = true;
}

void install_handlers() {
  struct sigaction stop_action {};
  stop_action.sa_handler = on_stop_signal;
  sigemptyset(&stop_action.sa_mask);
  for (int sig : kStopSignals) sigaddset(&stop_action.sa_mask, sig);
  stop_action.sa_flags = 0;  // no SA_RESTART: a blocking read of a pause must end
  for (int sig : kStopSignals) install(sig, stop_action);

  // A handler that does nothing rather than SIG_IGN: commands run from a
  // pause get the default action back when they start.
  struct sigaction ignore_action {};
  ignore_action.sa_handler = on_ignored_signal;
  sigemptyset(&ignore_action.sa_mask);
  ignore_action.sa_flags = SA_RESTART;
  for (int sig : kIgnoredSignals) install(sig, ignore_action);

  if (!terminal) return;
  suspend_action = {};
  suspend_action.sa_handler = on_suspend;
  sigemptyset(&suspend_action.sa_mask);
  suspend_action.sa_flags = SA_RESTART;
  install(SIGTSTP, suspend_action);

  struct sigaction continue_action {};
  continue_action.sa_handler = on_continue;
  sigemptyset(&continue_action.sa_mask);
  continue_action.sa_flags = SA_RESTART;
  install(SIGCONT, continue_action);

  struct sigaction fatal_action {};
  fatal_action.sa_sigaction = on_fatal_signal;
  sigemptyset(&fatal_action.sa_mask);
  fatal_action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;  // a stack overflow too
  for (int sig : kFatalSignals) install(sig, fatal_action);
}

void uninstall_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!installed[sig]) continue;
    sigaction(sig, &previous[sig], nullptr);
    installed[sig] = false;
  }
}

// A closed 0, 1 or 2 would be handed to the next file opened, and the
// console's reads or writes would then hit that file.
void make_standard_fds_valid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void restore_at_exit() { restore_user_mode(); }

}  // namespace

ConsoleSession::ConsoleSession() {
  make_standard_fds_valid();
  if (session_depth++ > 0) return;

  stop = 0;
  stop_signals = 0;
  have_modes = 0;
  termios mode{};
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &mode) == 0) {
    terminal = 1;
    want_run = 1;
  }
  install_handlers();

  static bool exit_hook_registered = false;
  if (!exit_hook_registered) exit_hook_registered = std::atexit(restore_at_exit) == 0;

  apply_wanted_mode();
}

ConsoleSession::~ConsoleSession() {
  if (--session_depth > 0) return;
  restore_user_mode();
  uninstall_handlers();
  terminal = 0;
  have_modes = 0;
  stop = 0;
  stop_signals = 0;
}

bool ConsoleSession::is_terminal() { return terminal != 0; }

void ConsoleSession::cooked_mode() { restore_user_mode(); }

void ConsoleSession::run_mode() {
  if (!terminal) return;
  want_run = 1;
  apply_wanted_mode();
}

void ConsoleSession::restore() { restore_user_mode(); }

// Nothing tells a run that `fg` made it the foreground again after `bg`, or
// that the shell set its own mode meanwhile: the run looks for itself.
void ConsoleSession::keep_run_mode() {
  if (!terminal || !want_run || !in_foreground()) return;
  termios now{};
  if (applied && tcgetattr(STDIN_FILENO, &now) == 0 &&
      (now.c_lflag & (ICANON | ECHO)) == (run_termios.c_lflag & (ICANON | ECHO)))
    return;
  apply_wanted_mode();
}

void ConsoleSession::request_stop() { stop = 1; }

bool ConsoleSession::stop_requested() { return stop != 0; }

void ConsoleSession::clear_stop() { stop = 0; }

void ConsoleSession::set_emergency_flush(void (*flush)()) { emergency_flush.store(flush); }

}  // namespace genet
