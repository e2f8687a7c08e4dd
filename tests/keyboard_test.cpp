// Keys for the search: scripted keys, standard input as keys, the terminal's
// mode and the stop signals.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/keyboard.hpp"
#include "console/terminal.hpp"

namespace genet {
namespace {

constexpr int kNoKey = KeySource::kNoKey;
constexpr int kStop = KeySource::kStopRequest;

// Enough polls for several slow-path visits; used to show that nothing comes.
constexpr long kFewPolls = 100'000;

// Polls until something other than kNoKey comes; kNoKey if nothing does
// within `limit` polls. The limit only keeps a broken source from hanging.
int next_event(KeySource& keys, long limit = 500'000'000) {
  for (long i = 0; i < limit; ++i) {
    const int key = keys.poll();
    if (key != kNoKey) return key;
  }
  return kNoKey;
}

// Puts a file descriptor on standard input while the object lives.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    } else {
      close(STDIN_FILENO);
    }
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

// Default actions for the signals a test sends, whatever the test runner
// left them at (a runner under nohup ignores SIGHUP); the old ones come back.
class DefaultSignals {
 public:
  DefaultSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      sigaction(kSignals[i], &action, &saved_[i]);
    }
  }
  ~DefaultSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

 private:
  struct sigaction saved_[std::size(kSignals)];
};

void (*handler_of(int sig))(int) {
  struct sigaction action {};
  sigaction(sig, nullptr, &action);
  return action.sa_handler;
}

// The read end of a pipe that holds `text`; the write end is closed, so the
// text is followed by end of input.
int pipe_holding(std::string_view text) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  if (write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  close(ends[1]);
  return ends[0];
}

// What `act` writes to standard error (a short text: it fits a pipe).
std::string stderr_of(const std::function<void()>& act) {
  int ends[2];
  if (pipe(ends) != 0) return "(no pipe)";
  const int saved = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  act();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(ends[0]);
  return text;
}

struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  termios mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  int master = -1, slave = -1;
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The run's mode: the user's mode without echo and line buffering, reads
// that do not wait, and Ctrl-C / Ctrl-Z still turned into signals.
bool is_run_mode_of(const termios& run, const termios& user) {
  return (run.c_lflag & (ICANON | ECHO)) == 0 && (run.c_lflag & ISIG) == (user.c_lflag & ISIG) &&
         run.c_cc[VMIN] == 0 && run.c_cc[VTIME] == 0 && run.c_iflag == user.c_iflag &&
         run.c_oflag == user.c_oflag && run.c_cflag == user.c_cflag;
}

void wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, -1);
}

