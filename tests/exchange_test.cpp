// The task exchange file hands a box from one run to the next: whatever one
// run writes the next must read back exactly, hand-written layouts must read
// the same, and a bad file must stop the run with a clear message rather than
// start a search in a half-read box.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/exchange.hpp"

namespace {

namespace fs = std::filesystem;
using genet::read_task_file;
using genet::TaskFileError;
using genet::write_box_file;
using genet::write_box_files;

constexpr double kUntouched = -12345.0;

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/exchange_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / genet::kTaskFile).string();
  }
  void TearDown() override {
    ::chmod(dir_.c_str(), 0700);
    fs::remove_all(dir_);
  }

  void put_file(const std::string& contents) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << contents;
  }
  std::string file_contents() const { return contents_of(path_); }
  static std::string contents_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> dir_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir_;
  std::string path_;
};

// Whether `text` holds `n` as a number of its own, not as part of another.
bool has_whole_number(const std::string& text, int n) {
  const std::string digits = std::to_string(n);
  auto part_of_number = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  for (auto at = text.find(digits); at != std::string::npos; at = text.find(digits, at + 1)) {
    const bool starts = at == 0 || !part_of_number(text[at - 1]);
    const bool ends = at + digits.size() == text.size() || !part_of_number(text[at + digits.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// Field of a double in the fixed form, spelled out.
std::string fixed(const std::string& digits, int lead) {
  return std::string(static_cast<std::size_t>(lead), ' ') + digits + "     ";
}

TEST_F(ExchangeTest, ReadsEveryLayout) {
  // NVAR = 3; the second variable's bounds are equal (a fixed variable).
  const double lower[] = {-600.0, 5.0, -2.5e20};
  const double upper[] = {600.0, 5.0, 1e-5};
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string written_form =
      fixed("-600.000000000000", 2) + fixed("600.000000000000", 3) + "\n" + fixed("5.00000000000000", 3) +
      fixed("5.00000000000000", 3) + "\n" + " -2.500000000000000E+020  1.000000000000000E-005\n";
  const Case cases[] = {
      {"as written by a run", written_form},
      {"as written, extra records", written_form + "  7.0  8.0\n  9.0  10.0\n"},
      {"pairs on one line", "-600 600\n5 5\n-2.5e20 1e-5\n"},
      {"one number per line", "-600\n600\n5\n5\n-2.5E+20\n1.0E-05\n"},
      {"all on one line", "-600 600 5 5 -2.5e20 0.00001"},
      {"commas", "-600,600,5,5,-2.5e20,1e-5\n"},
      {"commas and blanks", "-600, 600,\n5 ,5\n-2.5e20,  1e-5,\n"},
      {"tabs and CRLF", "-600\t600\r\n5\t5\r\n-2.5e20\t1e-5\r\n"},
      {"leading blanks and empty lines", "\n\n   -600.0   +600.\n\n 5.0 5\n -25e19 .00001\n"},
      {"anything after the numbers is not read", "-600 600 5 5 -2.5e20 1e-5 garbage, ###\nmore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(c.text);
    double lo[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    double up[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    ASSERT_NO_THROW(read_task_file(path_, 3, lo, up));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(lo[i], lower[i]) << "variable " << i + 1;
      EXPECT_EQ(up[i], upper[i]) << "variable " << i + 1;
    }
    // Bounds of variables above NVAR keep their values.
    EXPECT_EQ(lo[3], kUntouched);
    EXPECT_EQ(up[3], kUntouched);
  }
}

// Every failure names the file, leaves the bounds as they were, and a bad
// field is named with its position and text.
TEST_F(ExchangeTest, ReadErrors) {
  struct Case {
    const char* name;
    const char* text;   // nullptr: no file at all
    int bad_index;      // 1-based index of the bad field, 0 when none
    const char* found;  // text of the bad field
  };
  const Case cases[] = {
      {"missing file", nullptr, 0, ""},
      {"empty file", "", 0, ""},
      {"five of six numbers", "1 2\n3 4\n5\n", 0, ""},
      {"letters", "1 2 abc 4 5 6", 3, "abc"},
      {"cut exponent", "1 2 3 4 1.0e 6", 5, "1.0e"},
      {"two points", "1.2.3 2 3 4 5 6", 1, "1.2.3"},
      {"hexadecimal", "1 2 3 4 5 0x10", 6, "0x10"},
      {"trailing sign", "1 2 3 4 5 12-", 6, "12-"},
      {"number glued to text", "1 2 3 4 5 6x", 6, "6x"},
      {"beyond the doubles", "1 2 1e999 4 5 6", 3, "1e999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    if (c.text != nullptr) put_file(c.text);
    double lo[3] = {kUntouched, kUntouched, kUntouched};
    double up[3] = {kUntouched, kUntouched, kUntouched};
    try {
      read_task_file(path_, 3, lo, up);
      ADD_FAILURE() << "no TaskFileError";
      continue;
    } catch (const TaskFileError& e) {
      std::string what = e.what();
      const auto at = what.find(path_);
      ASSERT_NE(at, std::string::npos) << what;
      if (c.text == nullptr) {
        EXPECT_NE(what.find(std::strerror(ENOENT)), std::string::npos) << what;
      }
      if (c.bad_index > 0) {
        EXPECT_NE(what.find(c.found), std::string::npos) << what;
        what.erase(at, path_.size());
        EXPECT_TRUE(has_whole_number(what, c.bad_index)) << "position " << c.bad_index << " not in: " << what;
      }
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(lo[i], kUntouched);
      EXPECT_EQ(up[i], kUntouched);
    }
  }
}

TEST_F(ExchangeTest, ReadingADirectoryFails) {
  fs::create_directory(path_);
  double lo[1] = {kUntouched}, up[1] = {kUntouched};
  try {
    read_task_file(path_, 1, lo, up);
    ADD_FAILURE() << "no TaskFileError";
  } catch (const TaskFileError& e) {
    EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
  }
  EXPECT_EQ(lo[0], kUntouched);
  EXPECT_EQ(up[0], kUntouched);
}

// One record of two double fields per variable, nothing before or after, and
// nothing else left in the directory.
TEST_F(ExchangeTest, WrittenLayout) {
  put_file("old contents\n1 2\n3 4\n5 6\n7 8\n9 10\n");
  const double lower[] = {-600.0, 0.00001};
  const double upper[] = {600.0, 0.5};
  write_box_file(path_, 2, lower, upper);
  EXPECT_EQ(file_contents(), fixed("-600.000000000000", 2) + fixed("600.000000000000", 3) + "\n" +
                                 "  1.000000000000000E-005" + fixed("0.500000000000000", 2) + "\n");
  EXPECT_EQ(dir_entries(), std::vector<std::string>{genet::kTaskFile});
}

TEST_F(ExchangeTest, RoundTrip) {
  const std::vector<double> lower = {-600.0, 0.0, -2.5e20, 1.234567890123456e-7, -1e-300, -0.1, 1.0 / 3.0};
  const std::vector<double> upper = {600.0, 1.25, 1e-5, 999999999999999.0, 1e15, 123456.789, 2.0 / 3.0};
  const int n = static_cast<int>(lower.size());
  write_box_file(path_, n, lower.data(), upper.data());
  std::vector<double> lo(lower.size(), kUntouched), up(upper.size(), kUntouched);
  read_task_file(path_, n, lo.data(), up.data());
  for (int i = 0; i < n - 1; ++i) {
    EXPECT_EQ(lo[static_cast<std::size_t>(i)], lower[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(up[static_cast<std::size_t>(i)], upper[static_cast<std::size_t>(i)]) << i;
  }
  // Thirds keep the 15 digits of the fixed form.
  EXPECT_EQ(lo.back(), 0.333333333333333);
  EXPECT_EQ(up.back(), 0.666666666666667);
}

TEST_F(ExchangeTest, WriteIntoMissingDirectoryFails) {
  const std::string path = (dir_ / "no_such_dir" / genet::kTaskFile).string();
  const double b[] = {1.0};
  try {
    write_box_file(path, 1, b, b);
    ADD_FAILURE() << "no TaskFileError";
  } catch (const TaskFileError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_TRUE(dir_entries().empty());
}

TEST_F(ExchangeTest, WriteOverDirectoryFails) {
  fs::create_directory(path_);
  const double b[] = {1.0};
  try {
    write_box_file(path_, 1, b, b);
    ADD_FAILURE() << "no TaskFileError";
  } catch (const TaskFileError& e) {
    EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(dir_entries(), std::vector<std::string>{genet::kTaskFile});
}

// A write that fails part way (the file size limit is hit, which stops root
// as well) must leave the previous box whole.
TEST_F(ExchangeTest, FailedWriteKeepsOldFile) {
  const std::string old = "-1 1\n-2 2\n";
  put_file(old);
  std::vector<double> b(2000, 0.5);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  std::string what;
  try {
    write_box_file(path_, 2000, b.data(), b.data());
  } catch (const TaskFileError& e) {
    threw = true;
    what = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_TRUE(threw);
  EXPECT_NE(what.find(path_), std::string::npos) << what;
  // The write that failed is the one to the new file beside the target.
  EXPECT_NE(what.find("cannot write \"" + path_ + "."), std::string::npos) << what;
  EXPECT_EQ(file_contents(), old);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{genet::kTaskFile});
}

// A directory where no new file may be created leaves the old box whole.
// The old file itself stays writable, so that a write through it would show.
// Permission bits do not stop root, so root makes the write as nobody.
TEST_F(ExchangeTest, UnwritableDirectoryKeepsOldFile) {
  const std::string old = "-1 1\n";
  put_file(old);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  struct GiveBack {
    uid_t euid;
    ~GiveBack() {
      if (::seteuid(euid) != 0) std::abort();
    }
  } give_back{::geteuid()};
  if (give_back.euid == 0) {
    ASSERT_EQ(::seteuid(65534), 0) << std::strerror(errno);
  }
  const double b[] = {0.25};
  std::string what;
  try {
    write_box_file(path_, 1, b, b);
  } catch (const TaskFileError& e) {
    what = e.what();
  }
  EXPECT_NE(what.find(path_), std::string::npos) << what;
  EXPECT_NE(what.find(std::strerror(EACCES)), std::string::npos) << what;
  EXPECT_EQ(file_contents(), old);
}

// A bad field is shown in the message as the file holds it, every byte
// outside printable ASCII spelled out, and cut after 40 bytes. A field too
// long for any number is refused without being read whole.
TEST_F(ExchangeTest, BadFieldMessages) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    off_t zeros;  // NUL bytes that follow the text, as a hole in the file
    std::string message_end;
  };
  const std::string forty(40, '7');
  const Case cases[] = {
      {"NUL inside a field", "1 2 -10\0garbage 4 5 6"s, 0, "number 3 is not a number: \"-10\\x00garbage\""},
      {"byte-order mark", "\xEF\xBB\xBF-600 600 1 2 3 4", 0, "number 1 is not a number: \"\\xEF\\xBB\\xBF-600\""},
      {"no-break space", "1 2 3\xC2\xA0 4 5 6", 0, "number 3 is not a number: \"3\\xC2\\xA0\""},
      {"control bytes, quote and backslash", "1 2 3 4 \x01\x7F\"\\ 6", 0,
       "number 5 is not a number: \"\\x01\\x7F\\\"\\\\\""},
      {"field of 41 bytes cut", "1 2 " + forty + "x 4 5 6", 0,
       "number 3 is not a number: \"" + forty + "...\""},
      {"field of 40 bytes shown whole", "1 " + forty.substr(1) + "x 3 4 5 6", 0,
       "number 2 is not a number: \"" + forty.substr(1) + "x\""},
      {"field longer than any number", "1 2 3 " + std::string(257, '1') + " 5 6", 0,
       "number 4 is too long to be a number (over 256 characters): \"" + std::string(40, '1') + "...\""},
      {"100 MB field", "1 2 ", off_t{100} << 20,
       "number 3 is too long to be a number (over 256 characters): \"" + [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\\x00";
         return s;
       }() + "...\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(c.text);
    if (c.zeros > 0) {
      ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(c.text.size()) + c.zeros), 0);
    }
    double lo[3] = {kUntouched, kUntouched, kUntouched};
    double up[3] = {kUntouched, kUntouched, kUntouched};
    try {
      read_task_file(path_, 3, lo, up);
      ADD_FAILURE() << "no TaskFileError";
    } catch (const TaskFileError& e) {
      EXPECT_EQ(std::string(e.what()), "task exchange file \"" + path_ + "\": " + c.message_end);
    }
    EXPECT_EQ(lo[0], kUntouched);
  }
}

// Only a regular file is read, through a symbolic link as well; anything else
// is refused at once rather than waited on or read without end.
TEST_F(ExchangeTest, NonRegularFiles) {
  enum class Kind { Fifo, LinkToDevZero, LinkToRegularFile };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {
      {"FIFO with numbers waiting in it", Kind::Fifo},
      {"link to /dev/zero", Kind::LinkToDevZero},
      {"link to a regular file", Kind::LinkToRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path_);
    int writer = -1;
    switch (c.kind) {
      case Kind::Fifo: {
        ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        // A writer holds the FIFO open with a whole box in it, so that a
        // reader that takes it anyway succeeds instead of waiting.
        writer = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        const char box[] = "1 2 3 4 5 6\n";
        ASSERT_EQ(::write(writer, box, sizeof box - 1), static_cast<ssize_t>(sizeof box - 1));
        break;
      }
      case Kind::LinkToDevZero:
        fs::create_symlink("/dev/zero", path_);
        break;
      case Kind::LinkToRegularFile: {
        const fs::path target = dir_ / "box";
        std::ofstream(target) << "1 2 3 4 5 6\n";
        fs::create_symlink(target, path_);
        break;
      }
    }
    double lo[3] = {kUntouched, kUntouched, kUntouched};
    double up[3] = {kUntouched, kUntouched, kUntouched};
    if (c.kind == Kind::LinkToRegularFile) {
      EXPECT_NO_THROW(read_task_file(path_, 3, lo, up));
      EXPECT_EQ(up[2], 6.0);
    } else {
      try {
        read_task_file(path_, 3, lo, up);
        ADD_FAILURE() << "no TaskFileError";
      } catch (const TaskFileError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("task exchange file \"" + path_ + "\": ", 0), 0u) << what;
        EXPECT_NE(what.find("not a regular file"), std::string::npos) << what;
      }
      EXPECT_EQ(lo[0], kUntouched);
    }
    if (writer >= 0) ::close(writer);
  }
}

// Every bound and the width of every box must be finite for the search to
// work in it, and no lower bound above its upper bound (equal bounds stay as
// read: ReadsEveryLayout). The message names the variable and the line or
// lines of its bounds. Commas separate numbers, so a decimal comma splits a
// number in two and shifts every bound after it: the message shows the first
// such split when it comes at or before the variable refused. (A split that
// leaves every box in order cannot be told from two numbers written with a
// comma between them, and is read as such.)
TEST_F(ExchangeTest, ReadRefusesUnusableBox) {
  const std::string finite = " (both bounds and the width between them must be finite)";
  const struct {
    const char* name;
    const char* text;  // NVAR = 2
    std::string message_end;
  } cases[] = {
      {"width beyond the doubles", "-1 1 -1.7e308 1.7e308",
       "variable 2 (line 1) has no usable box: lower bound -1.7e+308, upper bound 1.7e+308" + finite},
      {"largest doubles, reversed", "1.797693134862316E+308 -1.797693134862316E+308 0 1",
       "variable 1 (line 1) has no usable box: lower bound 1.7976931348623157e+308, upper bound "
       "-1.7976931348623157e+308" +
           finite},
      {"decimal commas", "-10,5 10,5\n",
       "variable 2 (line 1) has no usable box: lower bound 10 is above upper bound 5; \"-10,5\" on line 1 is "
       "two numbers: a comma separates numbers, a point marks decimals"},
      {"decimal comma on the line before", "0 1,5\n3 7\n",
       "variable 2 (lines 1 and 2) has no usable box: lower bound 5 is above upper bound 3; \"1,5\" on line 1 is "
       "two numbers: a comma separates numbers, a point marks decimals"},
      {"reversed pair", "1 0\n0 1\n", "variable 1 (line 1) has no usable box: lower bound 1 is above upper bound 0"},
      {"reversed by the last bit", "0 1\n1.0000000000000002 1\n",
       "variable 2 (line 2) has no usable box: lower bound 1.0000000000000002 is above upper bound 1"},
      {"lines counted past empty lines and CRLF", "\n\r\n0 1\r\n\r\n2\r\n-2\r\n",
       "variable 2 (lines 5 and 6) has no usable box: lower bound 2 is above upper bound -2"},
      {"comma and blank: no split", "-10, 5 10, 5\n",
       "variable 2 (line 1) has no usable box: lower bound 10 is above upper bound 5"},
      {"a split after the variable refused is not blamed", "2 1\n0,5 1\n",
       "variable 1 (line 1) has no usable box: lower bound 2 is above upper bound 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(c.text);
    double lo[2] = {kUntouched, kUntouched}, up[2] = {kUntouched, kUntouched};
    try {
      read_task_file(path_, 2, lo, up);
      ADD_FAILURE() << "no TaskFileError";
    } catch (const TaskFileError& e) {
      EXPECT_EQ(std::string(e.what()), "task exchange file \"" + path_ + "\": " + c.message_end);
    }
    EXPECT_EQ(lo[0], kUntouched);
    EXPECT_EQ(up[1], kUntouched);
  }
}

// What the next run would refuse is not written: the old file stays.
TEST_F(ExchangeTest, WriteRefusesUnusableBox) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::string finite = " (both bounds and the width between them must be finite)";
  const struct {
    double lower[2], upper[2];
    std::string message_end;
  } cases[] = {
      {{0, NAN}, {1, 1}, "variable 2 has no usable box: lower bound nan, upper bound 1" + finite},
      {{-inf, 0}, {1, 1}, "variable 1 has no usable box: lower bound -inf, upper bound 1" + finite},
      {{0, 0}, {1, inf}, "variable 2 has no usable box: lower bound 0, upper bound inf" + finite},
      {{-DBL_MAX, 0}, {DBL_MAX, 1},
       "variable 1 has no usable box: lower bound -1.7976931348623157e+308, upper bound 1.7976931348623157e+308" +
           finite},
      {{0, 2}, {1, 1.5}, "variable 2 has no usable box: lower bound 2 is above upper bound 1.5"},
  };
  const std::string old = "-1 1\n-2 2\n";
  put_file(old);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message_end);
    try {
      write_box_file(path_, 2, c.lower, c.upper);
      ADD_FAILURE() << "no TaskFileError";
    } catch (const TaskFileError& e) {
      EXPECT_EQ(std::string(e.what()), "task exchange file \"" + path_ + "\": " + c.message_end);
    }
    EXPECT_EQ(file_contents(), old);
    EXPECT_EQ(dir_entries(), std::vector<std::string>{genet::kTaskFile});
  }
}

// The extremes of the doubles come back as the very doubles written: the
// largest, whose 16 digits round past it, the denormals (which strtod flags
// as out of range), and zero with its sign. (Like any double, one whose 16
// significant digits do not single it out, such as the smallest normal
// double, comes back as the double nearest those digits.)
TEST_F(ExchangeTest, RoundTripOfExtremes) {
  const double denorm_min = std::numeric_limits<double>::denorm_min();
  const double largest_denormal = std::nextafter(DBL_MIN, 0.0);
  const std::vector<double> lower = {DBL_MAX, -DBL_MAX, 0.0, -2.5e-308, -denorm_min, -largest_denormal, 1e-310, -1e308};
  const std::vector<double> upper = {DBL_MAX, -DBL_MAX, DBL_MAX, -0.0, denorm_min, 0.0, 1e-307, 7e307};
  const int n = static_cast<int>(lower.size());
  write_box_file(path_, n, lower.data(), upper.data());
  std::vector<double> lo(lower.size(), kUntouched), up(upper.size(), kUntouched);
  ASSERT_NO_THROW(read_task_file(path_, n, lo.data(), up.data())) << file_contents();
  for (std::size_t i = 0; i < lower.size(); ++i) {
    EXPECT_EQ(std::memcmp(&lo[i], &lower[i], sizeof(double)), 0) << i << ": " << lo[i] << " for " << lower[i];
    EXPECT_EQ(std::memcmp(&up[i], &upper[i], sizeof(double)), 0) << i << ": " << up[i] << " for " << upper[i];
  }
}

// The new contents are never written through a name someone else could have
// made: a link planted where a fixed temporary name would be is left alone,
// as is the file it points to.
TEST_F(ExchangeTest, PlantedLinkIsNotWrittenThrough) {
  const std::string victim = (dir_ / "victim").string();
  std::ofstream(victim) << "precious\n";
  fs::create_symlink(victim, path_ + ".new");
  put_file("-1 1\n");
  const double lower[] = {-2.0}, upper[] = {2.0};
  write_box_file(path_, 1, lower, upper);
  EXPECT_EQ(contents_of(victim), "precious\n");
  EXPECT_TRUE(fs::is_symlink(path_ + ".new"));
  EXPECT_FALSE(fs::is_symlink(path_));
  double lo[1] = {kUntouched}, up[1] = {kUntouched};
  read_task_file(path_, 1, lo, up);
  EXPECT_EQ(lo[0], -2.0);
  EXPECT_EQ(up[0], 2.0);
}

// The written file has the permissions of any new file: 0666 less the umask.
TEST_F(ExchangeTest, WrittenFileModeFollowsUmask) {
  const double b[] = {1.0};
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    const mode_t saved = ::umask(mask);
    write_box_file(path_, 1, b, b);
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  }
}

// The two exchange files change together or not at all: a failure with
// either box leaves both old files as they were and nothing new beside them.
TEST_F(ExchangeTest, BothFilesOrNeither) {
  const std::string other = (dir_ / genet::kTaskFileOld).string();
  const double lower[] = {-3.0}, upper[] = {3.0}, bad[] = {NAN};
  enum class Fault { SecondDirectoryMissing, SecondIsDirectory, FirstIsDirectory, SecondBoxNotFinite, None };
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {
      {"the second file's directory is missing", Fault::SecondDirectoryMissing},
      {"a directory stands in the second file's place", Fault::SecondIsDirectory},
      {"a directory stands in the first file's place", Fault::FirstIsDirectory},
      {"the second box is not finite", Fault::SecondBoxNotFinite},
      {"no fault", Fault::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    std::string second = other;
    if (c.fault == Fault::SecondDirectoryMissing) second = (dir_ / "missing" / genet::kTaskFileOld).string();
    if (c.fault == Fault::FirstIsDirectory) {
      fs::create_directory(path_);
    } else {
      put_file("-1 1\n");
    }
    if (c.fault == Fault::SecondIsDirectory) {
      fs::create_directory(other);
    } else {
      std::ofstream(other) << "-2 2\n";
    }
    auto before = dir_entries();
    std::sort(before.begin(), before.end());
    const genet::BoxFile boxes[] = {{path_, lower, upper},
                                    {second, lower, c.fault == Fault::SecondBoxNotFinite ? bad : upper}};
    if (c.fault == Fault::None) {
      write_box_files(1, boxes);
      EXPECT_EQ(contents_of(path_), contents_of(other));
      double lo[1] = {kUntouched}, up[1] = {kUntouched};
      read_task_file(other, 1, lo, up);
      EXPECT_EQ(lo[0], -3.0);
      EXPECT_EQ(up[0], 3.0);
      continue;
    }
    EXPECT_THROW(write_box_files(1, boxes), TaskFileError);
    auto after = dir_entries();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    if (c.fault != Fault::FirstIsDirectory) {
      EXPECT_EQ(file_contents(), "-1 1\n");
    }
    if (c.fault != Fault::SecondIsDirectory) {
      EXPECT_EQ(contents_of(other), "-2 2\n");
    }
  }
}

}  // namespace
