// Shared fixture of the engine tests: each test runs in a fresh working
// directory (the engine writes its report files into the current one), with
// the console going to a file beside it, a small configurable test problem
// that records every point it is asked about, and reference generators that
// predict the random draws a run makes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/engine.hpp"
#include "console/codepage.hpp"
#include "console/keyboard.hpp"
#include "console/output.hpp"
#include "console/record.hpp"

namespace genet::testing_support {

namespace fs = std::filesystem;

inline std::string cp1251(const char* utf8) { return encode(utf8, CodePage::CP1251); }
inline std::string cp866(const char* utf8) { return encode(utf8, CodePage::CP866); }

// Single-byte text of the system's alphabet back in UTF-8.
inline std::string to_utf8(const std::string& bytes, CodePage page) {
  static const char* const kAlphabet[] = {
      "А", "Б", "В", "Г", "Д", "Е", "Ё", "Ж", "З", "И", "Й", "К", "Л", "М", "Н", "О", "П",
      "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я", "а",
      "б", "в", "г", "д", "е", "ё", "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п", "р",
      "с", "т", "у", "ф", "х", "ц", "ч", "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я", "№", "\u00A0"};
  std::string table[256];
  for (int b = 0; b < 128; ++b) table[b] = std::string(1, static_cast<char>(b));
  for (const char* c : kAlphabet) table[static_cast<unsigned char>(encode(c, page)[0])] = c;
  std::string text;
  for (const char b : bytes) text += table[static_cast<unsigned char>(b)];
  return text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// Lines of a text without their "\n".
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Reference UNIRAND: the minimal-standard Lehmer generator from state 1, the
// value state * 2^-31 rounded to single precision.
class RefUnirand {
 public:
  float next() {
    const std::int32_t hi = s_ / 44488, lo = s_ % 44488;
    const std::int32_t t = 48271 * lo - 3399 * hi;
    s_ = t > 0 ? t : t + 2147483647;
    return static_cast<float>(std::ldexp(static_cast<double>(s_), -31));
  }
  void skip(long n) {
    for (long i = 0; i < n; ++i) next();
  }
  std::int32_t state() const { return s_; }

 private:
  std::int32_t s_ = 1;
};

// Reference QND(0, 1, 0, SEED) after the engine's seeding call.
class RefQnd {
 public:
  RefQnd() { next(); }  // the seeding call QND(-1, 1, 1, SEED), result discarded
  double next() {
    s_ *= 5.0;
    if (s_ >= 137438953472.0) s_ -= 137438953472.0;
    if (s_ >= 68719476736.0) s_ -= 68719476736.0;
    if (s_ >= 34359738368.0) s_ -= 34359738368.0;
    return s_ / 34359738368.0;
  }

 private:
  double s_ = 28395403264.0;
};

// Whole value of an integer variable: truncation toward zero through int.
inline double whole(double x) { return static_cast<double>(static_cast<int>(x)); }

// Engine coordinate of one variable of an initial candidate of the mixed
// editions, from its uniform draw r.
inline double mixed_draw(double r, double L, double U, bool integer) {
  if (!integer) return (U - L) * r + L;
  if (r < 0.5) {
    const double t = ((U + 1.0) - L) * r;
    return whole((L - 1.0) + t);
  }
  return whole(((U + 1.0) - L) * r + L);
}

// The test problem. Objective and constraints are set per test; every call
// is recorded with its real point.
struct TestProblem {
  using Objective = std::function<double(const double* x, int nvar)>;
  using Constraints = std::function<void(const double* x, double* g, int nvar, int ncon)>;

  static inline Objective objective;
  static inline Constraints constraints;  // empty: every value 1.0
  static inline std::vector<std::vector<double>> h_calls, k_calls;
  static inline std::vector<bool> h_feasible;  // per h call: no value < 0

  static void reset() {
    objective = [](const double*, int) { return 1.5; };
    constraints = nullptr;
    h_calls.clear();
    k_calls.clear();
    h_feasible.clear();
  }
  static void PROG_H(const double* X, double* GCON, double& FH, int NVAR, int NCON) {
    h_calls.emplace_back(X, X + NVAR);
    if (constraints) {
      constraints(X, GCON, NVAR, NCON);
    } else {
      for (int j = 0; j < NCON; ++j) GCON[j] = 1.0;
    }
    bool ok = true;
    for (int j = 0; j < NCON; ++j)
      if (GCON[j] < 0.0) ok = false;
    h_feasible.push_back(ok);
    FH = objective(X, NVAR);
  }
  static void PROG_K(const double* X, double& F, int NVAR) {
    k_calls.emplace_back(X, X + NVAR);
    F = objective(X, NVAR);
  }
  static ProblemRoutines problem() { return ProblemRoutines{&PROG_H, &PROG_K}; }
};

// Small settings for fast runs; every test changes what it is about.
inline SearchSettings small_search() {
  SearchSettings s;
  s.FL_ITER = 0;
  s.FL_INTER = 0;
  s.GROUP_SIZE = 10;
  s.FL_REAL = 1;
  s.USRC = 1;
  s.MUTMODE = 2;
  s.NPOP = 4;
  s.NPOP2 = 3;
  s.MAXITER = 3;
  s.MAX_TRIES = 1000;
  s.CROSS_GATE = 0.7f;
  s.MUT_GATE = 0.0087f;
  s.PSTEP0 = 0.9f;
  s.PSTEP1 = 0.5f;
  s.EPS0 = 1e-6f;
  s.EPS1 = 1e-4f;
  s.TSIZE = 2;
  s.HLEN = 5;
  return s;
}

inline Engine::Config continuous_config() {
  Engine::Config c;
  c.edition = Edition::Continuous;
  static_cast<SearchSettings&>(c.settings) = small_search();
  c.FL_FILES = 1;
  return c;
}

inline Engine::Config mixed_config(Revision revision) {
  Engine::Config c;
  c.edition = Edition::Mixed;
  static_cast<SearchSettings&>(c.settings) = small_search();
  c.settings.revision = revision;
  c.settings.FL_GRID = 0;
  c.settings.NGRID = 100;
  c.settings.TASK_IN = 1;
  c.settings.MUT_SCALE = 10.0;
  c.settings.NPRN_FILE = 200;
  c.settings.NPRN_CON = 200;
  c.settings.MUT_GATE2 = 0.987f;
  c.settings.GATE_P = 0.7f;
  c.settings.GATE_ITER = 10000;
  return c;
}

inline Engine::Config bilingual_config() {
  Engine::Config c = mixed_config(Revision::G1_1_2);
  c.edition = Edition::Bilingual;
  c.settings.NPRN_FILE = 1;
  c.settings.NPRN_CON = 1;
  c.settings.KPRN_START = -100000;
  return c;
}

// Report file names as the file system shows them.
inline const char* const kFile17 = "z_РАЗГОН_      0 (17).txt";
inline const char* const kFile18 = "z_ПРОМЕЖ_до    1 (18).txt";
inline const char* const kFile19 = "z_ПРОМЕЖ_после 2 (19).txt";
inline const char* const kFile20 = "z_РЕЗУЛ_итер   3 (20).txt";
inline const char* const kFile21 = "z_ЦЕЛЬ         4 (21).txt";
inline const char* const kSelection = "z_selection.txt";
inline const char* const kResult = "z_result.txt";

// Each test in its own working directory `base/run`; the console goes to
// `base/console.out`, outside the run directory.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/genet_engine_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::create_directory(base_ / "run");
    fs::current_path(base_ / "run");
    TestProblem::reset();
    block_.set_box(0.0, 1.0);
    block_.FINAL_X = 1;
  }
  void TearDown() override {
    engine_.reset();
    console_.reset();
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path run_dir() const { return base_ / "run"; }

  // Whether the console of the engines made from now on is a terminal's
  // (UTF-8 texts).
  bool utf8_console_ = false;

  // Builds the engine over the fixture's block, problem, console and keys.
  Engine& make_engine(const Engine::Config& config, std::vector<std::pair<long, int>> keys = {},
                      std::vector<std::string> lines = {}) {
    engine_.reset();
    console_.reset();
    keys_ = std::make_unique<ScriptedKeys>(std::move(keys), std::move(lines));
    console_ = std::make_unique<Sink>("console");
    console_->create((base_ / "console.out").string());
    console_->set_utf8_text(utf8_console_);
    session_ = std::make_unique<Session>(Session{*console_, *keys_});
    problem_ = TestProblem::problem();
    engine_ = std::make_unique<Engine>(config, block_, problem_, *session_);
    return *engine_;
  }

  void begin(int NVAR, int NCON = 0, int MINIMIZE = 1) {
    engine_->begin(NVAR, NCON, MINIMIZE, 1.0, XREL_, GCON_);
  }

  // A whole run; returns the console bytes.
  std::string run(const Engine::Config& config, int NVAR, int NCON = 0, int MINIMIZE = 1,
                  std::vector<std::pair<long, int>> keys = {}, std::vector<std::string> lines = {}) {
    make_engine(config, std::move(keys), std::move(lines));
    engine_->run(NVAR, NCON, MINIMIZE, 1.0, XREL_, GCON_);
    return console();
  }

  std::string console() {
    console_->flush();
    return read_file(base_ / "console.out");
  }
  std::string file(const char* name) const { return read_file(run_dir() / name); }

  // Names in the run directory, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(run_dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every file of the run directory with its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(run_dir()))
      files[e.path().filename().string()] = read_file(e.path());
    return files;
  }

  // The bytes that `write` puts on a sink: expected records built from
  // their items.
  std::string records(const std::function<void(Sink&)>& write) const {
    const fs::path path = base_ / "expected.tmp";
    {
      Sink sink("expected");
      sink.create(path.string());
      write(sink);
      sink.flush();
    }
    std::string bytes = read_file(path);
    fs::remove(path);
    return bytes;
  }

  // Everything that follows the first occurrence of `marker` (at a line
  // start) in `text`, the marker's own line included.
  static std::string from_line(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find("\n" + marker);
    if (at == std::string::npos) return starts_with(text, marker) ? text : std::string();
    return text.substr(at + 1);
  }

  fs::path base_, old_cwd_;
  ProblemBlock block_;
  ProblemRoutines problem_;
  std::unique_ptr<ScriptedKeys> keys_;
  std::unique_ptr<Sink> console_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Engine> engine_;
  double XREL_[kMaxVar] = {};
  double GCON_[kMaxCon] = {};
};

}  // namespace genet::testing_support