// Result of a forked child: exit status, or 1000 + signal number.
int outcome(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ------------------------------------------------------------ ScriptedKeys

TEST(ScriptedKeys, DeliversEachKeyExactlyAtItsPollNumber) {
  struct Case {
    const char* name;
    std::vector<std::pair<long, int>> keys;
    long polls;
  };
  const Case cases[] = {
      {"first poll", {{1, 'a'}}, 10},
      {"consecutive polls", {{1, 'a'}, {2, 'b'}, {3, 'c'}, {5, ' '}, {6, '1'}}, 20},
      {"far apart", {{999, '9'}, {1000, '8'}, {123'456, '1'}}, 200'000},
      {"stop request", {{4, kStop}, {5, 'x'}}, 10},
      {"nothing scripted", {}, 5'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<long, int> at(c.keys.begin(), c.keys.end());
    ScriptedKeys keys(c.keys);
    EXPECT_EQ(keys.polls(), 0);
    for (long n = 1; n <= c.polls; ++n) {
      const auto scripted = at.find(n);
      ASSERT_EQ(keys.poll(), scripted == at.end() ? kNoKey : scripted->second) << "poll " << n;
      ASSERT_EQ(keys.polls(), n);
    }
  }
}

TEST(ScriptedKeys, AnswersPausesWithItsLinesThenEndOfInput) {
  ScriptedKeys keys({{2, ' '}}, {"", "ls"});
  std::string line = "stale";
  EXPECT_TRUE(keys.read_line(line));
  EXPECT_EQ(line, "");
  EXPECT_TRUE(keys.read_line(line));
  EXPECT_EQ(line, "ls");
  EXPECT_FALSE(keys.read_line(line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(keys.read_line(line));
  EXPECT_EQ(keys.lines_read(), 2);
  // Pauses do not move the keys.
  EXPECT_EQ(keys.poll(), kNoKey);
  EXPECT_EQ(keys.poll(), ' ');
}

TEST(ScriptedKeys, RejectsPollNumbersThatAreNotAscendingFromOne) {
  const std::vector<std::pair<long, int>> scripts[] = {
      {{0, 'a'}}, {{-3, 'a'}}, {{2, 'a'}, {2, 'b'}}, {{5, 'a'}, {3, 'b'}}};
  for (const auto& script : scripts) EXPECT_THROW(ScriptedKeys{script}, std::invalid_argument);
}

// ----------------------------------------------------- standard input keys

// One step against standard input: 'k' polls for the key text[0], 'n' sees no
// key, 'l' reads the line `text`, 'e' meets end of input in a pause.
struct Step {
  char op;
  std::string text;
};

void run_steps(KeySource& keys, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " '" + step.op + "' " + step.text);
    std::string line = "stale";
    switch (step.op) {
      case 'k':
        EXPECT_EQ(next_event(keys), static_cast<unsigned char>(step.text[0]));
        break;
      case 'n':
        EXPECT_EQ(next_event(keys, kFewPolls), kNoKey);
        break;
      case 'l':
        EXPECT_TRUE(keys.read_line(line));
        EXPECT_EQ(line, step.text);
        break;
      case 'e':
        EXPECT_FALSE(keys.read_line(line));
        EXPECT_EQ(line, "");
        break;
    }
  }
}

TEST(ConsoleKeys, BytesOfRedirectedInputAreTheKeysInOrder) {
  const std::string long_line(300, 'x');  // longer than the read-ahead buffer
  struct Case {
    const char* name;
    std::string input;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one key per poll", "ab\nxyz",
       {{'k', "a"}, {'k', "b"}, {'k', "\n"}, {'k', "x"}, {'k', "y"}, {'k', "z"}, {'n', ""}, {'e', ""}}},
      {"pause reads the rest of the line", "ab\nxyz",
       {{'k', "a"}, {'l', "b"}, {'k', "x"}, {'l', "yz"}, {'e', ""}, {'n', ""}, {'e', ""}}},
      {"lines before any key", "hello\n\r\nrest",
       {{'l', "hello"}, {'l', ""}, {'k', "r"}, {'l', "est"}, {'e', ""}}},
      {"carriage return stripped", "go\r\nnext\n", {{'l', "go"}, {'l', "next"}, {'e', ""}, {'n', ""}}},
      {"last line without line end", "a\nlast\r", {{'l', "a"}, {'l', "last"}, {'e', ""}}},
      {"line longer than read-ahead", long_line + "\ny",
       {{'k', "x"}, {'l', long_line.substr(1)}, {'k', "y"}, {'n', ""}, {'e', ""}}},
      {"bytes above 127", "\xe9\xff", {{'k', "\xe9"}, {'k', "\xff"}, {'n', ""}}},
      {"empty", "", {{'n', ""}, {'e', ""}, {'e', ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int input = pipe_holding(c.input);
    ASSERT_GE(input, 0);
    {
      StdinFrom redirect(input);
      ConsoleSession session;
      EXPECT_FALSE(ConsoleSession::is_terminal());
      ConsoleKeys keys;
      run_steps(keys, c.steps);
    }
    close(input);
  }
}

TEST(ConsoleKeys, DevNullGivesNoKeyAndEndsEveryPause) {
  const int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  {
    StdinFrom redirect(null);
    ConsoleSession session;
    ConsoleKeys keys;
    run_steps(keys, {{'n', ""}, {'e', ""}, {'n', ""}, {'e', ""}});
  }
  close(null);
}

// A closed standard descriptor is opened on /dev/null, so a file opened later
// cannot take its place. Each case runs in a child, which may close its
// standard output without harm.
TEST(ConsoleSession, OpensDevNullOnAClosedStandardDescriptor) {
  struct stat null_device {};
  ASSERT_EQ(stat("/dev/null", &null_device), 0);
  for (int fd = 0; fd <= 2; ++fd) {
    SCOPED_TRACE("fd " + std::to_string(fd));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fd);
      ConsoleSession session;
      struct stat now {};
      if (fstat(fd, &now) != 0) _exit(1);
      if (!S_ISCHR(now.st_mode) || now.st_rdev != null_device.st_rdev) _exit(2);
      if (open("/dev/null", O_RDONLY) <= 2) _exit(3);
      if (fd == 0) {
        ConsoleKeys keys;
        if (next_event(keys, kFewPolls) != kNoKey) _exit(4);
        std::string line;
        if (keys.read_line(line)) _exit(5);
      }
      _exit(0);
    }
    EXPECT_EQ(outcome(child), 0);
  }
}

// ---------------------------------------------------------------- terminal

TEST(ConsoleSession, TerminalRunsWithoutEchoOrLineBufferingAndIsRestored) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const termios user = pty.mode();
  ASSERT_TRUE(user.c_lflag & ICANON);
  {
    StdinFrom redirect(pty.slave);
    ConsoleSession session;
    EXPECT_TRUE(ConsoleSession::is_terminal());
    EXPECT_TRUE(is_run_mode_of(pty.mode(), user));

    ConsoleSession::cooked_mode();
    EXPECT_TRUE(same_mode(pty.mode(), user));
    ConsoleSession::run_mode();
    EXPECT_TRUE(is_run_mode_of(pty.mode(), user));

    // A key needs no Enter.
    ConsoleKeys keys;
    ASSERT_EQ(write(pty.master, "q", 1), 1);
    wait_readable(pty.slave);
    EXPECT_EQ(next_event(keys), 'q');

    // A pause reads a whole line, then the run's mode is back.
    ASSERT_EQ(write(pty.master, "go on\n", 6), 6);
    std::string line;
    EXPECT_TRUE(keys.read_line(line));
    EXPECT_EQ(line, "go on");
    EXPECT_TRUE(is_run_mode_of(pty.mode(), user));

    ConsoleSession::restore();
    EXPECT_TRUE(same_mode(pty.mode(), user));
    ConsoleSession::run_mode();
  }
  EXPECT_TRUE(same_mode(pty.mode(), user));
  EXPECT_FALSE(ConsoleSession::is_terminal());
}

// Enter pressed while the program was being built is not a command for the
// search; keys typed once the run holds the terminal are. A pause tells the
// person at the terminal what it waits for, on standard error.
TEST(ConsoleSession, TypeAheadIsDiscardedAndAPauseSaysWhatItWaitsFor) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_EQ(write(pty.master, "\n ", 2), 2);
  wait_readable(pty.slave);
  StdinFrom redirect(pty.slave);
  ConsoleSession session;
  ConsoleKeys keys;
  EXPECT_EQ(next_event(keys, kFewPolls), kNoKey);
  ASSERT_EQ(write(pty.master, "1", 1), 1);
  wait_readable(pty.slave);
  EXPECT_EQ(next_event(keys), '1');

  EXPECT_EQ(stderr_of([&] { keys.announce_pause(); }), "search paused: press Enter to continue\n");
}

// Without a terminal the keys are a script: nothing is discarded or said.
TEST(ConsoleKeys, PipedKeysAreKeptAndAPauseSaysNothing) {
  StdinFrom redirect(pipe_holding("\n1"));
  ConsoleSession session;
  ConsoleKeys keys;
  EXPECT_EQ(stderr_of([&] { keys.announce_pause(); }), "");
  EXPECT_EQ(next_event(keys), '\n');
  EXPECT_EQ(next_event(keys), '1');
}

// Ctrl-Z gives the user their mode while the run is stopped; fg takes the
// terminal again. The child is in a process group of its own, so that the
// default action of SIGTSTP stops it.
TEST(ConsoleSession, CtrlZRestoresTheTerminalAndFgSetsTheRunModeAgain) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const termios user = pty.mode();
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);
    DefaultSignals defaults;
    dup2(pty.slave, STDIN_FILENO);
    {
      ConsoleSession session;
      char go;
      if (write(to_parent[1], "s", 1) != 1 || read(to_child[0], &go, 1) != 1) _exit(1);
      raise(SIGTSTP);
      if (write(to_parent[1], "c", 1) != 1 || read(to_child[0], &go, 1) != 1) _exit(2);
    }
    _exit(0);
  }
  char seen = 0;
  ASSERT_EQ(read(to_parent[0], &seen, 1), 1);
  EXPECT_TRUE(is_run_mode_of(pty.mode(), user));
  ASSERT_EQ(write(to_child[1], "1", 1), 1);

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(same_mode(pty.mode(), user));

  kill(child, SIGCONT);
  ASSERT_EQ(read(to_parent[0], &seen, 1), 1);
  EXPECT_EQ(seen, 'c');
  EXPECT_TRUE(is_run_mode_of(pty.mode(), user));
  ASSERT_EQ(write(to_child[1], "2", 1), 1);
  EXPECT_EQ(outcome(child), 0);
  EXPECT_TRUE(same_mode(pty.mode(), user));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

