// The task exchange files that carry a box from one run to the next:
// "Z_TARVEX" holds a lower and an upper bound for every variable, and
// "Z_TARVEX_otl" the box a grid-mode run started from.
#pragma once

#include <span>
#include <stdexcept>
#include <string>

namespace genet {

inline constexpr const char* kTaskFile = "Z_TARVEX";
inline constexpr const char* kTaskFileOld = "Z_TARVEX_otl";

// A task exchange file that cannot be read or written; the message names the
// file and the cause.
class TaskFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads 2 * NVAR numbers, lower(1), upper(1), ..., lower(NVAR), upper(NVAR),
// separated by blanks, commas or line ends, into LOWER and UPPER. Whatever
// follows them is not read. Only a regular file is read (a symbolic link to
// one will do); a field longer than any number is refused unread. Every bound
// and the width upper - lower must be finite, and no lower bound above its
// upper bound (equal bounds fix a variable); a refusal names the variable and
// its line. Changes nothing unless the whole read succeeds.
void read_task_file(const std::string& path, int NVAR, double* LOWER, double* UPPER);

// One box to write: NVAR bounds at `lower` and at `upper`, for `path`.
struct BoxFile {
  std::string path;
  const double* lower;
  const double* upper;
};

// Writes each box as one record of two numbers per variable, laid out like
// the report records, and read back by read_task_file as the same doubles.
// Every box is written in full to a new file of its own beside its target
// first; only then do the new files replace their targets, the first box's
// last. A box that read_task_file would refuse is not written. A failure
// before the replacements changes no target and leaves no new file behind.
void write_box_files(int NVAR, std::span<const BoxFile> boxes);

// write_box_files for one box.
void write_box_file(const std::string& path, int NVAR, const double* lower, const double* upper);

}  // namespace genet
