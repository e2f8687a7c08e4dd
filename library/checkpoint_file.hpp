// Checkpoint files on disk: the safe write, the names beside a checkpoint,
// and the lock that keeps one run per checkpoint path.
#pragma once

#include <string>
#include <string_view>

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
//    std::invalid_argument naming Options::checkpoint and the path;
//  - a path that another run holds: std::runtime_error, at once.
// The lock is an advisory lock (flock) on a file beside the checkpoint
// (kLockSuffix), removed when the lock is released; a lock file left by a
// run that was killed holds nothing and is taken over. A file system
// without locks is used without one. An empty path holds nothing.
class CheckpointLock {
 public:
  explicit CheckpointLock(const std::string& path);
  ~CheckpointLock() { release(); }
  CheckpointLock(const CheckpointLock&) = delete;
  CheckpointLock& operator=(const CheckpointLock&) = delete;
  void release();

 private:
  std::string lock_path_;
  int fd_ = -1;
};

}  // namespace genet
