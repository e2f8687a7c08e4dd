// Checkpoint files on disk: written so that a crash never leaves one half
// done nor a temporary file that stays for ever, and held by one run at a
// time.
#include "library/checkpoint_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace genet {
namespace {

// The directory of a path ("." for a bare name) and the name in it.
struct Place {
  std::string dir, name;
};

Place place_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

[[noreturn]] void refuse_write(const std::string& path, const std::string& why, int err) {
  throw std::runtime_error("genet: checkpoint \"" + path + "\": " + why + ": " + std::strerror(err));
}

[[noreturn]] void refuse_path(const std::string& path, const std::string& why, const Names& names) {
  throw std::invalid_argument("genet: " + names.option("checkpoint") + " = \"" + path + "\": " + why);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the file at `path` (made if missing) and takes its advisory lock,
// waiting for it or not. The file is the one the name stands for once the
// lock is held: a holder may rename or remove it before it lets go, and a
// later opener then takes the name anew. Returns the descriptor, or -1 with
// errno; `locked` says whether the file system gave the lock (one without
// locks is used without).
int open_locked(const std::string& path, bool wait, bool& locked) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    int r;
    do r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (r != 0 && errno == EINTR);
    if (r != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      errno = EWOULDBLOCK;
      return -1;
    }
    locked = r == 0;
    struct stat held, named;
    if (::fstat(fd, &held) != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
    if (!S_ISREG(held.st_mode)) {  // a FIFO or a device planted there
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    if (!locked || (::lstat(path.c_str(), &named) == 0 && same_file(held, named))) return fd;
    ::close(fd);
  }
}

}  // namespace

std::string beside(const std::string& path, std::string_view suffix) {
  const Place at = place_of(path);
  long name_max = ::pathconf(at.dir.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = 255;
  const auto room = static_cast<std::size_t>(name_max);
  if (at.name.size() + suffix.size() <= room) return path + std::string(suffix);
  // FNV-1a over the whole name.
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : at.name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  char tag[24];
  std::snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(hash));
  const std::size_t tail = std::strlen(tag) + suffix.size();
  std::size_t keep = room > tail ? room - tail : 0;
  while (keep > 0 && (static_cast<unsigned char>(at.name[keep]) & 0xC0) == 0x80) --keep;  // inside a character
  return path.substr(0, path.size() - at.name.size()) + at.name.substr(0, keep) + tag + std::string(suffix);
}

void write_file_safely(const std::string& path, std::string_view bytes) {
  const std::string temp = beside(path, kTempSuffix);
  bool locked = false;
  const int fd = open_locked(temp, true, locked);
  if (fd < 0) refuse_write(path, "cannot create \"" + temp + "\" beside it", errno);
  // From here the temporary file is this writer's until it is renamed or
  // removed (with the lock still held, so that the next writer sees that).
  auto fail = [&](const char* what) {
    const int err = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    refuse_write(path, what, err);
  };
  if (::ftruncate(fd, 0) != 0) fail("cannot write");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) fail("cannot write");
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) fail("cannot flush to disk");
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace it");
  ::close(fd);  // the data is on disk: nothing is left to report
  const int dfd = ::open(place_of(path).dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

CheckpointLock::CheckpointLock(const std::string& path, const Names& names) {
  if (path.empty()) return;
  const Place at = place_of(path);
  if (at.name.empty()) refuse_path(path, "names a directory, not a file in it", names);
  struct stat st;
  if (::stat(at.dir.c_str(), &st) != 0)
    refuse_path(path, errno == ENOENT ? "its directory \"" + at.dir + "\" does not exist"
                                      : "its directory \"" + at.dir + "\": " + std::strerror(errno), names);
  if (!S_ISDIR(st.st_mode)) refuse_path(path, "\"" + at.dir + "\" is not a directory", names);
  if (::faccessat(AT_FDCWD, at.dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    refuse_path(path, "cannot write in its directory \"" + at.dir + "\": " + std::strerror(errno), names);
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) refuse_path(path, "a directory stands there", names);
    if (!S_ISREG(st.st_mode)) refuse_path(path, "is not a regular file", names);
  } else if (errno != ENOENT) {
    refuse_path(path, std::strerror(errno), names);
  }
  const std::string lock = beside(path, kLockSuffix);
  bool locked = false;
  fd_ = open_locked(lock, false, locked);
  if (fd_ < 0 && errno == EWOULDBLOCK)
    throw std::runtime_error("genet: checkpoint \"" + path + "\": another run is writing it (it holds \"" + lock +
                             "\"); wait for that run to end or choose another path");
  if (fd_ < 0) refuse_write(path, "cannot create the lock file \"" + lock + "\" beside it", errno);
  if (locked) lock_path_ = lock;
}

void CheckpointLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: a run waiting on this file finds the name
  // gone and takes it anew.
  if (!lock_path_.empty()) ::unlink(lock_path_.c_str());
  ::close(fd_);
  fd_ = -1;
  lock_path_.clear();
}

}  // namespace genet