// A run started in the background neither changes the terminal nor reads it
// (either would stop it with SIGTTOU / SIGTTIN while the shell owns the
// terminal). The child leads a session with the pty as its terminal; the
// grandchild runs in a background group of that session.
TEST(ConsoleSession, BackgroundRunLeavesTheTerminalAlone) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const termios user = pty.mode();
  ASSERT_EQ(write(pty.master, "k\n", 2), 2);  // a whole line: readable in the user's mode
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0 || ioctl(pty.slave, TIOCSCTTY, 0) != 0) _exit(1);
    wait_readable(pty.slave);
    const pid_t run = fork();
    if (run == 0) {
      setpgid(0, 0);
      dup2(pty.slave, STDIN_FILENO);
      {
        ConsoleSession session;
        if (!same_mode(pty.mode(), user)) _exit(2);
        ConsoleKeys keys;
        if (next_event(keys, kFewPolls) != kNoKey) _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    if (run < 0 || waitpid(run, &status, WUNTRACED) != run) _exit(4);
    if (WIFSTOPPED(status)) {
      kill(run, SIGKILL);
      _exit(5);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 6);
  }
  EXPECT_EQ(outcome(child), 0);
}

// Job control as a shell does it, for the tests below. The test's child leads
// a session with the pty as its controlling terminal, as the shell does; the
// run is the leader's child, in a process group of its own, and the two talk
// over pipes. Both end by alarm() should the code under test hang.
constexpr unsigned kJobSeconds = 20;

