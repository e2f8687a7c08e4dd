/*
 * Reads a box of bounds from a task exchange file and writes one back. Reading splits the bytes
 * into fields at separators, checks each field with parse_number and stops as soon as 2 * NVAR
 * numbers are in hand. Writing puts the records in a temporary file that is renamed over the old
 * one. Every failure reaches the caller as a TaskFileError.
 */
#include "engine/exchange.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/output.hpp"
#include "support/record.hpp"

namespace genet {
namespace {

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; }

// One field as a number: the whole field must be a decimal number; an
// exponent may also be written with D.
bool parse_number(std::string field, double& value) {
  // A D exponent becomes E, so "1.5D3" reads as 1500.
  for (char& c : field)
    if (c == 'D' || c == 'd') c = 'E';
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(begin, &end);
  // The whole field must be used: "1.5x" stops at the x and is refused.
  if (end == begin || *end != '\0') return false;
  // Only overflow is refused. An underflowing field keeps the small value strtod returns.
  if (errno == ERANGE && std::isinf(value)) return false;  // beyond the doubles
  // strtod also takes hexadecimal numbers, "inf" and "nan": a box file holds
  // decimal numbers only.
  for (const char* p = begin; p != end; ++p)
    if (!(std::strchr("0123456789+-.Ee", *p))) return false;
  return true;
}

}  // namespace

void read_task_file(const std::string& path, int NVAR, double* LOWER, double* UPPER) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    throw TaskFileError("cannot open task exchange file " + quoted(path) + ": " + std::strerror(errno));
  // A zero or negative NVAR needs no numbers, so nothing is read and nothing is stored.
  const int needed = 2 * (NVAR > 0 ? NVAR : 0);
  std::vector<double> numbers;
  numbers.reserve(static_cast<std::size_t>(needed));
  std::string field;
  bool read_error = false;
  auto take_field = [&]() {
    if (field.empty()) return;
    double value;
    if (!parse_number(field, value)) {
      // The file is closed here because the throw leaves the function before the close below.
      std::fclose(f);
      throw TaskFileError("task exchange file " + quoted(path) + ": number " +
                          std::to_string(numbers.size() + 1) + " is not a number: \"" + field + "\"");
    }
    numbers.push_back(value);
    field.clear();
  };
  // Reading ends with the last needed number, so anything after it in the file is never looked at.
  while (static_cast<int>(numbers.size()) < needed) {
    const int c = std::fgetc(f);
    if (c == EOF) {
      read_error = std::ferror(f) != 0;
      // The field still open at the end of the file is taken, so a last number with no line end
      // after it still counts.
      take_field();
      break;
    }
    if (is_separator(static_cast<char>(c))) {
      take_field();
    } else {
      field.push_back(static_cast<char>(c));
    }
  }
  // errno is saved first because fclose may change it.
  const int err = errno;
  std::fclose(f);
  if (read_error)
    throw TaskFileError("cannot read task exchange file " + quoted(path) + ": " + std::strerror(err));
  if (static_cast<int>(numbers.size()) < needed)
    throw TaskFileError("task exchange file " + quoted(path) + " ends after " +
                        std::to_string(numbers.size()) + " numbers; " + std::to_string(needed) +
                        " are needed (a lower and an upper bound for each of " +
                        std::to_string(NVAR) + " variables)");
  for (int i = 0; i < NVAR; ++i) {
    LOWER[i] = numbers[2 * static_cast<std::size_t>(i)];
    UPPER[i] = numbers[2 * static_cast<std::size_t>(i) + 1];
  }
}

void write_box_file(const std::string& path, int NVAR, const double* lower, const double* upper) {
  const std::string temp = path + ".new";
  try {
    {
      // The inner block ends the sink's life before the rename.
      Sink sink(path);
      sink.create(temp);
      for (int i = 0; i < NVAR; ++i) write_record(sink, lower[i], upper[i]);
      sink.flush();
      sink.sync();
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) throw IoError(path, "cannot replace", errno);
  } catch (const IoError& e) {
    ::unlink(temp.c_str());
    // The temporary file is removed and the error rewrapped, so callers catch one exception type.
    throw TaskFileError(std::string("task exchange file: ") + e.what());
  }
}

}  // namespace genet
