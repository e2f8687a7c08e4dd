// Report lines are compared byte for byte with the reference reports, so the
// field of every number, the blanks between items and the line breaks must
// be exact. Also covers the sink the records are written through.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/codepage.hpp"
#include "console/output.hpp"
#include "console/record.hpp"

namespace {

namespace fs = std::filesystem;
using genet::IoError;
using genet::Record;
using genet::Sink;
using genet::write_record;

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

std::string double_field(double x) {
  char f[genet::kDoubleField];
  genet::format_double(x, f);
  return std::string(f, sizeof f);
}

std::string int_field(int v) {
  char f[genet::kIntField];
  genet::format_int(v, f);
  return std::string(f, sizeof f);
}

std::string cp1251(std::string_view utf8) { return genet::encode(utf8, genet::CodePage::CP1251); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A scratch directory per test; records are written to a file in it through a
// real sink and read back.
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/record_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string render(const std::function<void(Sink&)>& write) {
    const std::string path = (dir_ / "out.txt").string();
    {
      Sink sink(path);
      sink.create(path);
      write(sink);
      sink.flush();
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST(FormatDoubleTest, Fields) {
  struct Case {
    double x;
    std::string field;
  };
  const Case cases[] = {
      {1.5, blanks(3) + "1.50000000000000" + blanks(5)},
      {-600.0, blanks(2) + "-600.000000000000" + blanks(5)},
      {600.0, blanks(3) + "600.000000000000" + blanks(5)},
      {0.5, blanks(2) + "0.500000000000000" + blanks(5)},
      {0.00001, blanks(2) + "1.000000000000000E-005"},
      {0.0, blanks(2) + "0.000000000000000E+000"},
      {-2.5e20, blanks(1) + "-2.500000000000000E+020"},
      // Lower edge of the fixed form.
      {0.1, blanks(2) + "0.100000000000000" + blanks(5)},
      {-0.1, blanks(1) + "-0.100000000000000" + blanks(5)},
      {0.09999999999999, blanks(2) + "9.999999999999000E-002"},
      {-0.0123, blanks(1) + "-1.230000000000000E-002"},
      // Upper edge: 15 digits before the point leave none after it.
      {999999999999999.0, blanks(3) + "999999999999999." + blanks(5)},
      {-123456789012345.0, blanks(2) + "-123456789012345." + blanks(5)},
      {1e15, blanks(2) + "1.000000000000000E+015"},
      {-1e15, blanks(1) + "-1.000000000000000E+015"},
      {1e14, blanks(3) + "100000000000000." + blanks(5)},
      // Rounding to nearest in both forms.
      {2.0 / 3.0, blanks(2) + "0.666666666666667" + blanks(5)},
      {-1.0 / 3.0, blanks(1) + "-0.333333333333333" + blanks(5)},
      {12345.678, blanks(3) + "12345.6780000000" + blanks(5)},
      // Rounding that carries into a new leading digit moves the point.
      {9.999999999999999, blanks(3) + "10.0000000000000" + blanks(5)},
      {9.9999999999999995e-5, blanks(2) + "9.999999999999999E-005"},
      {9.99999999999999999e-5, blanks(2) + "1.000000000000000E-004"},
      {2.0 / 3.0 * 1e-5, blanks(2) + "6.666666666666667E-006"},
      // Three-digit exponents.
      {1e-300, blanks(2) + "1.000000000000000E-300"},
      {-1e-300, blanks(1) + "-1.000000000000000E-300"},
      {1.7976931348623157e308, blanks(2) + "1.797693134862316E+308"},
      {5e-324, blanks(2) + "4.940656458412465E-324"},
      {1e100, blanks(2) + "1.000000000000000E+100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    ASSERT_EQ(c.field.size(), 24u);
    EXPECT_EQ(double_field(c.x), c.field);
  }
}

TEST(FormatIntTest, Fields) {
  EXPECT_EQ(int_field(0), blanks(11) + "0");
  EXPECT_EQ(int_field(7), blanks(11) + "7");
  EXPECT_EQ(int_field(-42), blanks(9) + "-42");
  EXPECT_EQ(int_field(INT_MAX), blanks(2) + "2147483647");
  EXPECT_EQ(int_field(INT_MIN), blanks(1) + "-2147483648");
}

TEST_F(RecordFileTest, Layouts) {
  const std::string min = cp1251(" МИН  -");
  const std::string max = cp1251(" МАКС -");
  const std::string long_text = cp1251("степень отличия элементов промеж. массива от лучшего решения");
  const std::string percent = cp1251(" процентов");
  ASSERT_EQ(long_text.size(), 60u);
  const std::string a55(55, 'a'), a67(67, 'a'), a70(70, 'a'), b15(15, 'b');
  // Fields spelled out rather than taken from the formatter.
  const std::string d1 = blanks(3) + "1.00000000000000" + blanks(5);
  const std::string d2 = blanks(3) + "2.00000000000000" + blanks(5);
  const std::string d3 = blanks(3) + "3.00000000000000" + blanks(5);
  const std::string d4 = blanks(3) + "4.00000000000000" + blanks(5);
  auto i1 = [](char digit) { return blanks(11) + digit; };

  struct Case {
    const char* name;
    std::function<void(Sink&)> write;
    std::string expected;
  };
  const Case cases[] = {
      {"worked record",
       [&](Sink& s) { write_record(s, 1, std::string_view(min), -600.0, std::string_view(max), 600.0); },
       blanks(11) + "1" + " " + min + blanks(2) + "-600.000000000000" + blanks(5) + " " + max + blanks(3) + "600.000000000000" + blanks(5) + "\n"},
      {"wrapping example",
       [&](Sink& s) { write_record(s, std::string_view(long_text), 12.5, std::string_view(percent)); },
       " " + long_text + "\n" + blanks(3) + "12.5000000000000" + blanks(5) + " " + percent + "\n"},
      {"empty record", [](Sink& s) { write_record(s); }, " \n"},
      {"integer first", [](Sink& s) { write_record(s, 5); }, blanks(11) + "5\n"},
      {"two texts joined, text after number",
       [](Sink& s) { write_record(s, std::string_view("ab"), std::string_view("cd"), 7, std::string_view("x")); },
       " abcd" + blanks(11) + "7 x\n"},
      {"number after text gets no blank",
       [](Sink& s) { write_record(s, std::string_view("x"), 2.0); },
       " x" + blanks(3) + "2.00000000000000" + blanks(5) + "\n"},
      {"three doubles fill 72 columns, a fourth starts a new line",
       [](Sink& s) { write_record(s, 1.0, 2.0, 3.0, 4.0); },
       d1 + d2 + d3 + "\n" + d4 + "\n"},
      {"double exactly reaching column 80 stays",
       [&](Sink& s) { write_record(s, std::string_view(a55), 1.0); },
       " " + a55 + d1 + "\n"},
      {"integer exactly reaching column 80 stays",
       [&](Sink& s) { write_record(s, std::string_view(a67), 3); },
       " " + a67 + i1('3') + "\n"},
      {"integer after 72 columns moves whole",
       [](Sink& s) { write_record(s, 1.0, 2.0, 3.0, -9); },
       d1 + d2 + d3 + "\n" + blanks(10) + "-9" + "\n"},
      {"seven integers",
       [](Sink& s) { write_record(s, 1, 2, 3, 4, 5, 6, 7); },
       i1('1') + i1('2') + i1('3') + i1('4') + i1('5') + i1('6') + "\n" +
           i1('7') + "\n"},
      {"text with its blank exactly reaching column 80",
       [](Sink& s) { write_record(s, 1.0, 2.0, 3.0, std::string_view("abcdefg")); },
       d1 + d2 + d3 + " abcdefg\n"},
      {"text after a number that does not fit",
       [](Sink& s) { write_record(s, 1.0, 2.0, 3.0, std::string_view("abcdefgh")); },
       d1 + d2 + d3 + "\n abcdefgh\n"},
      {"text after a text that does not fit",
       [&](Sink& s) { write_record(s, std::string_view(a70), std::string_view(b15)); },
       " " + a70 + "\n " + b15 + "\n"},
      {"two records",
       [](Sink& s) {
         write_record(s, 1.0);
         write_record(s, std::string_view("z"));
       },
       d1 + "\n z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.write), c.expected);
  }
}

// The worked record of the reports, character by character.
TEST_F(RecordFileTest, WorkedRecordColumns) {
  const std::string out = render([](Sink& s) {
    write_record(s, 1, std::string_view(cp1251(" МИН  -")), -600.0, std::string_view(cp1251(" МАКС -")),
                 600.0);
  });
  ASSERT_EQ(out.size(), 77u);  // 76 characters and the line end
  const std::size_t after_600 = out.find("-600.000000000000") + 17;
  EXPECT_EQ(out.substr(after_600, 7), blanks(7));
  EXPECT_EQ(out.substr(after_600 + 7, 4), cp1251("МАКС"));
}

// A group of doubles fills lines of three; the last line holds the rest.
TEST_F(RecordFileTest, GroupOfDoubles) {
  for (int n : {1, 3, 4, 6, 7, 500}) {
    SCOPED_TRACE(n);
    std::vector<double> xs;
    for (int i = 0; i < n; ++i) xs.push_back(-600.0 + i * 0.25);
    const std::string out = render([&](Sink& s) { write_record(s, std::span<const double>(xs)); });
    std::string expected;
    for (int i = 0; i < n; ++i) {
      expected += double_field(xs[static_cast<std::size_t>(i)]);
      if (i % 3 == 2 || i == n - 1) expected += "\n";
    }
    EXPECT_EQ(out, expected);
  }
}

// A text longer than a line is cut into lines of at most 80 characters and
// none of it is lost.
TEST_F(RecordFileTest, TextLongerThanLine) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  const std::string out = render([&](Sink& s) { write_record(s, 7, std::string_view(text)); });
  const auto lines = lines_of(out);
  // It does not fit after the number, so it starts a new line with a blank.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], int_field(7));
  EXPECT_EQ(lines[1].substr(0, 4), " abc");
  std::string joined;
  for (const auto& line : lines) {
    EXPECT_LE(line.size(), 80u);
    for (char c : line)
      if (c != ' ') joined += c;
  }
  EXPECT_EQ(joined, "7" + text);
}

// On a UTF-8 sink (a terminal's console) the layout counts characters: the
// same record in UTF-8 and in code page 1251 breaks its lines at the same
// characters, and a long text is cut between characters, never inside one.
TEST_F(RecordFileTest, Utf8TextTakesOneColumnPerCharacter) {
  std::string utf8;
  for (int i = 0; i < 70; ++i) utf8 += "жи";
  const std::string tail = "ши ш";
  const auto lay_out = [&](const std::string& text, const std::string& end, bool on) {
    return render([&](Sink& s) {
      s.set_utf8_text(on);
      write_record(s, 7, std::string_view(text), 2.5, std::string_view(end));
    });
  };
  const auto single = lines_of(lay_out(cp1251(utf8), cp1251(tail), false));
  const auto wide = lines_of(lay_out(utf8, tail, true));
  ASSERT_EQ(wide.size(), single.size());
  for (std::size_t k = 0; k < wide.size(); ++k) EXPECT_EQ(cp1251(wide[k]), single[k]) << k;
}

// Output larger than the sink's buffer arrives whole and in order.
TEST_F(RecordFileTest, LongOutputThroughBuffer) {
  std::string expected;
  const std::string out = render([&](Sink& s) {
    for (int i = 0; i < 4000; ++i) {
      write_record(s, i, 0.5 * i, std::string_view("end"));
      expected += int_field(i) + double_field(0.5 * i) + " end\n";
    }
  });
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_EQ(out, expected);
}

void expect_names_file_and_reason(const IoError& e, const std::string& name, int err) {
  const std::string what = e.what();
  EXPECT_NE(what.find(name), std::string::npos) << what;
  EXPECT_NE(what.find(std::strerror(err)), std::string::npos) << what;
  EXPECT_EQ(e.file(), name);
}

// A report that cannot be written must stop the run with a message naming
// the file and the reason, never lose records silently.
TEST(SinkErrorTest, ReadOnlyDescriptor) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    Sink sink("report.txt");
    sink.attach(fd);
    write_record(sink, 1.0);
    try {
      sink.flush();
      ADD_FAILURE() << "no IoError";
    } catch (const IoError& e) {
      expect_names_file_and_reason(e, "report.txt", EBADF);
    }
  }
  ::close(fd);
}

TEST(SinkErrorTest, DeviceFull) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Sink sink("/dev/full");
  sink.create("/dev/full");
  write_record(sink, std::string_view("x"));
  try {
    sink.flush();
    ADD_FAILURE() << "no IoError at flush";
  } catch (const IoError& e) {
    expect_names_file_and_reason(e, "/dev/full", ENOSPC);
  }
  // More than a buffer's worth fails while writing, before any flush.
  Sink big("/dev/full");
  big.create("/dev/full");
  EXPECT_THROW(
      {
        for (int i = 0; i < 10000; ++i) write_record(big, 1.0, 2.0, 3.0);
      },
      IoError);
}

TEST(SinkErrorTest, CannotCreate) {
  const std::string path = "/nonexistent_dir_for_sink_test/out.txt";
  Sink sink(path);
  try {
    sink.create(path);
    ADD_FAILURE() << "no IoError";
  } catch (const IoError& e) {
    expect_names_file_and_reason(e, path, ENOENT);
  }
}

}  // namespace
