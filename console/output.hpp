// Buffered output to a report file or the console. Every write is checked: a
// failure throws IoError naming the file and the system's reason, and what
// was written before stays on disk. The console may instead be told to
// tolerate failure (a closed pipe, a vanished terminal): it then drops its
// output and tells the run, which ends as on a stop key.
#pragma once

#include <csignal>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/clock.hpp"

namespace genet {

class IoError : public std::runtime_error {
 public:
  IoError(const std::string& file, const std::string& what_failed, int err);
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

class Sink {
 public:
  // `name` is what error messages call this target (the file name, or
  // "standard output"). A sink with a flush interval writes out what waits
  // once the interval has passed, at keep_fresh() and, when
  // `flush_at_record_end` (the console: whole lines), at the end of a record.
  explicit Sink(std::string name, long flush_interval_ms = -1, bool flush_at_record_end = true);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Opens the file in the working directory for writing, creating it when
  // missing, without emptying it: a run learns that every report file can
  // be opened before it empties any of them (truncate()).
  void open(const std::string& path);
  void truncate();
  // open() and truncate() in one.
  void create(const std::string& path) {
    open(path);
    truncate();
  }
  // Writes to an already open descriptor that the sink does not own.
  void attach(int fd);
  bool is_open() const { return fd_ >= 0; }
  // Texts put here are UTF-8 (a terminal's console): a record's layout
  // counts their characters, not their bytes. Otherwise every byte is a
  // character of a single-byte code page.
  void set_utf8_text(bool on) { utf8_text_ = on; }
  bool utf8_text() const { return utf8_text_; }
  const std::string& name() const { return name_; }

  // From now on a failed write does not throw: the sink remembers the error
  // (failure()), drops what it holds and everything put later, and calls
  // `on_failure` once (from the writing code, not from a signal handler).
  void tolerate_failure(void (*on_failure)());
  // The errno of the failure a tolerant sink met; 0 while none.
  int failure() const { return failure_; }

  void put(char c) {
    if (len_ == buf_.size()) drain();
    buf_[len_++] = c;
  }
  void put(const char* p, std::size_t n);
  // End of a record: a console sink flushes when its interval has passed.
  void record_done() {
    if (at_record_end_) keep_fresh();
  }
  // Called often during long silent stretches: writes out what waits once
  // the interval has passed; `now` is coarse_now_ns().
  void keep_fresh(long long now) {
    if (interval_ns_ >= 0 && len_ > 0 && now - last_flush_ns_ >= interval_ns_) flush_due(now);
  }
  void keep_fresh() {
    if (interval_ns_ >= 0 && len_ > 0) keep_fresh(coarse_now_ns());
  }
  void flush();
  // Makes the written contents durable (fsync).
  void sync();
  // Writes out the buffer and ignores errors; for the way out after a fatal
  // error.
  void flush_quietly() noexcept;
  // The way out on a second stop signal, from the signal handler
  // (async-signal-safe): the report files first, then the console as far as
  // it takes data without blocking. A sink whose write the signal
  // interrupted is left alone, so that no byte is ever written twice.
  static void flush_all_for_exit() noexcept;
  // flush_quietly() on every sink that exists.
  static void flush_all_quietly() noexcept;

  // Test seam: the system call that writes. Tests wrap it to deliver a
  // signal at an exact point of a write.
  using WriteCall = long (*)(int fd, const void* data, std::size_t n);
  static void set_write_call(WriteCall call);

 private:
  void drain();
  int write_waiting() noexcept;
  void flush_due(long long now);
  void write_out_for_exit() noexcept;

  std::string name_;
  int fd_ = -1;
  bool owned_ = false;
  // A regular file: its writes never wait for a reader, so they run with
  // signals held, and a signal handler always finds the buffer whole.
  // Anything else (a pipe, a terminal) may block, and is marked busy while
  // a write is under way instead.
  bool regular_ = false;
  volatile std::sig_atomic_t busy_ = 0;
  std::vector<char> buf_;
  // Bytes buf_[head_, len_) wait; buf_[0, head_) are written.
  std::size_t head_ = 0;
  std::size_t len_ = 0;
  long long interval_ns_;
  bool at_record_end_;
  long long last_flush_ns_ = 0;
  void (*on_failure_)() = nullptr;
  bool tolerant_ = false;
  int failure_ = 0;
  bool utf8_text_ = false;
};

}  // namespace genet
