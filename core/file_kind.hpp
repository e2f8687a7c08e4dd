// The kind of a file that is not a regular one, in words, for the messages
// of the readers that take regular files only (the task exchange file, a
// checkpoint).
#pragma once

#include <sys/stat.h>

namespace genet {

inline const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace genet