// Makes the calling child the leader of a session on the pty, its group the
// foreground one. It ignores SIGTTOU, so that it may take the terminal back
// from the background.
bool lead_session(const Pty& pty) {
  alarm(kJobSeconds);
  signal(SIGTTOU, SIG_IGN);
  return setsid() >= 0 && ioctl(pty.slave, TIOCSCTTY, 0) == 0;
}

// Forks the run in a process group of its own, with the pty on standard input
// and the job-control signals at their defaults: reading or setting the
// terminal from the background stops it. It exits with what `run` returns
// (below 100).
template <class Run>
pid_t start_run(const Pty& pty, Run run) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    alarm(kJobSeconds);
    DefaultSignals defaults;
    signal(SIGTTIN, SIG_DFL);
    signal(SIGTTOU, SIG_DFL);
    dup2(pty.slave, STDIN_FILENO);
    _exit(run());
  }
  if (pid > 0) setpgid(pid, pid);  // before the leader hands it the terminal
  return pid;
}

// Ends the leader with `code`; the run, stopped or waiting, ends too.
[[noreturn]] void fail(pid_t run, int code) {
  kill(run, SIGKILL);
  _exit(code);
}

// The run's state from a waitpid() status: its exit status, 100 + the signal
// that stopped it (SIGTTIN or SIGTTOU: it read or set the terminal from the
// background), or 200 + the signal that ended it.
int run_state(int status) {
  return WIFSTOPPED(status)    ? 100 + WSTOPSIG(status)
         : WIFSIGNALED(status) ? 200 + WTERMSIG(status)
                               : WEXITSTATUS(status);
}

