#include "console/output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace genet {
namespace {

// Every live sink, for the ways out on a fatal error or a second signal.
constexpr int kMaxSinks = 16;
Sink* volatile g_sinks[kMaxSinks] = {};

void register_sink(Sink* s) {
  for (auto& slot : g_sinks)
    if (slot == nullptr) {
      slot = s;
      return;
    }
}

void unregister_sink(Sink* s) {
  for (auto& slot : g_sinks)
    if (slot == s) slot = nullptr;
}

long system_write(int fd, const void* data, std::size_t n) { return ::write(fd, data, n); }
Sink::WriteCall g_write = system_write;

// Holds every signal that can be held while it lives: a handler then never
// sees a write half accounted for.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

IoError::IoError(const std::string& file, const std::string& what_failed, int err)
    : std::runtime_error(what_failed + " \"" + file + "\": " + std::strerror(err)), file_(file) {}

Sink::Sink(std::string name, long flush_interval_ms, bool flush_at_record_end)
    : name_(std::move(name)),
      buf_(flush_interval_ms >= 0 && flush_at_record_end ? 16384 : 65536),
      interval_ns_(flush_interval_ms >= 0 ? flush_interval_ms * 1000000LL : -1),
      at_record_end_(flush_at_record_end && flush_interval_ms >= 0) {
  register_sink(this);
}

Sink::~Sink() {
  unregister_sink(this);
  flush_quietly();
  if (owned_) ::close(fd_);
}

void Sink::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw IoError(name_, "cannot create", errno);
  attach(fd);
  owned_ = true;
}

// Only a regular file has contents to empty (a report file may well be a
// link to /dev/null).
void Sink::truncate() {
  if (regular_ && ::ftruncate(fd_, 0) != 0) throw IoError(name_, "cannot create", errno);
}

void Sink::attach(int fd) {
  fd_ = fd;
  owned_ = false;
  struct stat st {};
  regular_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  last_flush_ns_ = coarse_now_ns();
}

void Sink::tolerate_failure(void (*on_failure)()) {
  tolerant_ = true;
  on_failure_ = on_failure;
}

void Sink::set_write_call(WriteCall call) { g_write = call != nullptr ? call : system_write; }

void Sink::put(const char* p, std::size_t n) {
  while (n > 0) {
    if (len_ == buf_.size()) drain();
    const std::size_t take = std::min(n, buf_.size() - len_);
    std::memcpy(buf_.data() + len_, p, take);
    len_ += take;
    p += take;
    n -= take;
  }
}

// Writes buf_[head_, len_) and returns 0, or the errno of a failed write
// with head_ past what was written. head_ moves past every byte the system
// took before a signal handler can look at the sink again: a regular file's
// write is short, so signals wait for it; a console write may block for as
// long as its reader pleases, so it stays open to signals and is marked busy
// instead.
int Sink::write_waiting() noexcept {
  std::optional<SignalsHeld> held;
  if (regular_) held.emplace();
  busy_ = 1;
  int err = 0;
  while (head_ < len_) {
    const long w = g_write(fd_, buf_.data() + head_, len_ - head_);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    head_ += static_cast<std::size_t>(w);
  }
  if (err == 0) head_ = len_ = 0;
  busy_ = 0;
  return err;
}

void Sink::drain() {
  if (failure_ != 0) {
    head_ = len_ = 0;
    return;
  }
  const int err = write_waiting();
  if (err == 0) return;
  if (!tolerant_) {
    // What was not written stays for the way out, so that nothing is lost
    // and nothing is written twice.
    std::memmove(buf_.data(), buf_.data() + head_, len_ - head_);
    len_ -= head_;
    head_ = 0;
    throw IoError(name_, "cannot write", err);
  }
  failure_ = err;
  head_ = len_ = 0;
  if (on_failure_ != nullptr) on_failure_();
}

void Sink::flush() {
  if (fd_ < 0 || len_ == 0) return;
  drain();
  if (interval_ns_ >= 0) last_flush_ns_ = coarse_now_ns();
}

void Sink::sync() {
  if (fd_ >= 0 && ::fsync(fd_) != 0) throw IoError(name_, "cannot write", errno);
}

void Sink::flush_due(long long now) {
  if (fd_ >= 0) drain();
  last_flush_ns_ = now;
}

void Sink::flush_quietly() noexcept {
  if (fd_ < 0 || failure_ != 0) return;
  write_waiting();
  head_ = len_ = 0;
}

// A console that is not a regular file takes what it can without blocking:
// each piece is at most PIPE_BUF bytes, which a pipe reporting room for
// writing takes whole.
void Sink::write_out_for_exit() noexcept {
  if (fd_ < 0 || failure_ != 0 || busy_) return;
  while (head_ < len_) {
    std::size_t piece = len_ - head_;
    if (!regular_) {
      pollfd room{fd_, POLLOUT, 0};
      if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return;
      piece = std::min<std::size_t>(piece, PIPE_BUF);
    }
    const long w = g_write(fd_, buf_.data() + head_, piece);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    head_ += static_cast<std::size_t>(w);
  }
  head_ = len_ = 0;
}

void Sink::flush_all_for_exit() noexcept {
  const int saved_errno = errno;
  for (Sink* s : g_sinks)
    if (s != nullptr && s->owned_) s->write_out_for_exit();
  for (Sink* s : g_sinks)
    if (s != nullptr && !s->owned_) s->write_out_for_exit();
  errno = saved_errno;
}

void Sink::flush_all_quietly() noexcept {
  for (Sink* s : g_sinks)
    if (s != nullptr) s->flush_quietly();
}

}  // namespace genet
