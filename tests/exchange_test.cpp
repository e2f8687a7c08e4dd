// The task exchange file hands a box from one run to the next: whatever one
// run writes the next must read back exactly, hand-written layouts must read
// the same, and a bad file must stop the run with a clear message rather than
// start a search in a half-read box.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/exchange.hpp"

namespace {

namespace fs = std::filesystem;
using genet::read_task_file;
using genet::TaskFileError;
using genet::write_box_file;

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
  std::string file_contents() const {
    std::ifstream in(path_, std::ios::binary);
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
  // NVAR = 3; the second variable's bounds are reversed and taken as read.
  const double lower[] = {-600.0, 5.0, -2.5e20};
  const double upper[] = {600.0, -5.0, 1e-5};
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string written_form =
      fixed("-600.000000000000", 2) + fixed("600.000000000000", 3) + "\n" + fixed("5.00000000000000", 3) +
      fixed("-5.00000000000000", 2) + "\n" + " -2.500000000000000E+020  1.000000000000000E-005\n";
  const Case cases[] = {
      {"as written by a run", written_form},
      {"as written, extra records", written_form + "  7.0  8.0\n  9.0  10.0\n"},
      {"pairs on one line", "-600 600\n5 -5\n-2.5e20 1e-5\n"},
      {"one number per line", "-600\n600\n5\n-5\n-2.5E+20\n1.0E-05\n"},
      {"all on one line", "-600 600 5 -5 -2.5e20 0.00001"},
      {"commas", "-600,600,5,-5,-2.5e20,1e-5\n"},
      {"commas and blanks", "-600, 600,\n5 ,-5\n-2.5e20,  1e-5,\n"},
      {"tabs and CRLF", "-600\t600\r\n5\t-5\r\n-2.5e20\t1e-5\r\n"},
      {"leading blanks and empty lines", "\n\n   -600.0   +600.\n\n 5.0 -5\n -25e19 .00001\n"},
      {"anything after the numbers is not read", "-600 600 5 -5 -2.5e20 1e-5 garbage, ###\nmore"},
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
  const double lower[] = {-600.0, 0.5};
  const double upper[] = {600.0, 0.00001};
  write_box_file(path_, 2, lower, upper);
  EXPECT_EQ(file_contents(), fixed("-600.000000000000", 2) + fixed("600.000000000000", 3) + "\n" +
                                 fixed("0.500000000000000", 2) + "  1.000000000000000E-005\n");
  EXPECT_EQ(dir_entries(), std::vector<std::string>{genet::kTaskFile});
}

TEST_F(ExchangeTest, RoundTrip) {
  const std::vector<double> lower = {-600.0, 0.0, -2.5e20, 1.234567890123456e-7, -1e-300, 123456.789, 1.0 / 3.0};
  const std::vector<double> upper = {600.0, 1.25, 1e-5, 999999999999999.0, 1e15, -0.1, 2.0 / 3.0};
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
  EXPECT_EQ(file_contents(), old);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{genet::kTaskFile});
}

TEST_F(ExchangeTest, UnwritableDirectoryKeepsOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  const std::string old = "-1 1\n";
  put_file(old);
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  const double b[] = {0.25};
  EXPECT_THROW(write_box_file(path_, 1, b, b), TaskFileError);
  ::chmod(dir_.c_str(), 0700);
  EXPECT_EQ(file_contents(), old);
}

}  // namespace