// Ends the leader on a state of the run it did not expect, with that state
// (an unexpected exit 0 as 98); a stopped run is killed.
[[noreturn]] void leave(pid_t run, int status) {
  if (WIFSTOPPED(status)) fail(run, run_state(status));
  _exit(run_state(status) == 0 ? 98 : run_state(status));
}

// In the leader: waits until the run stops or ends; any state but `expected`
// ends the leader.
void expect_run_state(pid_t run, int expected) {
  int status = 0;
  if (waitpid(run, &status, WUNTRACED) != run) fail(run, 99);
  if (run_state(status) != expected) leave(run, status);
}

// In the leader: waits for the run's byte on `from_run`; a run that stops or
// ends instead ends the leader.
void await_run(pid_t run, int from_run) {
  pollfd input{from_run, POLLIN, 0};
  while (::poll(&input, 1, 50) == 0) {
    int status = 0;
    if (waitpid(run, &status, WNOHANG | WUNTRACED) == run) leave(run, status);
  }
  char byte;
  if (read(from_run, &byte, 1) != 1) expect_run_state(run, -1);
}

// Polls until the terminal is out of line buffering (the run's mode is set);
// false if it is not within a few seconds.
bool poll_until_unbuffered(KeySource& keys, const Pty& pty) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pty.mode().c_lflag & ICANON) {
    if (std::chrono::steady_clock::now() > limit) return false;
    keys.poll();
  }
  return true;
}

// Ctrl-Z, then bg, then fg. While stopped, and while running in the
// background, the run leaves the user their mode and does not read the
// terminal. fg sends no signal to a running job: the run sees at its next
// polls that it holds the terminal again, and sets its mode.
TEST(ConsoleSession, PollsSetTheRunModeAgainAfterCtrlZBgAndFg) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const termios user = pty.mode();
  int to_run[2], from_run[2];
  ASSERT_EQ(pipe(to_run), 0);
  ASSERT_EQ(pipe(from_run), 0);
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    if (!lead_session(pty)) _exit(1);
    const pid_t run = start_run(pty, [&] {
      close(to_run[1]);
      close(from_run[0]);
      char byte;
      if (read(to_run[0], &byte, 1) != 1) return 10;  // the run holds the terminal
      ConsoleSession session;
      ConsoleKeys keys;
      if (!is_run_mode_of(pty.mode(), user)) return 11;
      raise(SIGTSTP);  // Ctrl-Z; goes on here after bg
      if (next_event(keys, kFewPolls) != kNoKey) return 12;
      if (!same_mode(pty.mode(), user)) return 13;
      if (write(from_run[1], "b", 1) != 1 || read(to_run[0], &byte, 1) != 1) return 14;
      if (!poll_until_unbuffered(keys, pty)) return 15;  // after fg
      return is_run_mode_of(pty.mode(), user) ? 0 : 16;
    });
    if (run < 0) _exit(2);
    close(to_run[0]);
    close(from_run[1]);
    if (tcsetpgrp(pty.slave, run) != 0 || write(to_run[1], "f", 1) != 1) fail(run, 3);
    expect_run_state(run, 100 + SIGTSTP);
    if (!same_mode(pty.mode(), user)) fail(run, 4);
    // The shell takes the terminal back; a line is typed, which a read from
    // the background would find.
    if (tcsetpgrp(pty.slave, getpgrp()) != 0 || write(pty.master, "k\n", 2) != 2) fail(run, 5);
    wait_readable(pty.slave);
    if (kill(-run, SIGCONT) != 0) fail(run, 6);  // bg
    await_run(run, from_run[0]);
    if (tcsetpgrp(pty.slave, run) != 0 || write(to_run[1], "f", 1) != 1) fail(run, 7);  // fg
    expect_run_state(run, 0);
    _exit(0);
  }
  for (int fd : {to_run[0], to_run[1], from_run[0], from_run[1]}) close(fd);
  EXPECT_EQ(outcome(leader), 0);
}

