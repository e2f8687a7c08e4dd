// The task exchange files that carry a box from one run to the next:
// "Z_TARVEX" holds a lower and an upper bound for every variable, and
// "Z_TARVEX_otl" the box a grid-mode run started from.
#pragma once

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
// follows them is not read. Changes nothing unless the whole read succeeds.
void read_task_file(const std::string& path, int NVAR, double* LOWER, double* UPPER);

// Writes one record of two numbers per variable, laid out like the report
// records. The new contents go to a file beside `path` that then replaces it
// in one step, so a failure leaves the previous file whole.
void write_box_file(const std::string& path, int NVAR, const double* lower, const double* upper);

}  // namespace genet
