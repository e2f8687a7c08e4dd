// Checkpoint files on disk: the safe write, the names beside a checkpoint,
// and the lock that keeps one run per checkpoint path.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "library/names.hpp"

namespace genet {

// The path of a file beside `path` (in its directory) whose name is the
// checkpoint's name followed by `suffix`. Where that name would be longer
// than the directory allows (NAME_MAX), the checkpoint's name is cut (at a
// whole UTF-8 character) and a hash of the whole name follows, so that
// every checkpoint name has its own, always the same.
std::string beside(const std::string& path, std::string_view suffix);

// The suffixes of the files beside a checkpoint.
inline constexpr std::string_view kTempSuffix = ".genet-tmp";
inline constexpr std::string_view kLockSuffix = ".genet-lock";

// Writes `bytes` to `path` so that `path` is at every moment either its
// previous contents or these, whole: into the temporary file beside it
// (kTempSuffix), flushed to disk, renamed over `path`, and the directory
// flushed. The temporary file has one fixed name: a write that was killed
// leaves it, and the next write takes it over. Writers of one path take
// turns on an advisory lock of the temporary file itself. Files are made
// with mode 0666 less the umask. std::runtime_error names the path and the
// cause; a failed write leaves no temporary file.
void write_file_safely(const std::string& path, std::string_view bytes);

// One run of minimize() or resume() on a checkpoint path at a time, and the
// path checked before the first evaluation. The constructor refuses
//  - a path that cannot take a checkpoint (its directory missing or not
//    writable, a directory or another non-regular file standing at it):
//    std::invalid_argument naming Options::checkpoint (in the words of
//    `names`) and the path;
//  - a path that another run holds: std::runtime_error, at once.
// The lock is an advisory lock (flock) on a file beside the checkpoint
// (kLockSuffix), removed when the lock is released; a lock file left by a
// run that was killed holds nothing and is taken over. A file system
// without locks is used without one. An empty path holds nothing.
class CheckpointLock {
 public:
  explicit CheckpointLock(const std::string& path, const Names& names = Names());
  ~CheckpointLock() { release(); }
  CheckpointLock(const CheckpointLock&) = delete;
  CheckpointLock& operator=(const CheckpointLock&) = delete;
  void release();

 private:
  std::string lock_path_;
  int fd_ = -1;
};

// When the checkpoints of a run are due: every `iterations` iterations
// and/or every `seconds` seconds (0: not by count, not by time), counted
// from the run's start and from each checkpoint.
class CheckpointClock {
 public:
  using Clock = std::chrono::steady_clock;
  // The run starts now, at `iteration`.
  CheckpointClock(int iterations, double seconds, int iteration)
      : iterations_(iterations), seconds_(seconds), iteration_(iteration), time_(Clock::now()) {}
  // After a batch was told, at `iteration`: whether a checkpoint is due. If
  // it is, the count and the time start again from here.
  bool due(int iteration) {
    const bool by_count = iterations_ > 0 && iteration - iteration_ >= iterations_;
    const bool by_time =
        seconds_ > 0.0 && std::chrono::duration<double>(Clock::now() - time_).count() >= seconds_;
    if (!by_count && !by_time) return false;
    iteration_ = iteration;
    time_ = Clock::now();
    return true;
  }

 private:
  int iterations_;
  double seconds_;
  int iteration_;
  Clock::time_point time_;
};

}  // namespace genet
