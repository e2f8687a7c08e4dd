// The mixed continuous-integer edition (revisions G1_1 and G1_1_2): integer
// variables in the initial population and in both mutation forms, the width
// factor of the resets and its keys, grid mode with the task exchange file,
// periodic progress records, the mutation gate redraw and the final report
// with its last problem call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "console/engine.hpp"
#include "console/exchange.hpp"
#include "engine_test_support.hpp"

namespace genet {
namespace {

using namespace testing_support;

double one(const double*, int) { return 1.0; }

class MixedTest : public EngineTest {
 protected:
  // One individual, one child per iteration, every coordinate mutated.
  Engine::Config single_individual(Revision revision, float PSTEP) {
    // Both step settings get the same PSTEP, so the traced values do not depend on which of the
    // two the engine applies at a given iteration.
    Engine::Config config = mixed_config(revision);
    config.settings.NPOP = 1;
    config.settings.NPOP2 = 1;
    config.settings.MUTMODE = 1;
    config.settings.MUT_GATE = 0.0;
    config.settings.PSTEP0 = PSTEP;
    config.settings.PSTEP1 = PSTEP;
    return config;
  }

  // Indices of the progress records (the iteration numbers) in a text.
  static std::vector<int> progress_iterations(const std::string& text, const std::string& word) {
    // Progress records start with the iteration number right-aligned in twelve characters, then a
    // space and the word; for example a line starting with eleven spaces, "1" and " " followed by
    // the word yields 1. Lines of thirteen characters or fewer are skipped.
    std::vector<int> iterations;
    for (const std::string& line : lines_of(text))
      if (line.size() > 13 && line.compare(12, word.size() + 1, " " + word) == 0)
        iterations.push_back(std::atoi(line.substr(0, 12).c_str()));
    return iterations;
  }
};

// ---------------------------------------------------------------------------
// Initial population

TEST_F(MixedTest, InitialCandidatesOfIntegerAndContinuousVariables) {
  // Each variable's box and its integer flag; the four rows mix three integer boxes with one
  // continuous box.
  struct Var {
    double L, U;
    int integer;
  };
  const Var vars[] = {{3, 7, 1}, {-1, 1, 0}, {0, 10, 1}, {-50, 50, 1}};
  for (int v = 0; v < 4; ++v) {
    block_.LOWER[v] = vars[v].L;
    block_.UPPER[v] = vars[v].U;
    block_.INTVAR[v] = vars[v].integer;
  }
  // MAXITER 0 stops after the initial population, so every problem call is one of the 80
  // candidates.
  Engine::Config config = mixed_config(Revision::G1_1);
  config.settings.NPOP = 80;
  config.settings.MAX_TRIES = 80;
  config.settings.MAXITER = 0;
  run(config, 4);

  ASSERT_EQ(TestProblem::h_calls.size(), 80u);
  // The replayed uniform stream gives one draw per variable per candidate, in variable order,
  // matching the engine's draws one for one.
  RefUnirand u;
  std::set<double> seen[4];
  for (int k = 0; k < 80; ++k) {
    for (int v = 0; v < 4; ++v) {
      const double x = TestProblem::h_calls[k][v];
      EXPECT_EQ(x, mixed_draw(u.next(), vars[v].L, vars[v].U, vars[v].integer == 1))
          << "candidate " << k + 1 << ", variable " << v + 1;
      seen[v].insert(x);
    }
  }
  // [3, 7]: the lower branch reaches 2, one below the box.
  EXPECT_EQ(*seen[0].begin(), 2.0);
  // The other integer boxes are only checked to stay inside their bounds; the one below the box is
  // shown for [3, 7] alone.
  EXPECT_LE(*seen[0].rbegin(), 7.0);
  EXPECT_GE(*seen[2].begin(), 0.0);
  EXPECT_LE(*seen[2].rbegin(), 10.0);
  EXPECT_GE(*seen[3].begin(), -50.0);
  EXPECT_LE(*seen[3].rbegin(), 50.0);
  // Integer variables only ever hold whole numbers; the continuous variable at index 1 is left
  // out.
  for (int v : {0, 2, 3})
    for (double x : seen[v]) EXPECT_EQ(x, std::trunc(x)) << "variable " << v + 1;
}

// This edition's range labels are eight characters (" МИН  - "), the
// continuous edition's seven.
TEST_F(MixedTest, RangeRecordsUseEightCharacterLabelsAndOneEmptyRecordAtTheEnd) {
  struct Case {
    const char* name;
    int FL_GRID;
    double L, U;      // the box given
    double shown_L, shown_U;  // the box the records show
  };
  // In grid mode with box [-5, 15] and NGRID 10, the records show the index range -5..5, not the
  // box given.
  const Case cases[] = {{"real box", 0, 3.0, 7.0, 3.0, 7.0}, {"grid", 1, -5.0, 15.0, -5.0, 5.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the problem log and the block keeps calls and bounds of the first case out of the
    // second.
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(c.L, c.U);
    block_.set_all_integer(1);
    Engine::Config config = mixed_config(Revision::G1_1);
    config.settings.FL_GRID = c.FL_GRID;
    config.settings.NGRID = 10;
    config.settings.NPOP = 3;
    config.settings.MAXITER = 0;
    run(config, 2);
    std::vector<double> lo(2, 1e30), hi(2, -1e30);
    for (int k = 0; k < 3; ++k)
      for (int v = 0; v < 2; ++v) {
        const double x = TestProblem::h_calls[k][v];
        // Grid points map back to indices with GMID 5 and GSTEP 20 / 10 = 2; for example x = 9
        // gives index 2.
        const double index = c.FL_GRID == 1 ? (x - 5.0) / 2.0 : x;
        lo[v] = std::min(lo[v], index);
        hi[v] = std::max(hi[v], index);
      }
    // Expected sequence: a heading, then two records per variable (the values seen, then the box),
    // one empty record, then the warm-up heading.
    const std::string expected = records([&](Sink& s) {
      write_record(s, cp1251("диапозоны изменения переменных в начальной популяции"));
      for (int v = 0; v < 2; ++v) {
        write_record(s, v + 1, cp1251(" МИН  - "), lo[v], cp1251(" МАКС - "), hi[v]);
        write_record(s, v + 1, cp1251(" min_ - "), c.shown_L, cp1251(" max_ - "), c.shown_U);
      }
      write_record(s);
      write_record(s, cp1251("ПОПУЛЯЦИЯ НА РАЗГОНЕ"));
    });
    EXPECT_NE(file(kFile17).find(expected), std::string::npos) << file(kFile17);
    // The whole record of variable 1 in the real-box case, matched between newlines, so the
    // eight-character labels and the field widths must match exactly.
    const std::string box_line = "           1 " + cp1251(" min_ - ") + "   3.00000000000000     " + " " +
                                 cp1251(" max_ - ") + "   7.00000000000000     ";
    if (c.FL_GRID == 0) {
      EXPECT_NE(file(kFile17).find("\n" + box_line + "\n"), std::string::npos);
    }
  }
}

TEST_F(MixedTest, WarmUpCoordinatesInEngineRelativeAndGridForm) {
  struct Case {
    const char* name;
    int FL_GRID, FL_REAL;
  };
  const Case cases[] = {{"engine units", 0, 1}, {"relative", 0, 0}, {"grid offsets", 1, 1},
                        {"grid relative", 1, 0}, {"none", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(-5.0, 15.0);
    block_.INTVAR[0] = 1;
    Engine::Config config = mixed_config(Revision::G1_1);
    config.settings.FL_GRID = c.FL_GRID;
    config.settings.NGRID = 10;
    config.settings.FL_REAL = c.FL_REAL;
    config.settings.NPOP = 3;
    config.settings.MAXITER = 0;
    run(config, 2);

    // In grid mode the draws are indices in -5..5, so L and U are that index range.
    const double L = -5.0, U = c.FL_GRID == 1 ? 5.0 : 15.0;  // grid: indices -5..5
    RefUnirand u;
    const std::string expected = records([&](Sink& s) {
      write_record(s, cp1251("ПОПУЛЯЦИЯ НА РАЗГОНЕ"));
      for (int k = 0; k < 3; ++k) {
        // Every warm-up candidate is expected to be recorded with the objective value 1.5.
        write_record(s, k + 1, cp1251("значениe целевой функции -"), 1.5);
        write_record(s, cp1251("значения координат вектора поиска "));
        for (int v = 0; v < 2; ++v) {
          // All variables are integer in grid mode; otherwise only the first one has its flag set.
          const double x = mixed_draw(u.next(), L, U, c.FL_GRID == 1 || v == 0);
          // FL_REAL 1 writes engine units, which in grid mode is the index times GSTEP 2 with no
          // GMID added; FL_REAL 0 writes the position relative to L..U; FL_REAL 2 writes the
          // headings and objective values but no coordinates.
          if (c.FL_REAL == 1)
            write_record(s, v + 1, cp1251(" переменная -"), c.FL_GRID == 1 ? x * 2.0 : x);
          else if (c.FL_REAL == 0)
            write_record(s, v + 1, cp1251(" переменная -"), (x - L) / (U - L));
        }
      }
    });
    // The comparison runs from the warm-up heading to the end of the file.
    EXPECT_EQ(from_line(file(kFile17), cp1251(" ПОПУЛЯЦИЯ НА РАЗГОНЕ")), expected);
  }
}

// ---------------------------------------------------------------------------
// Grid mode

TEST_F(MixedTest, GridSetUpMapsIndicesToGridPointsAndMarksVariablesInteger) {
  struct Case {
    int NGRID;
    double L, U, GSTEP, GMID;
    int h;
  };
  // GSTEP is (U - L) / NGRID, GMID the midpoint and h is NGRID / 2 rounded down; for example NGRID
  // 101 on [0, 101] gives GSTEP 1, GMID 50.5 and h 50.
  const Case cases[] = {{10, -5.0, 15.0, 2.0, 5.0, 5}, {101, 0.0, 101.0, 1.0, 50.5, 50}, {7, 0.0, 14.0, 2.0, 7.0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.NGRID);
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(c.L, c.U);
    Engine::Config config = mixed_config(Revision::G1_1_2);
    config.settings.FL_GRID = 1;
    config.settings.NGRID = c.NGRID;
    config.settings.NPOP = 40;
    config.settings.MAXITER = 0;
    run(config, 2);

    // Grid mode sets the integer flag of the NVAR = 2 variables in use.
    EXPECT_EQ(block_.INTVAR[0], 1);
    EXPECT_EQ(block_.INTVAR[1], 1);
    EXPECT_EQ(block_.INTVAR[2], 0) << "variables above NVAR keep their flag";
    RefUnirand u;
    for (int k = 0; k < 40; ++k)
      for (int v = 0; v < 2; ++v) {
        // Each index is an integer draw in [-h, h], and the problem gets index * GSTEP + GMID.
        const double index = mixed_draw(u.next(), -c.h, c.h, true);
        EXPECT_EQ(TestProblem::h_calls[k][v], index * c.GSTEP + c.GMID) << k << " " << v;
      }
    // At the end the bounds hold the offsets of the box handed on.
    for (int v = 0; v < 2; ++v) {
      // The bounds are offsets from GMID, one step on each side of the best index, not absolute
      // positions.
      EXPECT_EQ(block_.LOWER[v], (XREL_[v] - 1.0) * c.GSTEP);
      EXPECT_EQ(block_.UPPER[v], (XREL_[v] + 1.0) * c.GSTEP);
    }
  }
}

// Two grid-mode runs in a chain: each reads the box the one before wrote
// and leaves a box 2/NGRID as wide around its best grid point.
TEST_F(MixedTest, ChainOfGridRunsNarrowsTheBoxThroughTheExchangeFile) {
  // The objective's minimum is at (37, 3), inside the first box.
  TestProblem::objective = [](const double* x, int) { return std::fabs(x[0] - 37.0) + std::fabs(x[1] - 3.0); };
  Engine::Config config = mixed_config(Revision::G1_1_2);
  config.settings.TASK_IN = 2;
  config.settings.FL_GRID = 1;
  config.settings.NGRID = 10;
  config.settings.NPOP = 6;
  config.settings.MAXITER = 4;
  config.settings.MUTMODE = 1;
  // The second field pair is separated by a comma and a space and still reads as -10 and 10.
  write_file(run_dir() / kTaskFile, "0 100\n-10, 10\n");

  // L and U hold the box that each link reads; the box the previous link wrote replaces them at
  // the end of each pass.
  std::vector<double> L{0.0, -10.0}, U{100.0, 10.0};
  // The first link should save the starting box as the old exchange file, written as records.
  std::string previous_box = records([&](Sink& s) {
    write_record(s, 0.0, 100.0);
    write_record(s, -10.0, 10.0);
  });
  for (int link = 1; link <= 2; ++link) {
    SCOPED_TRACE(link);
    TestProblem::h_calls.clear();
    TestProblem::k_calls.clear();
    block_ = ProblemBlock{};
    block_.set_box(-1.0, 1.0);  // the built-in box, replaced by the file's
    run(config, 2);

    std::vector<double> GSTEP(2), GMID(2), lower(2), upper(2);
    for (int v = 0; v < 2; ++v) {
      // First link: variable 1 gets GSTEP 10 and GMID 50, variable 2 gets GSTEP 2 and GMID 0.
      GSTEP[v] = std::fabs((U[v] - L[v]) / 10.0);
      GMID[v] = (U[v] + L[v]) / 2.0;
      // XREL_ holds the best grid index, which is a whole number.
      EXPECT_EQ(XREL_[v], std::trunc(XREL_[v]));
      // The next box spans one step on each side of the best grid point; for example an index of
      // -1 for variable 1 would give 30..50.
      lower[v] = GMID[v] + (XREL_[v] - 1.0) * GSTEP[v];
      upper[v] = GMID[v] + (XREL_[v] + 1.0) * GSTEP[v];
    }
    // Every point the problem saw is a grid point of the box read.
    for (const auto& x : TestProblem::h_calls)
      for (int v = 0; v < 2; ++v) {
        const double index = (x[v] - GMID[v]) / GSTEP[v];
        EXPECT_NEAR(index, std::round(index), 1e-9);
      }
    // The box that was read moves to the old exchange file.
    EXPECT_EQ(file(kTaskFileOld), previous_box);
    const std::string box = records([&](Sink& s) {
      write_record(s, lower[0], upper[0]);
      write_record(s, lower[1], upper[1]);
    });
    EXPECT_EQ(file(kTaskFile), box);
    // The real coordinates of the best grid point in the final report.
    const std::string best = records([&](Sink& s) {
      // The report converts the best index back to a real coordinate.
      for (int v = 0; v < 2; ++v) write_record(s, v + 1, cp1251(" КООРДИНАТА -"), XREL_[v] * GSTEP[v] + GMID[v]);
    });
    EXPECT_NE(file(kFile21).find(best), std::string::npos);
    // The last problem call gets the grid indices, unmapped and uncounted.
    ASSERT_FALSE(TestProblem::k_calls.empty());
    EXPECT_EQ(TestProblem::k_calls.back(), std::vector<double>(XREL_, XREL_ + 2));
    // The final call is made outside the counter, so the log has one call more than NCALL_K.
    EXPECT_EQ(static_cast<int>(TestProblem::k_calls.size()), block_.NCALL_K + 1);

    previous_box = box;
    for (int v = 0; v < 2; ++v) {
      // A box record holds the lower bound in its first 24 characters and the upper bound after
      // them; the parsed box is the input of the next link.
      L[v] = std::strtod(lines_of(box)[v].substr(0, 24).c_str(), nullptr);
      U[v] = std::strtod(lines_of(box)[v].substr(24).c_str(), nullptr);
      // Each new box is two grid steps wide.
      EXPECT_NEAR(U[v] - L[v], 2.0 * GSTEP[v], 1e-12 * (1.0 + GSTEP[v]));
    }
  }
}

TEST_F(MixedTest, TaskFileErrorsStopTheRunBeforeAnyReportFile) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
  };
  // With commas as separators, "-10,5 10,5" reads as the boxes (-10, 5) and (10, 5), and the
  // second one is reversed.
  const Case cases[] = {
      {"missing file", nullptr},
      {"fewer than 2 NVAR numbers", "1 2\n3\n"},
      {"a field that is not a number", "1 2\n3 four\n"},
      {"decimal commas: the second box reversed", "-10,5 10,5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty run directory.
    for (const auto& e : fs::directory_iterator(run_dir())) fs::remove_all(e.path());
    if (c.contents != nullptr) write_file(run_dir() / kTaskFile, c.contents);
    // A report file left by an earlier run must survive untouched.
    write_file(run_dir() / kFile21, "from an earlier run\n");
    const auto before = snapshot();
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(-7.0, 7.0);
    Engine::Config config = mixed_config(Revision::G1_1_2);
    config.settings.TASK_IN = 2;
    config.settings.FL_GRID = 1;
    EXPECT_THROW(run(config, 2), TaskFileError);
    // The failed read creates, removes or changes no file.
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(TestProblem::h_calls.empty());
    // The built-in box is left in place.
    EXPECT_EQ(block_.LOWER[0], -7.0);
    EXPECT_EQ(block_.UPPER[1], 7.0);
  }
}

TEST_F(MixedTest, TaskFileReadWithoutGridModeLeavesTheFileAsItWas) {
  // Only the first 2 * NVAR numbers are read: [1, 2] for variable 1 and [3, 4] for variable 2; the
  // rest of the second line is ignored.
  const std::string contents = "1 2\n3 4 5 not read\n";
  write_file(run_dir() / kTaskFile, contents);
  Engine::Config config = mixed_config(Revision::G1_1);
  config.settings.TASK_IN = 2;
  config.settings.NPOP = 5;
  config.settings.MAXITER = 2;
  block_.set_box(-7.0, 7.0);
  run(config, 2);

  RefUnirand u;
  for (int k = 0; k < 5; ++k) {
    // Both variables are continuous, so each candidate is a plain uniform draw in its box; the
    // draws alternate between the two variables.
    EXPECT_EQ(TestProblem::h_calls[k][0], (2.0 - 1.0) * static_cast<double>(u.next()) + 1.0);
    EXPECT_EQ(TestProblem::h_calls[k][1], (4.0 - 3.0) * static_cast<double>(u.next()) + 3.0);
  }
  // Without grid mode the exchange file is read but neither rewritten nor copied.
  EXPECT_EQ(file(kTaskFile), contents);
  EXPECT_FALSE(fs::exists(run_dir() / kTaskFileOld));
}

TEST_F(MixedTest, GridRunWithoutReadingReplacesTheExchangeFilesInOneStepEvenWhenStopped) {
  write_file(run_dir() / kTaskFile, "old box\n");
  // A hard link keeps the first file's contents only if the engine writes a new file in its place;
  // rewriting in place would show through the link.
  fs::create_hard_link(run_dir() / kTaskFile, run_dir() / "old_link");
  block_.set_box(-8.0, 12.0);
  Engine::Config config = mixed_config(Revision::G1_1_2);
  config.settings.FL_GRID = 1;
  config.settings.NGRID = 4;
  config.settings.MAXITER = 5;
  // The key '1' at poll 4 stops the run early.
  run(config, 2, 0, 1, {{4, '1'}});

  EXPECT_EQ(file("old_link"), "old box\n") << "the old file is replaced, not rewritten";
  // Without reading, the old exchange file gets the built-in box, one record per variable, rather
  // than the previous file's text.
  EXPECT_EQ(file(kTaskFileOld), records([&](Sink& s) {
              write_record(s, -8.0, 12.0);
              write_record(s, -8.0, 12.0);
            }));
  EXPECT_EQ(file(kTaskFile), records([&](Sink& s) {
              // GMID is (-8 + 12) / 2 = 2 and GSTEP is 20 / 4 = 5.
              for (int v = 0; v < 2; ++v) write_record(s, 2.0 + (XREL_[v] - 1.0) * 5.0, 2.0 + (XREL_[v] + 1.0) * 5.0);
            }));
  // The run leaves exactly these files in the directory.
  EXPECT_EQ(listing(), (std::vector<std::string>{kTaskFile, kTaskFileOld, "old_link", kFile17, kFile21}));
  EXPECT_EQ(TestProblem::k_calls.size(), static_cast<std::size_t>(block_.NCALL_K) + 1)
      << "a stopped run still makes the last problem call";
}

// ---------------------------------------------------------------------------
// Mutation of integer and continuous variables

// With every mutation a reset, an integer child is trunc((L - 1) + (U + 1 - L) u).
TEST_F(MixedTest, IntegerResetCoversTheBoxWithZeroTwiceAsLikely) {
  struct Case {
    double L, U;
  };
  for (const Case c : {Case{-50.0, 50.0}, Case{3.0, 7.0}}) {
    SCOPED_TRACE(c.L);
    TestProblem::reset();
    TestProblem::objective = one;
    block_ = ProblemBlock{};
    block_.set_box(c.L, c.U);
    block_.set_all_integer(1);
    // PSTEP 0 makes each mutation a reset.
    Engine::Config config = single_individual(Revision::G1_1, 0.0f);
    config.settings.MAXITER = 300;
    run(config, 1);

    ASSERT_EQ(TestProblem::h_calls.size(), 301u);
    RefUnirand u;
    // The single candidate's only variable takes the first draw.
    u.next();  // the candidate
    std::set<double> seen;
    for (int i = 1; i <= 300; ++i) {
      // Each iteration uses four draws in this order: crossover, gate, the mutation value and the
      // choice between step and reset.
      u.skip(2);  // crossover, gate
      const double umut = u.next();
      u.next();  // step or reset
      // For [3, 7] the value is 2 + 5u in [2, 7), which truncates to 2..6. For [-50, 50] it is -51
      // + 101u; anything in (-1, 1) truncates to 0, which makes zero twice as likely.
      const double expected = whole((c.L - 1.0) + ((c.U + 1.0) - c.L) * umut);
      EXPECT_EQ(TestProblem::h_calls[i][0], expected) << "iteration " << i;
      seen.insert(TestProblem::h_calls[i][0]);
    }
    // Truncation toward zero turns (-51, -50] into -50, while [2, 3) gives 2 in the positive box.
    EXPECT_EQ(*seen.begin(), c.L == 3.0 ? 2.0 : -50.0);
    EXPECT_EQ(*seen.rbegin(), c.U - 1.0);
  }
}

// A step smaller than 1 moves an integer only toward zero: 3 stays 3 or
// becomes 2, -3 becomes -2 or stays -3, 0 stays 0.
TEST_F(MixedTest, IntegerStepTruncatesTowardZero) {
  TestProblem::objective = one;
  // Each g is zero only at x = (3, -3, 0) and negative everywhere else.
  TestProblem::constraints = [](const double* x, double* g, int, int) {
    g[0] = -std::fabs(x[0] - 3.0);
    g[1] = -std::fabs(x[1] + 3.0);
    g[2] = -std::fabs(x[2]);
  };
  block_.set_box(-5.0, 5.0);
  block_.set_all_integer(1);
  Engine::Config config = single_individual(Revision::G1_1, 1.0f);
  // The large MAX_TRIES lets the initial draws go on until they land on that single point.
  config.settings.MAX_TRIES = 100000;
  config.settings.MAXITER = 40;
  run(config, 3, 3);

  // Every call before the 40 children is an initial attempt.
  const std::size_t attempts = TestProblem::h_calls.size() - 40;
  ASSERT_TRUE(TestProblem::h_feasible[attempts - 1]);
  RefUnirand u;
  // Each initial attempt consumed three uniform draws, one per variable.
  u.skip(static_cast<long>(3 * attempts));
  RefQnd q;
  const double start[3] = {3.0, -3.0, 0.0};
  std::set<double> seen[3];
  for (int i = 0; i < 40; ++i) {
    const std::vector<double>& child = TestProblem::h_calls[attempts + i];
    for (int v = 0; v < 3; ++v) {
      u.next();  // crossover
      // The step length is a product of two draws from the replayed q stream, taken after the
      // crossover draw and before the gate draw of each coordinate.
      const double step = q.next() * q.next();
      u.next();  // gate
      const double umut = u.next();
      u.next();  // step or reset
      // The offset (2 umut - 1) * step is added to the start value and then truncated.
      EXPECT_EQ(child[v], whole((umut * 2.0 - 1.0) * step + start[v])) << i << " " << v;
      seen[v].insert(child[v]);
    }
  }
  EXPECT_EQ(seen[0], (std::set<double>{2.0, 3.0}));
  EXPECT_EQ(seen[1], (std::set<double>{-3.0, -2.0}));
  EXPECT_EQ(seen[2], (std::set<double>{0.0}));
}

// A continuous reset draws one more value s; with MUT_SCALE <= 1.1 the reset
// is a scaled step around the crossover value when s < 0.5.
TEST_F(MixedTest, WidthFactorTurnsHalfTheContinuousResetsIntoScaledSteps) {
  for (const double scale : {10.0, 1.0, 0.1}) {
    SCOPED_TRACE(scale);
    TestProblem::reset();
    TestProblem::objective = one;
    block_ = ProblemBlock{};
    block_.set_box(-10.0, 10.0);
    Engine::Config config = single_individual(Revision::G1_1, 0.0f);
    config.settings.MUT_SCALE = scale;
    config.settings.MAXITER = 60;
    Engine& engine = make_engine(config);
    engine.run(1, 0, 1, 1.0, XREL_, GCON_);

    ASSERT_EQ(TestProblem::h_calls.size(), 61u);
    RefUnirand u;
    // The single candidate is a uniform draw in [-10, 10].
    double x = 20.0 * static_cast<double>(u.next()) - 10.0;
    int scaled = 0;
    for (int i = 1; i <= 60; ++i) {
      u.skip(2);  // crossover, gate
      const double umut = u.next();
      u.next();  // step or reset
      // The continuous reset takes one extra draw s.
      const double s = u.next();
      // 1.100000023841858 is the float 1.1 widened to double, the value MUT_SCALE is compared
      // against.
      if (scale > 1.100000023841858 || s >= 0.5) {
        // A full reset draws anywhere in the box.
        x = 20.0 * umut - 10.0;
      } else {
        // A scaled step moves up to half the box width (10) times the scale from the previous
        // value; for example scale 0.1 with umut 0.75 adds 0.5.
        x = ((umut * 2.0 - 1.0) * 10.0) * scale + x;
        ++scaled;
      }
      EXPECT_EQ(TestProblem::h_calls[i][0], x) << "iteration " << i;
    }
    // With s uniform, about half of the 60 resets should be scaled; the bounds 10 and 50 are loose
    // on purpose.
    if (scale > 1.1) {
      EXPECT_EQ(scaled, 0);
    } else {
      EXPECT_GT(scaled, 10);
      EXPECT_LT(scaled, 50);
    }
    // The run leaves the width factor as it was configured.
    EXPECT_EQ(engine.MUT_SCALE(), scale);
  }
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(MixedTest, KeysNineAndEightDivideAndMultiplyTheWidthFactor) {
  Engine::Config config = mixed_config(Revision::G1_1_2);
  config.settings.MAXITER = 2;
  // The keys arrive at polls 1, 2 and 3.
  Engine& engine = make_engine(config, {{1, '9'}, {2, '9'}, {3, '8'}});
  engine.run(2, 0, 1, 1.0, XREL_, GCON_);
  // Each key prints the new width factor: 1.0 to 0.1 shows a division by ten, and 0.1 back to 1.0
  // a multiplication by ten.
  const std::string expected = "   1.00000000000000     \n"
                               "  0.100000000000000     \n"
                               "   1.00000000000000     \n";
  EXPECT_TRUE(starts_with(console(), expected)) << console();
  EXPECT_EQ(engine.MUT_SCALE(), 1.0);
  EXPECT_EQ(engine.last_iteration(), 2) << "the keys do not stop the run";
}

// A console that is a terminal shows every console text of each edition in
// UTF-8, with the same numbers and layout as the recorded console's bytes
// (code page 866; the bilingual edition's one Cyrillic letter is code page
// 1251). Every console record appears: groups, progress, a width key, and
// the shortfall with its pause.
TEST_F(MixedTest, TerminalConsoleShowsTheRecordedConsoleInUtf8) {
  struct Case {
    const char* name;
    Engine::Config config;
    CodePage recorded;
  };
  const Case cases[] = {{"continuous", continuous_config(), CodePage::CP866},
                        {"mixed", mixed_config(Revision::G1_1_2), CodePage::CP866},
                        {"bilingual", bilingual_config(), CodePage::CP1251}};
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.config.settings.MAXITER = 2;
    c.config.settings.GROUP_SIZE = 1;
    // One try fewer than NPOP leaves the initial population short, which prints the shortfall and
    // pauses.
    c.config.settings.MAX_TRIES = c.config.settings.NPOP - 1;  // a shortfall
    // The key '9' at poll 1 makes a width record appear.
    const std::vector<std::pair<long, int>> keys = {{1, '9'}};
    utf8_console_ = false;
    // The same run twice: first with the console's raw code-page bytes, then as a terminal; the
    // single empty line answers the pause.
    const std::string recorded = run(c.config, 2, 0, 1, keys, {""});
    utf8_console_ = true;
    const std::string terminal = run(c.config, 2, 0, 1, keys, {""});
    // The terminal text is exactly the recorded bytes converted from that case's code page.
    EXPECT_EQ(terminal, to_utf8(recorded, c.recorded));
    EXPECT_NE(terminal, recorded) << "no Cyrillic text reached the console";
  }
}

TEST_F(MixedTest, OnlyTheKeyOneStopsOtherKeysAndThePauseChangeNothing) {
  Engine::Config config = mixed_config(Revision::G1_1);
  config.settings.MAXITER = 4;
  config.settings.MUTMODE = 1;
  TestProblem::objective = [](const double* x, int) { return x[0] * x[0] + x[1]; };
  block_.set_box(-3.0, 3.0);
  run(config, 2);
  // A run without keys gives the reference console and files.
  const std::string plain_console = console();
  const auto plain_files = snapshot();

  struct Case {
    const char* name;
    std::vector<std::pair<long, int>> keys;
    std::vector<std::string> lines;
  };
  // Ignored keys include 27, the escape character. A space pauses until a line is entered; when no
  // line is available, the pause at the end of input changes nothing either.
  const std::vector<Case> cases = {
      {"other keys", {{2, 'q'}, {3, '2'}, {7, 'x'}, {11, 27}}, {}},
      {"space and Enter", {{5, ' '}, {6, 'a'}}, {""}},
      {"space at the end of input", {{12, ' '}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProblem::reset();
    TestProblem::objective = [](const double* x, int) { return x[0] * x[0] + x[1]; };
    block_ = ProblemBlock{};
    block_.set_box(-3.0, 3.0);
    EXPECT_EQ(run(config, 2, 0, 1, c.keys, c.lines), plain_console);
    EXPECT_EQ(snapshot(), plain_files);
  }

  // "1" at poll 8 (iteration 2, child 1, coordinate 2): one iteration done.
  TestProblem::reset();
  block_ = ProblemBlock{};
  block_.set_box(-3.0, 3.0);
  // The key '1' at poll 8 stops the run.
  const std::string stopped = run(config, 2, 0, 1, {{8, '1'}});
  // Only iteration 1 has a progress record.
  EXPECT_EQ(progress_iterations(stopped, cp866("итерация\u00A0")), std::vector<int>{1});
  EXPECT_EQ(block_.NCALL_H, config.settings.NPOP + 3);
}

// ---------------------------------------------------------------------------
// Revision G1_1_2: periodic progress and the mutation gate redraw

TEST_F(MixedTest, PeriodicProgressRecordsForIterationsOneTwoHundredOneAndFourHundredOne) {
  Engine::Config config = mixed_config(Revision::G1_1_2);
  config.settings.NPOP = 2;
  config.settings.NPOP2 = 2;
  config.settings.MAXITER = 450;
  const std::string console_out = run(config, 1);
  // In this revision progress is recorded at iteration 1 and then every 200 iterations, both on
  // the console and in the report file.
  const std::vector<int> expected{1, 201, 401};
  EXPECT_EQ(progress_iterations(console_out, cp866("итерация\u00A0")), expected);
  EXPECT_EQ(progress_iterations(file(kFile21), cp1251("итерация")), expected);
  EXPECT_EQ(lines_of(console_out).size(), 6u);
}

TEST_F(MixedTest, MutationGateIsRedrawnAfterEveryIterationBeyondGateIter) {
  for (const Revision revision : {Revision::G1_1_2, Revision::G1_1}) {
    const bool redraws = revision == Revision::G1_1_2;
    SCOPED_TRACE(redraws ? "G1_1_2" : "G1_1");
    Engine::Config config = mixed_config(revision);
    config.settings.NPOP = 4;
    config.settings.NPOP2 = 3;
    config.settings.MUTMODE = 0;  // breeding draws one value per coordinate
    config.settings.MUT_GATE = 0.25f;
    config.settings.MUT_GATE2 = 0.75f;
    config.settings.GATE_P = 0.5f;
    config.settings.GATE_ITER = 2;
    Engine& engine = make_engine(config);
    // The iterations are driven by hand, so the stream and the gate can be checked after each one.
    begin(2);
    RefUnirand u;
    // The initial population uses two draws per candidate, one per variable, for four candidates.
    u.skip(2 * 4);
    std::set<double> gates;
    for (int iter = 1; iter <= 9; ++iter) {
      engine.prepare_breeding();
      ASSERT_TRUE(engine.breed());
      engine.end_iteration();
      u.skip(2 * 2 + 2 * 3);  // two tournaments of two, six crossover draws
      // The gate starts from MUT_GATE each iteration, not from the previous iteration's value.
      double gate = config.settings.MUT_GATE;
      // Past GATE_ITER, G1_1_2 draws one value: above GATE_P it picks MUT_GATE2, otherwise
      // MUT_GATE. G1_1 draws nothing.
      if (redraws && iter > 2) gate = u.next() > config.settings.GATE_P ? config.settings.MUT_GATE2 : gate;
      EXPECT_EQ(engine.unirand().state(), u.state()) << "iteration " << iter;
      EXPECT_EQ(engine.MUT_GATE_W(), gate) << "iteration " << iter;
      gates.insert(engine.MUT_GATE_W());
    }
    // Over seven redraws G1_1_2 is expected to show both gates; G1_1 shows only one.
    EXPECT_EQ(gates.size(), redraws ? 2u : 1u);
  }
}

// ---------------------------------------------------------------------------
// Final report

TEST_F(MixedTest, FinalReportAndTheLastProblemCallPerRevisionAndFinalX) {
  struct Case {
    const char* name;
    Revision revision;
    int FINAL_X;
    bool records, last_call;
    int FINAL_X_after;
  };
  // Only G1_1_2 with FINAL_X 1 makes the last problem call, and it leaves FINAL_X at 11; G1_1
  // writes the final records only when FINAL_X is 1.
  const Case cases[] = {
      {"G1_1_2 with FINAL_X 1", Revision::G1_1_2, 1, true, true, 11},
      {"G1_1_2 with FINAL_X 0", Revision::G1_1_2, 0, true, false, 0},
      {"G1_1 with FINAL_X 1", Revision::G1_1, 1, true, false, 1},
      {"G1_1 with FINAL_X 0", Revision::G1_1, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProblem::reset();
    TestProblem::objective = [](const double* x, int) { return x[0] + x[1]; };
    block_ = ProblemBlock{};
    block_.set_box(-4.0, 4.0);
    block_.FINAL_X = c.FINAL_X;
    Engine::Config config = mixed_config(c.revision);
    config.settings.MAXITER = 3;
    Engine& engine = make_engine(config);
    engine.run(2, 0, 1, 1.0, XREL_, GCON_);

    EXPECT_EQ(block_.FINAL_X, c.FINAL_X_after);
    const std::size_t calls = TestProblem::k_calls.size();
    EXPECT_EQ(calls, static_cast<std::size_t>(block_.NCALL_K) + (c.last_call ? 1 : 0));
    if (c.last_call) {
      EXPECT_EQ(TestProblem::k_calls.back(), std::vector<double>(XREL_, XREL_ + 2));
    }
    const bool has_records =
        file(kFile21).find(cp1251(" оптимальные значения в РЕАЛЬНОМ диапозоне")) != std::string::npos;
    EXPECT_EQ(has_records, c.records);
    // The first row of INTER() is taken as the best individual.
    const double* best = engine.INTER()[0];
    RefUnirand u;
    // Skipping the draws of the first NPOP - 1 candidates leaves the last candidate's two draws.
    u.skip(2 * (config.settings.NPOP - 1));
    const std::vector<double> last_candidate{8.0 * static_cast<double>(u.next()) - 4.0,
                                             8.0 * static_cast<double>(u.next()) - 4.0};
    const std::vector<double> expected_xrel =
        c.records ? std::vector<double>(best, best + 2) : last_candidate;
    EXPECT_EQ(std::vector<double>(XREL_, XREL_ + 2), expected_xrel);
  }
}

// G1_1 has no last direct PROG_K call at all, also when the problem block
// starts with FINAL_X = 11.
TEST_F(MixedTest, RevisionG1_1NeverCallsTheProblemDirectlyAfterTheReport) {
  block_.set_box(-4.0, 4.0);
  block_.FINAL_X = 11;
  Engine::Config config = mixed_config(Revision::G1_1);
  config.settings.MAXITER = 2;
  run(config, 2);
  EXPECT_EQ(TestProblem::k_calls.size(), static_cast<std::size_t>(block_.NCALL_K));
  EXPECT_EQ(file(kFile21).find(cp1251(" оптимальные значения в РЕАЛЬНОМ диапозоне")), std::string::npos);
}

TEST_F(MixedTest, FinalReportRecordsInRealAndRelativeUnits) {
  TestProblem::objective = [](const double* x, int) { return x[0] - x[1]; };
  block_.set_box(-5.0, 15.0);
  block_.FINAL_X = 0;
  Engine::Config config = mixed_config(Revision::G1_1_2);
  config.settings.NPOP = 5;
  // MAXITER 0 makes the best of the five initial candidates the final result.
  config.settings.MAXITER = 0;
  run(config, 2);

  RefUnirand u;
  std::vector<double> best;
  double best_f = 1e300;
  for (int k = 0; k < 5; ++k) {
    // Each candidate draws both variables uniformly in [-5, 15], in the same order the engine
    // does.
    const std::vector<double> x{20.0 * static_cast<double>(u.next()) - 5.0,
                                20.0 * static_cast<double>(u.next()) - 5.0};
    if (x[0] - x[1] < best_f) {
      best_f = x[0] - x[1];
      best = x;
    }
  }
  // The report file must match exactly: two empty records, the objective, real coordinates,
  // relative coordinates, and the two call counts.
  EXPECT_EQ(file(kFile21), records([&](Sink& s) {
              write_record(s);
              write_record(s);
              write_record(s, cp1251("значение целевой функции -"), best_f);
              write_record(s, cp1251("оптимальные значения в РЕАЛЬНОМ диапозоне"));
              for (int v = 0; v < 2; ++v) write_record(s, v + 1, cp1251(" КООРДИНАТА -"), best[v]);
              write_record(s);
              write_record(s, cp1251("оптимальные значения в ОТНОСИТЕЛЬНОМ диапозоне"));
              for (int v = 0; v < 2; ++v)
                write_record(s, v + 1, cp1251(" КООРДИНАТА -"), (best[v] - -5.0) / (15.0 - -5.0));
              write_record(s);
              // Each of the five candidates was evaluated once by the objective and once by the
              // constraints.
              write_record(s, cp1251("обращений к целевой функции -"), 5);
              write_record(s, cp1251("обращений к оганичениям     -"), 5);
            }));
  EXPECT_EQ(std::vector<double>(XREL_, XREL_ + 2), best);
}

}  // namespace
}  // namespace genet
