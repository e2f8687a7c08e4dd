// The ways out of a run and what they leave in the files: a second stop
// signal writes out what waits without writing any byte twice and without
// waiting for a console nobody reads, a file-size limit is an error naming
// the file, and buffered records reach a file once a second.
//
// Each case runs in a child process, since a second signal ends it. Signals
// arrive at exact points: a wrapped write call raises them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "console/output.hpp"
#include "console/terminal.hpp"

namespace genet {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string read_pipe(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
  return text;
}

// Exit status of a child, or 1000 + the signal that ended it.
int outcome(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stop signals at their default action in the child, whatever the test
// runner set.
void default_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
}

void write_out_for_exit() { Sink::flush_all_for_exit(); }

// Where the two SIGTERMs come from.
enum class Moment {
  AfterFileWrite,     // the report file's write has just returned
  AfterConsoleWrite,  // the console's write has just returned
  BetweenWrites,      // no write under way; the console cannot take more
};

// The next write to the console (or to anything else) is followed by a
// SIGTERM: the second, since the first came before.
int g_console_fd = -1;
bool g_armed = false;
bool g_on_console = false;
long write_then_signal(int fd, const void* data, std::size_t n) {
  const long w = ::write(fd, data, n);
  if (g_armed && (fd == g_console_fd) == g_on_console) {
    g_armed = false;
    raise(SIGTERM);
  }
  return w;
}

struct ExitCase {
  const char* name;
  Moment moment;
  bool console_is_pipe;  // otherwise a regular file
};

class SecondSignalTest : public ::testing::TestWithParam<ExitCase> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/genet_output_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The report file gets every byte put into it exactly once; the console gets
// what it could take, never a byte twice; the process ends by the signal.
TEST_P(SecondSignalTest, WritesEveryWaitingByteOnceAndEnds) {
  const ExitCase& c = GetParam();
  const std::string first(70000, 'a');  // more than a buffer: one write on the way
  const std::string second(500, 'b');   // still waiting at the signal
  const std::string shown(300, 'c');
  const fs::path report = dir_ / "report.txt";
  const fs::path console_file = dir_ / "console.txt";
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  if (c.moment == Moment::BetweenWrites) {
    // Fill the pipe: the console has no room left, and nobody reads it.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a run that hangs on the way out ends by SIGALRM instead
    default_signals();
    close(ends[0]);
    const int console_fd =
        c.console_is_pipe ? ends[1] : ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ConsoleSession session;
    ConsoleSession::set_emergency_flush(&write_out_for_exit);
    Sink::set_write_call(write_then_signal);
    Sink console("standard output", 100);
    console.attach(console_fd);
    Sink file("report.txt", 1000, false);
    file.create(report.string());
    g_console_fd = console_fd;
    console.put(shown.data(), shown.size());
    file.put(first.data(), first.size());  // the buffer fills and is written
    file.put(second.data(), second.size());
    raise(SIGTERM);  // the first: the search is asked to stop, and goes on
    g_armed = true;
    switch (c.moment) {
      case Moment::AfterFileWrite:
        file.flush();
        break;
      case Moment::AfterConsoleWrite:
        g_on_console = true;
        console.flush();
        break;
      case Moment::BetweenWrites:
        raise(SIGTERM);
        break;
    }
    _exit(3);  // not reached: the second signal ends the process
  }
  close(ends[1]);
  const std::string console_bytes = c.moment == Moment::BetweenWrites ? "" : read_pipe(ends[0]);
  EXPECT_EQ(outcome(child), 1000 + SIGTERM);
  close(ends[0]);
  // Compared as whole strings, reported by size: the contents are long runs.
  const std::string written = read_all(report);
  EXPECT_TRUE(written == first + second) << written.size() << " bytes, expected " << first.size() + second.size();
  const std::string console_seen = c.console_is_pipe ? console_bytes : read_all(console_file);
  if (c.moment != Moment::BetweenWrites) {
    EXPECT_EQ(console_seen, shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SecondSignalTest,
    ::testing::Values(ExitCase{"AfterReportFileWrite", Moment::AfterFileWrite, true},
                      ExitCase{"AfterConsolePipeWrite", Moment::AfterConsoleWrite, true},
                      ExitCase{"AfterConsoleFileWrite", Moment::AfterConsoleWrite, false},
                      ExitCase{"WithAFullConsolePipe", Moment::BetweenWrites, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Over the file-size limit the write fails with EFBIG and the usual message
// names the file; the process is not ended by SIGXFSZ.
TEST(FileSizeLimitTest, IsAnErrorNamingTheFile) {
  char tmpl[] = "/tmp/genet_output_test_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    default_signals();
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    ConsoleSession session;
    Sink file("report.txt");
    file.create((dir / "report.txt").string());
    const std::string text(10000, 'x');
    try {
      file.put(text.data(), text.size());
      file.flush();
    } catch (const IoError& e) {
      const std::string expected = std::string("cannot write \"report.txt\": ") + std::strerror(EFBIG);
      _exit(e.what() == expected ? 0 : 3);
    }
    _exit(4);
  }
  EXPECT_EQ(outcome(child), 0);
  fs::remove_all(dir);
}

// A report file's records reach the disk once its interval has passed,
// looked at once per child, not at the end of every record.
TEST(FileFreshnessTest, WaitingRecordsAreWrittenOnceTheIntervalHasPassed) {
  char tmpl[] = "/tmp/genet_output_test_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path path = fs::path(tmpl) / "report.txt";
  {
    Sink file("report.txt", 1000, false);
    const long long opened = coarse_now_ns();
    file.create(path.string());
    file.put("record\n", 7);
    file.record_done();
    file.keep_fresh(opened + 500'000'000);
    EXPECT_EQ(read_all(path), "");
    file.keep_fresh(opened + 2'000'000'000);
    EXPECT_EQ(read_all(path), "record\n");
    file.put("next\n", 5);
    file.keep_fresh(opened + 2'500'000'000);  // a second from the last write only
    EXPECT_EQ(read_all(path), "record\n");
  }
  EXPECT_EQ(read_all(path), "record\nnext\n");
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace genet