// A run started in the background (`command &`) finds the terminal in the
// mode of the shell's line editor, not in the user's: it leaves that mode
// alone, and takes the user's mode when it first holds the terminal. A pause
// then gets echo and line editing back, and so does the end of the run.
TEST(ConsoleSession, RunStartedInTheBackgroundTakesTheUsersModeWhenItHoldsTheTerminal) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const termios user = pty.mode();
  termios editor = user;  // no line buffering, no echo, carriage returns kept
  editor.c_lflag &= ~(ICANON | ECHO);
  editor.c_iflag &= ~ICRNL;
  editor.c_cc[VMIN] = 1;
  editor.c_cc[VTIME] = 0;
  int to_run[2], from_run[2];
  ASSERT_EQ(pipe(to_run), 0);
  ASSERT_EQ(pipe(from_run), 0);
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    if (!lead_session(pty) || tcsetattr(pty.slave, TCSANOW, &editor) != 0) _exit(1);
    const pid_t run = start_run(pty, [&] {
      close(to_run[1]);
      close(from_run[0]);
      {
        ConsoleSession session;
        ConsoleKeys keys;
        if (next_event(keys, kFewPolls) != kNoKey) return 10;
        if (!same_mode(pty.mode(), editor)) return 11;
        char byte;
        if (write(from_run[1], "b", 1) != 1 || read(to_run[0], &byte, 1) != 1) return 12;
        if (!poll_until_unbuffered(keys, pty)) return 13;  // after fg
        if (!is_run_mode_of(pty.mode(), user)) return 14;
        ConsoleSession::cooked_mode();  // as a pause does
        if (!same_mode(pty.mode(), user)) return 15;
        ConsoleSession::run_mode();
        if (!is_run_mode_of(pty.mode(), user)) return 16;
      }
      return same_mode(pty.mode(), user) ? 0 : 17;
    });
    if (run < 0) _exit(2);
    close(to_run[0]);
    close(from_run[1]);
    await_run(run, from_run[0]);
    // fg: the shell leaves its line editor for the user's mode and hands the
    // terminal to the run.
    if (tcsetattr(pty.slave, TCSANOW, &user) != 0 || tcsetpgrp(pty.slave, run) != 0 ||
        write(to_run[1], "f", 1) != 1)
      fail(run, 3);
    expect_run_state(run, 0);
    _exit(0);
  }
  for (int fd : {to_run[0], to_run[1], from_run[0], from_run[1]}) close(fd);
  EXPECT_EQ(outcome(leader), 0);
}

// -------------------------------------------------------------- stop signals

