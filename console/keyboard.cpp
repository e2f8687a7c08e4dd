// Keys from the console's standard input.

#include "console/keyboard.hpp"

#include <cerrno>
#include <csignal>
#include <limits>
#include <stdexcept>

#include <poll.h>
#include <unistd.h>

#include "console/clock.hpp"
#include "console/terminal.hpp"

namespace genet {
namespace {

// Polls between two looks at the clock while no key is buffered: the clock
// (vDSO, a few nanoseconds) is then a negligible share of the polls, and at
// the engine's rate 1024 polls take far less than the read interval.
constexpr long kIdlePolls = 1024;
// Least time between two reads of standard input: each is a system call.
constexpr long long kReadIntervalNs = 5'000'000;

// A run put in the background must not read its terminal: the read would
// stop it with SIGTTIN. Keys typed then belong to the shell.
bool terminal_in_background() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground >= 0 && foreground != getpgrp();
}

// A line typed on a terminal in raw mode elsewhere, or a file written on
// another system, may end in "\r\n".
void strip_carriage_return(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

ConsoleKeys::ConsoleKeys() = default;

int ConsoleKeys::refill() {
  if (ConsoleSession::stop_requested()) {
    ConsoleSession::clear_stop();  // one signal, one stop
    countdown_ = 1;
    return kStopRequest;
  }
  if (head_ == tail_ && !eof_) {
    const long long now = coarse_now_ns();
    if (now >= next_check_ns_) {
      next_check_ns_ = now + kReadIntervalNs;
      if (ConsoleSession::is_terminal()) ConsoleSession::keep_run_mode();
      fill_buffer();
    }
  }
  if (head_ == tail_) {
    countdown_ = kIdlePolls;
    return kNoKey;
  }
  const int key = buf_[head_++];
  // Keys typed together come one per poll, in typing order.
  countdown_ = head_ < tail_ ? 1 : kIdlePolls;
  return key;
}

// Reads what standard input holds now, without waiting. poll(2) first and a
// plain read after it, because O_NONBLOCK would be set on a file description
// the parent shell shares.
bool ConsoleKeys::fill_buffer() {
  head_ = tail_ = 0;
  if (ConsoleSession::is_terminal() && terminal_in_background()) return false;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 0) <= 0) return false;
  if (input.revents & POLLNVAL) {
    eof_ = true;
    return false;
  }
  const ssize_t got = read(STDIN_FILENO, buf_, sizeof buf_);
  if (got > 0) {
    tail_ = static_cast<std::size_t>(got);
    return true;
  }
  if (got == 0) {
    // A terminal in the run's mode reads 0 bytes when nothing is there; only
    // a hang-up ends its input. Anything else has reached its end.
    if ((input.revents & POLLHUP) || !isatty(STDIN_FILENO)) eof_ = true;
  } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
    eof_ = true;  // a read error (a vanished terminal gives EIO) ends the keys
  }
  return false;
}

void ConsoleKeys::announce_pause() {
  if (!ConsoleSession::is_terminal()) return;
  static constexpr char kText[] = "search paused: press Enter to continue\n";
  const ssize_t written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)written;  // a message nobody can see changes nothing
}

bool ConsoleKeys::read_line(std::string& line) {
  line.clear();
  countdown_ = 1;  // bytes left after the line are keys for the next polls

  // Bytes read ahead by poll() come first.
  while (head_ < tail_) {
    const char c = static_cast<char>(buf_[head_++]);
    if (c == '\n') {
      strip_carriage_return(line);
      return true;
    }
    line.push_back(c);
  }
  head_ = tail_ = 0;
  if (eof_) {
    const bool got_bytes = !line.empty();
    strip_carriage_return(line);
    return got_bytes;
  }

  // The user sees what they type during a pause.
  ConsoleSession::cooked_mode();
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, sig);

  bool got_line = false;  // a line end, or a stop that ends the line
  bool got_bytes = !line.empty();
  while (!got_line) {
    // The stop signals stay blocked from the stop test until ppoll waits, so
    // a signal arriving in between still ends the wait.
    sigset_t outside;
    sigprocmask(SIG_BLOCK, &stop_signals, &outside);
    if (ConsoleSession::stop_requested()) {
      sigprocmask(SIG_SETMASK, &outside, nullptr);
      got_line = true;
      break;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ppoll(&input, 1, nullptr, &outside);
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      eof_ = true;
      break;
    }
    const ssize_t got = read(STDIN_FILENO, buf_, sizeof buf_);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      eof_ = true;
      break;
    }
    if (got == 0) {
      // Ctrl-D on a terminal ends this line only; a pipe or file is done.
      if (!isatty(STDIN_FILENO)) eof_ = true;
      break;
    }
    tail_ = static_cast<std::size_t>(got);
    head_ = 0;
    got_bytes = true;
    while (head_ < tail_) {
      const char c = static_cast<char>(buf_[head_++]);
      if (c == '\n') {
        got_line = true;
        break;
      }
      line.push_back(c);
    }
    if (head_ == tail_) head_ = tail_ = 0;
  }
  ConsoleSession::run_mode();

  strip_carriage_return(line);
  return got_line || got_bytes;
}

}  // namespace genet
