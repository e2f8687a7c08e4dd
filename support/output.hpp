// Buffered output to a report file or the console. Every write is checked: a
// failure throws IoError naming the file and the system's reason, and what
// was written before stays on disk.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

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
  // "standard output"). A console sink is flushed at least every
  // `flush_interval_ms` at the end of a record.
  explicit Sink(std::string name, long flush_interval_ms = -1);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Creates the file, or empties an existing one, in the working directory.
  void create(const std::string& path);
  // Writes to an already open descriptor that the sink does not own.
  void attach(int fd);
  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  void put(char c) {
    if (len_ == buf_.size()) drain();
    buf_[len_++] = c;
  }
  void put(const char* p, std::size_t n);
  // End of a record: a console sink flushes when its interval has passed.
  void record_done() {
    if (interval_ns_ >= 0) flush_if_due();
  }
  // Called often during long silent stretches: a console sink writes out
  // what waits once its interval has passed.
  void keep_fresh() {
    if (interval_ns_ >= 0 && len_ > 0) flush_if_due();
  }
  void flush();
  // Makes the written contents durable (fsync).
  void sync();
  // Writes out the buffer with raw system calls and ignores errors; for the
  // way out after a fatal error or a second signal.
  void flush_quietly() noexcept;
  // flush_quietly() on every sink that exists; async-signal-safe.
  static void flush_all_quietly() noexcept;

 private:
  void drain();
  void flush_if_due();

  std::string name_;
  int fd_ = -1;
  bool owned_ = false;
  std::vector<char> buf_;
  std::size_t len_ = 0;
  long long interval_ns_;
  long long last_flush_ns_ = 0;
};

}  // namespace genet
