#include "console/exchange.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "console/output.hpp"
#include "console/record.hpp"

namespace genet {
namespace {

// No number a run writes comes near this length; a longer field is refused
// without being read any further.
constexpr std::size_t kMaxField = 256;
// How much of a bad field a message shows.
constexpr std::size_t kShownField = 40;

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string file_prefix(const std::string& path) { return "task exchange file " + quoted(path); }

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field as a message shows it: quoted, with every byte outside printable
// ASCII spelled out, cut after kShownField bytes.
std::string shown(std::string_view field) {
  std::string s = "\"";
  const std::size_t n = field.size() < kShownField ? field.size() : kShownField;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c == '\t') {
      s += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  if (field.size() > n) s += "...";
  return s + "\"";
}

// A double in its shortest exact form ("nan" and "inf" as such).
std::string number_text(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// The record form rounds to 16 significant digits, which takes the largest
// doubles to this number, just past the largest double; it reads as the
// largest double.
constexpr long double kLargestWritten = 1.797693134862316e308L;
static_assert(std::numeric_limits<long double>::max_exponent > std::numeric_limits<double>::max_exponent,
              "numbers just past the largest double are told apart in long double");

// One field as a number: the whole field must be a decimal number, an
// optional sign, digits with at most one point, an optional exponent that may
// also be written with D.
bool parse_number(std::string_view field, double& value) {
  const std::size_t n = field.size();
  std::size_t i = 0;
  auto digits = [&]() {
    const std::size_t start = i;
    while (i < n && is_digit(field[i])) ++i;
    return i - start;
  };
  if (i < n && (field[i] == '+' || field[i] == '-')) ++i;
  std::size_t mantissa_digits = digits();
  if (i < n && field[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  if (mantissa_digits == 0) return false;
  if (i < n && std::strchr("EeDd", field[i]) != nullptr) {
    ++i;
    if (i < n && (field[i] == '+' || field[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != n || n > kMaxField) return false;

  char text[kMaxField + 1];
  for (std::size_t k = 0; k < n; ++k) text[k] = (field[k] == 'D' || field[k] == 'd') ? 'E' : field[k];
  text[n] = '\0';
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  if (end != text + n) return false;
  // Below the smallest normal double strtod also reports ERANGE: a denormal,
  // or zero, is what the number reads as.
  if (std::isinf(value)) {
    if (std::fabs(std::strtold(text, nullptr)) > kLargestWritten) return false;  // beyond the doubles
    value = std::copysign(DBL_MAX, value);
  }
  return true;
}

// What is wrong with the box of one variable, or nothing when the search can
// work in it: every bound and the width upper - lower finite, and the lower
// bound not above the upper one (equal bounds fix the variable).
std::string box_fault(double lower, double upper) {
  if (!(std::isfinite(lower) && std::isfinite(upper) && std::isfinite(upper - lower)))
    return "lower bound " + number_text(lower) + ", upper bound " + number_text(upper) +
           " (both bounds and the width between them must be finite)";
  if (lower > upper) return "lower bound " + number_text(lower) + " is above upper bound " + number_text(upper);
  return {};
}

// `where`: where the variable's bounds stand in a file read, as " (line 3)".
std::string unusable_box(const std::string& path, int i, const std::string& where, const std::string& fault) {
  return file_prefix(path) + ": variable " + std::to_string(i + 1) + where + " has no usable box: " + fault;
}

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false (errno set) when the system reports an error.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// New files not yet moved over their targets; whatever is left is removed.
class PendingFiles {
 public:
  PendingFiles() = default;
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;
  ~PendingFiles() {
    for (const std::string& name : names_)
      if (!name.empty()) ::unlink(name.c_str());
  }
  std::vector<std::string> names_;
};

// Creates a file of a name nobody else holds beside `target`: the name is
// drawn at random and the file created only if no entry of that name exists,
// so a file or link planted in the directory is never written through. The
// permissions are those of any new file (0666 less the umask).
int create_beside(const std::string& target, std::mt19937_64& random, std::string& name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0;; ++attempt) {
    name = target + ".";
    for (int k = 0; k < 6; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err != EEXIST || attempt == 99) throw IoError(name, "cannot create", err);
  }
}

void write_records(Sink& sink, int NVAR, const double* lower, const double* upper) {
  for (int i = 0; i < NVAR; ++i) write_record(sink, lower[i], upper[i]);
  sink.flush();
  sink.sync();
}

}  // namespace

void read_task_file(const std::string& path, int NVAR, double* LOWER, double* UPPER) {
  // Opening a FIFO without a writer would wait for one; O_NONBLOCK lets the
  // open return, and anything but a regular file is refused below.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    throw TaskFileError("cannot open task exchange file " + quoted(path) + ": " + std::strerror(err));
  }
  auto read_failure = [&](int err) {
    return TaskFileError("cannot read task exchange file " + quoted(path) + ": " + std::strerror(err));
  };
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw read_failure(errno);
  if (!S_ISREG(st.st_mode))
    throw TaskFileError(file_prefix(path) + ": " + file_kind(st.st_mode) + ", not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw read_failure(errno);

  const std::size_t needed = 2 * static_cast<std::size_t>(NVAR > 0 ? NVAR : 0);
  std::vector<double> numbers;
  std::vector<std::size_t> lines;  // the line of each number, for messages
  numbers.reserve(needed);
  lines.reserve(needed);
  std::size_t line = 1;
  char field[kMaxField];
  std::size_t length = 0;
  // Commas separate numbers, so a decimal comma splits one number in two; the
  // first pair of numbers that only a comma between digits separates is kept
  // to explain a box that comes out wrong.
  char before = '\n', before2 = '\n';  // the two bytes before the current one
  bool comma_after_digit = false;       // the field in hand follows "digit,"
  std::string previous;                 // the field before it
  std::string split_pair;               // "-10,5", as shown in a message
  std::size_t split_at = 0;             // the index of its second number
  auto number_name = [&]() { return "number " + std::to_string(numbers.size() + 1); };
  auto take_field = [&]() {
    if (length == 0) return;
    const std::string_view text(field, length);
    double value;
    if (!parse_number(text, value))
      throw TaskFileError(file_prefix(path) + ": " + number_name() + " is not a number: " + shown(text));
    numbers.push_back(value);
    lines.push_back(line);
    if (comma_after_digit && split_pair.empty()) {
      split_pair = previous + "," + std::string(text);
      split_at = numbers.size() - 1;
    }
    previous.assign(text);
    length = 0;
  };
  char buffer[4096];
  while (numbers.size() < needed) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw read_failure(errno);
    }
    if (got == 0) {
      take_field();
      break;
    }
    for (ssize_t k = 0; k < got && numbers.size() < needed; ++k) {
      const char c = buffer[k];
      if (is_separator(c)) {
        take_field();
        if (c == '\n') ++line;
      } else if (length == kMaxField) {
        throw TaskFileError(file_prefix(path) + ": " + number_name() + " is too long to be a number (over " +
                            std::to_string(kMaxField) + " characters): " +
                            shown(std::string_view(field, length)));
      } else {
        if (length == 0) comma_after_digit = before == ',' && is_digit(before2);
        field[length++] = c;
      }
      before2 = before;
      before = c;
    }
  }
  if (numbers.size() < needed)
    throw TaskFileError(file_prefix(path) + " ends after " + std::to_string(numbers.size()) + " numbers; " +
                        std::to_string(needed) + " are needed (a lower and an upper bound for each of " +
                        std::to_string(NVAR) + " variables)");
  for (std::size_t i = 0; i < needed / 2; ++i) {
    const std::string fault = box_fault(numbers[2 * i], numbers[2 * i + 1]);
    if (fault.empty()) continue;
    const std::size_t first = lines[2 * i], last = lines[2 * i + 1];
    const std::string where = first == last ? " (line " + std::to_string(first) + ")"
                                            : " (lines " + std::to_string(first) + " and " +
                                                  std::to_string(last) + ")";
    std::string message = unusable_box(path, static_cast<int>(i), where, fault);
    if (!split_pair.empty() && split_at <= 2 * i + 1)
      message += "; " + shown(split_pair) + " on line " + std::to_string(lines[split_at]) +
                 " is two numbers: a comma separates numbers, a point marks decimals";
    throw TaskFileError(message);
  }
  for (int i = 0; i < NVAR; ++i) {
    LOWER[i] = numbers[2 * static_cast<std::size_t>(i)];
    UPPER[i] = numbers[2 * static_cast<std::size_t>(i) + 1];
  }
}

void write_box_files(int NVAR, std::span<const BoxFile> boxes) {
  for (const BoxFile& box : boxes) {
    for (int i = 0; i < NVAR; ++i) {
      const std::string fault = box_fault(box.lower[i], box.upper[i]);
      if (!fault.empty()) throw TaskFileError(unusable_box(box.path, i, "", fault));
    }
    // A directory in the way would only stop the replacement, when the boxes
    // before it may already stand in their places.
    struct stat st {};
    if (::lstat(box.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw TaskFileError(file_prefix(box.path) + ": cannot be replaced: " + std::strerror(EISDIR));
  }

  PendingFiles pending;
  std::mt19937_64 random(std::random_device{}());
  for (const BoxFile& box : boxes) {
    try {
      std::string name;
      Descriptor fd(create_beside(box.path, random, name));
      pending.names_.push_back(name);
      {
        Sink sink(name);
        sink.attach(fd.get());
        write_records(sink, NVAR, box.lower, box.upper);
      }
      if (!fd.close()) {
        const int err = errno;
        throw IoError(name, "cannot write", err);
      }
    } catch (const IoError& e) {
      throw TaskFileError(file_prefix(box.path) + ": " + e.what());
    }
  }

  // The first box, the one the next run reads, takes its place last.
  for (std::size_t k = boxes.size(); k-- > 0;) {
    const std::string& name = pending.names_[k];
    if (std::rename(name.c_str(), boxes[k].path.c_str()) != 0) {
      const int err = errno;
      throw TaskFileError(file_prefix(boxes[k].path) + ": cannot be replaced: " + std::strerror(err));
    }
    pending.names_[k].clear();
  }
}

void write_box_file(const std::string& path, int NVAR, const double* lower, const double* upper) {
  const BoxFile box{path, lower, upper};
  write_box_files(NVAR, std::span<const BoxFile>(&box, 1));
}

}  // namespace genet