TEST(ConsoleKeys, StopSignalArrivesOnceAsStopRequest) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    DefaultSignals defaults;
    const int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    {
      StdinFrom redirect(null);
      ConsoleSession session;
      ConsoleKeys keys;
      raise(sig);  // the process goes on
      EXPECT_TRUE(ConsoleSession::stop_requested());
      EXPECT_EQ(next_event(keys), kStop);
      EXPECT_FALSE(ConsoleSession::stop_requested());
      EXPECT_EQ(next_event(keys, kFewPolls), kNoKey);
    }
    close(null);
    EXPECT_EQ(handler_of(sig), SIG_DFL);  // the session gave the signal back
  }
}

TEST(ConsoleKeys, IgnoredSignalStaysIgnored) {
  DefaultSignals defaults;
  signal(SIGHUP, SIG_IGN);  // as under nohup
  {
    ConsoleSession session;
    raise(SIGHUP);
    EXPECT_FALSE(ConsoleSession::stop_requested());
  }
  EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
}

// A stop signal during a pause ends the pause with what was typed so far; the
// search then stops at its next poll.
TEST(ConsoleKeys, StopSignalEndsAPauseWithTheLineSoFar) {
  DefaultSignals defaults;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "zab", 3), 3);  // no line end, and the writer stays
  {
    StdinFrom redirect(ends[0]);
    ConsoleSession session;
    ConsoleKeys keys;
    ASSERT_EQ(next_event(keys), 'z');
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      kill(getppid(), SIGINT);
      _exit(0);
    }
    std::string line;
    EXPECT_TRUE(keys.read_line(line));
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(outcome(child), 0);
    EXPECT_EQ(next_event(keys), kStop);
  }
  close(ends[0]);
  close(ends[1]);
}

int flush_fd = -1;
void write_flushed() {
  if (write(flush_fd, "flushed", 7) != 7) _exit(90);
}

// A second SIGINT or SIGTERM ends the process at once: terminal restored,
// buffered output flushed, and the parent sees the death by that signal.
TEST(ConsoleSession, SecondStopSignalEndsTheProcessByThatSignal) {
  const std::pair<int, int> pairs[] = {{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGHUP, SIGTERM}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::string(strsignal(first)) + " then " + strsignal(second));
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const termios user = pty.mode();
    int flushed[2];
    ASSERT_EQ(pipe(flushed), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DefaultSignals defaults;
      dup2(pty.slave, STDIN_FILENO);
      flush_fd = flushed[1];
      ConsoleSession::set_emergency_flush(write_flushed);
      ConsoleSession session;
      if (!is_run_mode_of(pty.mode(), user)) _exit(1);
      raise(first);
      if (!ConsoleSession::stop_requested()) _exit(2);
      ConsoleKeys keys;
      if (next_event(keys) != kStop) _exit(3);  // a stop handed out still counts
      raise(second);
      _exit(4);
    }
    close(flushed[1]);
    EXPECT_EQ(outcome(child), 1000 + second);
    char text[16] = {};
    EXPECT_EQ(read(flushed[0], text, sizeof text), 7);
    EXPECT_STREQ(text, "flushed");
    close(flushed[0]);
    EXPECT_TRUE(same_mode(pty.mode(), user));
  }
}

// Closing a terminal window sends SIGHUP, and the shell may send another:
// a hang-up only ever asks for the one stop, whatever came before it, so the
// run goes on to its final report.
TEST(ConsoleSession, HangUpNeverEndsTheProcess) {
  const std::pair<int, int> pairs[] = {{SIGHUP, SIGHUP}, {SIGTERM, SIGHUP}, {SIGINT, SIGHUP}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::string(strsignal(first)) + " then " + strsignal(second));
    DefaultSignals defaults;
    ConsoleSession session;
    ConsoleKeys keys;
    raise(first);
    raise(second);
    EXPECT_EQ(next_event(keys), kStop);
    EXPECT_EQ(next_event(keys, kFewPolls), kNoKey);
  }
}

}  // namespace
}  // namespace genet
