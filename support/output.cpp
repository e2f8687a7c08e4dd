/*
 * Sink buffers output and writes it with write(2). Each live sink sits in a fixed table so that
 * flush_all_quietly can reach it from a signal handler. put fills the buffer and drains it when
 * full; drain and flush throw IoError on failure. A console sink, one with an interval, also
 * drains at record ends once its interval has passed. flush_quietly ignores errors and drops
 * whatever it could not write.
 */
#include "support/output.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace genet {
namespace {

// A monotonic clock, so changes to the wall clock do not stretch or shorten flush intervals.
long long coarse_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Every live sink, for the way out on a fatal error or a second signal.
constexpr int kMaxSinks = 16;
// Volatile so that a signal handler reads the current slots; a seventeenth sink finds no free slot
// and is not flushed on the way out.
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

}  // namespace

IoError::IoError(const std::string& file, const std::string& what_failed, int err)
    : std::runtime_error(what_failed + " \"" + file + "\": " + std::strerror(err)), file_(file) {}

// A console sink gets a 16384-byte buffer, a file 65536; 100 ms becomes 100000000 ns, while -1
// marks a sink that flushes only when full or asked.
Sink::Sink(std::string name, long flush_interval_ms)
    : name_(std::move(name)),
      buf_(flush_interval_ms >= 0 ? 16384 : 65536),
      interval_ns_(flush_interval_ms >= 0 ? flush_interval_ms * 1000000LL : -1) {
  register_sink(this);
}

Sink::~Sink() {
  // Leaving the table first keeps a signal handler from flushing a sink that is being destroyed;
  // the quiet flush cannot throw from the destructor.
  unregister_sink(this);
  flush_quietly();
  if (owned_) ::close(fd_);
}

void Sink::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw IoError(name_, "cannot create", errno);
  fd_ = fd;
  owned_ = true;
}

void Sink::attach(int fd) {
  fd_ = fd;
  owned_ = false;
  last_flush_ns_ = coarse_now_ns();
}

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

void Sink::drain() {
  std::size_t done = 0;
  // Loops because write may take only part of the buffer.
  while (done < len_) {
    const ssize_t w = ::write(fd_, buf_.data() + done, len_ - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // Keep what was not written, so that nothing is written twice by a
      // later quiet flush.
      std::memmove(buf_.data(), buf_.data() + done, len_ - done);
      len_ -= done;
      throw IoError(name_, "cannot write", err);
    }
    done += static_cast<std::size_t>(w);
  }
  len_ = 0;
}

void Sink::flush() {
  if (fd_ < 0 || len_ == 0) return;
  drain();
  if (interval_ns_ >= 0) last_flush_ns_ = coarse_now_ns();
}

void Sink::sync() {
  if (fd_ >= 0 && ::fsync(fd_) != 0) throw IoError(name_, "cannot write", errno);
}

void Sink::flush_all_quietly() noexcept {
  for (Sink* s : g_sinks)
    if (s != nullptr) s->flush_quietly();
}

void Sink::flush_if_due() {
  const long long now = coarse_now_ns();
  // With a 200 ms interval, a record 150 ms after the last flush stays buffered, one at 210 ms
  // drains; the time resets even when nothing waited.
  if (now - last_flush_ns_ >= interval_ns_) {
    if (len_ > 0 && fd_ >= 0) drain();
    last_flush_ns_ = now;
  }
}

void Sink::flush_quietly() noexcept {
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < len_) {
    const ssize_t w = ::write(fd_, buf_.data() + done, len_ - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  // Bytes not written after an error or a zero-length write are discarded.
  len_ = 0;
}

}  // namespace genet
