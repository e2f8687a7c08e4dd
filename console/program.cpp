#include "console/program.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/exchange.hpp"
#include "console/terminal.hpp"

namespace genet {
namespace {

// A run holds its working directory for itself: two runs in one directory
// would write into each other's report files. The lock is an advisory lock
// on the directory itself, so it leaves no file behind, and it goes with the
// process however that ends.
class DirectoryLock {
 public:
  // Returns false when another run holds the directory. A file system that
  // offers no locks is used without one.
  bool acquire() {
    fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return true;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    return errno != EWOULDBLOCK;
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

void write_out_for_exit() { Sink::flush_all_for_exit(); }

}  // namespace

int run_program(const char* program_name, const std::function<void(Session&)>& search) {
  DirectoryLock lock;
  if (!lock.acquire()) {
    std::fprintf(stderr,
                 "%s: another run is using this directory (its report files); "
                 "wait for it to end or start this one in another directory\n",
                 program_name);
    return 1;
  }
  ConsoleSession console_session;
  ConsoleSession::set_emergency_flush(&write_out_for_exit);
  ConsoleKeys keys;
  Sink console("standard output", 100);
  console.attach(1);
  // A console that goes away (a closed pipe, a closed terminal, a full
  // disk) ends the run as a stop key does: the final report still reaches
  // the report files.
  console.tolerate_failure(&ConsoleSession::request_stop);
  // A terminal is read by a person, in UTF-8; a file or a pipe keeps the
  // console's bytes for whatever reads them.
  console.set_utf8_text(::isatty(STDOUT_FILENO) == 1);
  Session session{console, keys};
  std::string message;
  try {
    search(session);
    console.flush();
    if (console.failure() == 0) return 0;
    message = std::string("cannot write \"standard output\": ") + std::strerror(console.failure()) +
              "; the search stopped there and its report files are complete";
  } catch (const IoError& e) {
    message = e.what();
  } catch (const TaskFileError& e) {
    message = e.what();
  }
  Sink::flush_all_quietly();
  std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
  return 1;
}

}  // namespace genet
