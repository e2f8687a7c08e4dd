// The continuous edition on small settings: the initial population and its
// reports, tournaments and ranking, breeding (crossover, both mutation
// modes, the zero area, duplicates), the call counters, the keyboard, and
// the records of the loop and of the final report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "console/engine.hpp"
#include "engine_test_support.hpp"

namespace genet {
namespace {

using namespace testing_support;

// An individual as the tests predict it: coordinates and value.
struct Row {
  // Coordinates in relative units; in the box [0, 1] they equal the real values the problem sees.
  std::vector<double> x;
  // The problem value; ranking puts the smallest first.
  double F;
};

// The value is the real first coordinate, so in a box other than [0, 1] it differs from the
// relative one.
double first_coordinate(const double* x, int) { return x[0]; }
double complement(const double* x, int) { return 1.0 - x[0]; }
// Smallest at 0.3, so a mutated child near 0.3 can become the best row.
double near_three_tenths(const double* x, int) { return std::fabs(x[0] - 0.3); }
// Every point ties, so ranking must keep the order in which rows came.
double constant(const double*, int) { return 1.5; }
// Four value classes: many ties, not all.
double coarse(const double* x, int) { return std::floor(4.0 * x[0]); }

// The first `n` candidates of a run in the box [0, 1] (real = relative),
// every one feasible.
std::vector<Row> candidates(RefUnirand& u, int nvar, int n, double (*f)(const double*, int)) {
  // Each row takes nvar consecutive numbers from the stream; this holds only while every candidate
  // is feasible, since rejected attempts still consume draws.
  std::vector<Row> rows;
  for (int k = 0; k < n; ++k) {
    Row row;
    for (int v = 0; v < nvar; ++v) row.x.push_back(u.next());
    row.F = f(row.x.data(), nvar);
    rows.push_back(row);
  }
  return rows;
}

void rank(std::vector<Row>& rows) {
  // Stable, since the engine keeps earlier rows first among equal values.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.F < b.F; });
}

// The intermediate array after ranking: the elite row, then one tournament
// winner per row (the smallest value; the later drawn among equals).
std::vector<Row> intermediate(RefUnirand& u, const std::vector<Row>& pop, int nsel, int npop,
                              int tsize) {
  // Row 1 is the elite: the best row of pop, copied without a tournament.
  std::vector<Row> inter{pop[0]};
  // Rows 2 to npop each come from one tournament; npop is the size of the intermediate array, nsel
  // the number of rows the tournaments draw from.
  for (int r = 1; r < npop; ++r) {
    std::vector<int> drawn;
    for (int t = 0; t < tsize; ++t)
      drawn.push_back(std::min(static_cast<int>(nsel * static_cast<double>(u.next()) + 1.0), nsel) - 1);
    int winner = drawn[0];
    for (int t = 1; t < tsize; ++t)
      if (!(pop[drawn[t]].F > pop[winner].F)) winner = drawn[t];
    inter.push_back(pop[winner]);
  }
  // The intermediate array is ranked before breeding.
  rank(inter);
  return inter;
}

void expect_rows(const Engine& engine, const std::vector<Row>& expected, int nvar, const char* when) {
  for (std::size_t k = 0; k < expected.size(); ++k) {
    // A row holds nvar coordinates and then the value at index nvar.
    const double* row = engine.INTER()[static_cast<int>(k)];
    for (int v = 0; v < nvar; ++v)
      EXPECT_EQ(row[v], expected[k].x[v]) << when << ", row " << k + 1 << ", variable " << v + 1;
    EXPECT_EQ(row[nvar], expected[k].F) << when << ", row " << k + 1;
  }
}

// Adds nothing to EngineTest; gives the continuous cases a suite name of their own.
class ContinuousTest : public EngineTest {};

// ---------------------------------------------------------------------------
// Initial population

TEST_F(ContinuousTest, FirstCandidateTakesTheFirstUniformValuesMappedToTheBox) {
  block_.set_box(-600.0, 600.0);
  Engine::Config config = continuous_config();
  config.settings.NPOP = 2;
  config.settings.NPOP2 = 2;
  config.settings.MAXITER = 0;
  // With FINAL_X 0 no last call rewrites XREL.
  block_.FINAL_X = 0;  // XREL keeps the last candidate
  run(config, 3);

  // Two candidates and no last call give exactly two problem calls.
  ASSERT_EQ(TestProblem::h_calls.size(), 2u);
  // The first three numbers of the reference uniform stream, as floats.
  const float first[3] = {2.2477936e-05f, 0.085032448f, 0.60135263f};
  for (int v = 0; v < 3; ++v)
    EXPECT_EQ(TestProblem::h_calls[0][v], 1200.0 * static_cast<double>(first[v]) - 600.0) << v;
  // The second candidate continues the stream; XREL holds it in relative units.
  RefUnirand u;
  u.skip(3);
  // XREL is relative, so it equals the raw draws four to six.
  for (int v = 0; v < 3; ++v) EXPECT_EQ(XREL_[v], static_cast<double>(u.next())) << v;
}

TEST_F(ContinuousTest, EveryCandidateFeasibleDrawsNvarValuesPerIndividualOnly) {
  Engine::Config config = continuous_config();
  config.settings.NPOP = 5;
  Engine& engine = make_engine(config);
  begin(3);
  RefUnirand u;
  // Five candidates of three variables take 15 numbers; equal states show no other draw happens
  // while all are feasible.
  u.skip(15);
  EXPECT_EQ(engine.unirand().state(), u.state());
  EXPECT_EQ(engine.NGEN(), 5);
  // One problem call per candidate: none was rejected.
  EXPECT_EQ(block_.NCALL_H, 5);
}

TEST_F(ContinuousTest, ConstraintValuesOfZeroNegativeZeroAndNaNAreSatisfied) {
  // Zero, negative zero and NaN are not below zero in IEEE comparisons; each must leave the
  // candidate feasible, so all NPOP attempts are accepted.
  TestProblem::constraints = [](const double*, double* g, int, int) {
    g[0] = 0.0;
    g[1] = -0.0;
    g[2] = std::nan("");
  };
  Engine::Config config = continuous_config();
  Engine& engine = make_engine(config);
  begin(2, 3);
  EXPECT_EQ(engine.NGEN(), config.settings.NPOP);
  EXPECT_EQ(block_.NCALL_H, config.settings.NPOP);
}

// The whole of report file 17 for each coordinate form.
TEST_F(ContinuousTest, StatisticalAnalysisAndWarmUpReportLayout) {
  // FL_REAL chooses the coordinate form of the report: 1 real units with the box, 0 relative units
  // with [0, 1], 2 no range values and no coordinates.
  struct Case {
    int FL_REAL;
  };
  for (const Case c : {Case{1}, Case{0}, Case{2}}) {
    SCOPED_TRACE(c.FL_REAL);
    TestProblem::objective = first_coordinate;
    block_.set_box(-600.0, 600.0);
    Engine::Config config = continuous_config();
    config.settings.FL_REAL = c.FL_REAL;
    config.settings.NPOP = 3;
    config.settings.GROUP_SIZE = 2;
    config.settings.MAXITER = 0;
    // Four variables in [-600, 600], no constraints.
    run(config, 4);

    RefUnirand u;
    std::vector<Row> pop;
    for (int k = 0; k < 3; ++k) {
      Row row;
      for (int v = 0; v < 4; ++v) row.x.push_back(u.next());
      // The value is the real first coordinate.
      row.F = 1200.0 * row.x[0] - 600.0;
      pop.push_back(row);
    }
    // The warm-up list is ranked.
    rank(pop);
    const std::string expected = records([&](Sink& s) {
      write_record(s, cp1251("СТАТИСТИЧЕСКИЙ АНАЛИЗ исходной популяции"));
      // Three rows and a group size of 2 complete one group.
      write_record(s, 1, cp1251("группа\u00A0особей ("), 2, cp1251(" штук) получена\u00A0 "));
      write_record(s, cp1251("диапозоны изменения переменных в начальной популяции"));
      for (int v = 0; v < 4; ++v) {
        double lo = 1e30, hi = -1e30;
        for (const Row& r : pop) {
          lo = std::min(lo, r.x[v]);
          hi = std::max(hi, r.x[v]);
        }
        if (c.FL_REAL == 1) {
          write_record(s, v + 1, cp1251(" МИН  -"), 1200.0 * lo - 600.0, cp1251(" МАКС -"),
                       1200.0 * hi - 600.0);
          write_record(s, v + 1, cp1251(" min_ -"), -600.0, cp1251(" max_ -"), 600.0);
        } else if (c.FL_REAL == 0) {
          write_record(s, v + 1, cp1251(" МИН  -"), lo, cp1251(" МАКС -"), hi);
          write_record(s, v + 1, cp1251(" min_ -"), 0.0, cp1251(" max_ -"), 1.0);
        }
        // An empty record follows each variable, also when FL_REAL 2 writes no range values.
        write_record(s);
      }
      write_record(s);
      write_record(s, cp1251("ПОПУЛЯЦИЯ НА РАЗГОНЕ"));
      for (int k = 0; k < 3; ++k) {
        write_record(s, k + 1, cp1251("значениe целевой функции -"), pop[k].F);
        write_record(s, cp1251("значения координат вектора поиска "));
        // With FL_REAL 0 all coordinates of a row go into one span record; with 2 none are
        // written.
        if (c.FL_REAL == 1) {
          for (int v = 0; v < 4; ++v)
            write_record(s, v + 1, cp1251(" переменная -"), 1200.0 * pop[k].x[v] - 600.0);
        } else if (c.FL_REAL == 0) {
          write_record(s, std::span<const double>(pop[k].x));
        }
      }
    });
    // The whole file must match byte for byte.
    EXPECT_EQ(file(kFile17), expected);
  }
}

TEST_F(ContinuousTest, RangeRecordOfTheBoxIsLaidOutInFixedColumns) {
  block_.set_box(-600.0, 600.0);
  Engine::Config config = continuous_config();
  config.settings.MAXITER = 0;
  run(config, 1);
  // 13 + 7 + 24 + 1 + 7 + 24 = 76 bytes: the number in 12 columns and a space, then two labelled
  // 24-column values.
  const std::string box_line = "           1 " + cp1251(" min_ -") + "  -600.000000000000     " + " " +
                               cp1251(" max_ -") + "   600.000000000000     ";
  EXPECT_EQ(box_line.size(), 76u);
  // The box line is followed by an empty record.
  EXPECT_NE(file(kFile17).find("\n" + box_line + "\n \n"), std::string::npos);
}

TEST_F(ContinuousTest, MinimizeZeroStoresAndReportsNegatedValues) {
  TestProblem::objective = first_coordinate;
  block_.set_box(1.0, 2.0);
  Engine::Config config = continuous_config();
  config.settings.NPOP = 5;
  config.settings.MAXITER = 0;
  Engine& engine = make_engine(config);
  // The third argument 0 makes the largest problem value the best; the stored value is negated so
  // the ascending ranking still puts it first.
  engine.run(1, 0, 0, 1.0, XREL_, GCON_);

  RefUnirand u;
  std::vector<double> values;
  // Box [1, 2] with the first coordinate as value gives u + 1 per candidate.
  for (int k = 0; k < 5; ++k) values.push_back(static_cast<double>(u.next()) + 1.0);
  const double largest = *std::max_element(values.begin(), values.end());
  // The largest problem value ranks first and is stored negated.
  EXPECT_EQ(engine.INTER()[0][1], -largest);
  const std::string first_row =
      records([&](Sink& s) { write_record(s, 1, cp1251("значениe целевой функции -"), -largest); });
  EXPECT_NE(file(kFile17).find(first_row), std::string::npos);
  const std::string final_value =
      records([&](Sink& s) { write_record(s, cp1251("значение целевой функции -"), -largest); });
  // The final report gives the value after two empty records and still negated.
  EXPECT_NE(file(kFile21).find(" \n \n" + final_value), std::string::npos);
}

// ---------------------------------------------------------------------------
// Shortfall of the initial population

TEST_F(ContinuousTest, ShortfallIsReportedAndPausesUntilAnEmptyLine) {
  // Only candidates with x1 <= 0.3 are feasible: 3 of the 8 attempts.
  TestProblem::constraints = [](const double* x, double* g, int, int) { g[0] = 0.3 - x[0]; };
  Engine::Config config = continuous_config();
  config.settings.NPOP = 5;
  config.settings.NPOP2 = 2;
  config.settings.MAX_TRIES = 8;
  config.settings.MAXITER = 0;
  RefUnirand u;
  int feasible = 0;
  // Replays the eight single-variable draws and counts the feasible ones.
  for (int k = 0; k < 8; ++k) feasible += static_cast<double>(u.next()) <= 0.3 ? 1 : 0;
  ASSERT_GT(feasible, 2) << "the fixture needs more feasible candidates than NPOP2";
  // Fewer than NPOP, so the shortfall occurs.
  ASSERT_LT(feasible, 5);

  // One variable, one constraint; the scripted lines answer the pauses: the non-empty one runs as
  // a command and the pause repeats, the empty one ends it.
  const std::string console_out = run(config, 1, 1, 1, {}, {"touch marker", ""});

  const std::string pause = "STOP-pausa\n";
  const std::string expected_console = records([&](Sink& s) {
    // Console text in code page 866 with a no-break space, unlike the code page 1251 text of file
    // 17.
    write_record(s, cp866("поколение НЕ ГЕНЕРИРУЕТСЯ\u00A0"));
    write_record(s, cp866("получено всего-лишь "), feasible, cp866("особей"));
  }) + pause + pause;
  EXPECT_EQ(console_out, expected_console);
  EXPECT_TRUE(fs::exists(run_dir() / "marker")) << "a non-empty line runs as a command";
  EXPECT_EQ(keys_->lines_read(), 2);

  const std::string shortfall_file = records([&](Sink& s) {
    write_record(s, cp1251("поколение не генерируется"));
    write_record(s, cp1251("сгенерировано всего-лишь "), feasible, cp1251("особей"));
  });
  const std::string f17 = file(kFile17);
  // In file 17 the shortfall records are directly followed by the range heading.
  EXPECT_NE(f17.find(shortfall_file + records([&](Sink& s) {
              write_record(s, cp1251("диапозоны изменения переменных в начальной популяции"));
            })),
            std::string::npos);
  // Every one of the MAX_TRIES attempts calls the problem, feasible or not.
  EXPECT_EQ(block_.NCALL_H, 8);
}

// An incomplete initial population: only the drawn rows are ranked (when
// NGEN > NPOP2) and listed in the warm-up report, and a run without
// iterations reports the best of them, also when they were not ranked (row 1
// is then only the first drawn). Values 1 - x1 > 0: a never drawn all-zero
// row would rank first.
TEST_F(ContinuousTest, IncompletePopulationCoversOnlyTheDrawnRows) {
  // One variable, so one number per attempt, as in the engine.
  RefUnirand u;
  std::vector<double> drawn;  // x1 of the feasible candidates (x1 <= 0.5) of 8 attempts
  for (int k = 0; k < 8; ++k) {
    const double r = u.next();
    if (r <= 0.5) drawn.push_back(r);
  }
  ASSERT_GT(drawn.size(), 2u);
  ASSERT_LT(drawn.size(), 8u);
  std::vector<double> ranked = drawn;
  // Descending: 1 - x1 is smallest for the largest x1.
  std::sort(ranked.rbegin(), ranked.rend());  // best (largest x1) first
  ASSERT_NE(ranked, drawn) << "the fixture needs a ranking that changes the order";

  struct Case {
    int NPOP2;
    bool ranked;
  };
  // NPOP2 2 lies below the drawn count, so the rows are ranked; 8 lies above it, so they are
  // listed in drawing order.
  for (const Case c : {Case{2, true}, Case{8, false}}) {
    SCOPED_TRACE(c.NPOP2);
    TestProblem::reset();
    TestProblem::objective = complement;
    TestProblem::constraints = [](const double* x, double* g, int, int) { g[0] = 0.5 - x[0]; };
    Engine::Config config = continuous_config();
    config.settings.NPOP = 8;
    config.settings.NPOP2 = c.NPOP2;
    config.settings.MAX_TRIES = 8;
    config.settings.MAXITER = 0;
    Engine& engine = make_engine(config);
    engine.run(1, 1, 1, 1.0, XREL_, GCON_);

    const std::vector<double>& rows = c.ranked ? ranked : drawn;
    // From the heading to the end of file 17.
    const std::string warm_up = from_line(file(kFile17), cp1251(" ПОПУЛЯЦИЯ НА РАЗГОНЕ"));
    const std::string expected = records([&](Sink& s) {
      write_record(s, cp1251("ПОПУЛЯЦИЯ НА РАЗГОНЕ"));
      for (std::size_t k = 0; k < rows.size(); ++k) {
        write_record(s, static_cast<int>(k + 1), cp1251("значениe целевой функции -"), 1.0 - rows[k]);
        write_record(s, cp1251("значения координат вектора поиска "));
        write_record(s, 1, cp1251(" переменная -"), rows[k]);
      }
    });
    EXPECT_EQ(warm_up, expected);
    // Both ways the final XREL and row 1 of INTER must give the best drawn row.
    EXPECT_EQ(XREL_[0], ranked[0]);
    EXPECT_EQ(engine.INTER()[0][1], 1.0 - ranked[0]);
  }
}

TEST_F(ContinuousTest, NoFeasibleCandidateRunsNoIterationAndReportsOnlyTheCounters) {
  // Every constraint value is negative: no candidate is ever feasible.
  TestProblem::constraints = [](const double*, double* g, int, int) { g[0] = -1.0; };
  Engine::Config config = continuous_config();
  config.settings.MAX_TRIES = 6;
  config.settings.MAXITER = 5;
  const std::string console_out = run(config, 2, 1);

  // All six attempts call the constraint adapter; the objective adapter never runs.
  EXPECT_EQ(block_.NCALL_H, 6);
  EXPECT_EQ(block_.NCALL_K, 0);
  EXPECT_EQ(console_out.find(cp866("итерация")), std::string::npos) << "no iteration ran";
  const std::string expected21 = records([&](Sink& s) {
    write_record(s);
    write_record(s, cp1251("обращений к целевой функции -"), 0);
    write_record(s, cp1251("обращений к оганичениям     -"), 6);
  });
  // File 21 holds only an empty record and the two counters.
  EXPECT_EQ(file(kFile21), expected21);
  // The ranges of an empty population keep their start values.
  const std::string ranges = records([&](Sink& s) {
    write_record(s, 1, cp1251(" МИН  -"), 1e30, cp1251(" МАКС -"), -1e30);
  });
  EXPECT_NE(file(kFile17).find(ranges), std::string::npos);
}

// ---------------------------------------------------------------------------
// Tournaments, elite row and ranking

TEST_F(ContinuousTest, TournamentsElitismAndStableRankingOverTwoIterations) {
  struct Case {
    const char* name;
    int NPOP, NPOP2, TSIZE;
    double (*objective)(const double*, int);
  };
  // Ties everywhere check the later-wins rule, size 1 takes random rows, and the last case fills
  // six rows from three.
  const Case cases[] = {
      {"ties everywhere: the second drawn wins", 6, 4, 2, constant},
      {"distinct values", 6, 4, 2, first_coordinate},
      {"some ties", 8, 5, 2, coarse},
      {"single draw", 6, 4, 1, first_coordinate},
      {"three drawn", 6, 4, 3, coarse},
      {"pool smaller than the array", 3, 6, 2, first_coordinate},
  };
  const int nvar = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProblem::reset();
    TestProblem::objective = c.objective;
    block_ = ProblemBlock{};
    block_.set_box(0.0, 1.0);
    Engine::Config config = continuous_config();
    config.settings.NPOP = c.NPOP;
    config.settings.NPOP2 = c.NPOP2;
    config.settings.TSIZE = c.TSIZE;
    // Every child is a copy of the best row: nothing changes the array.
    config.settings.CROSS_GATE = 2.0;
    // No mutation either.
    config.settings.MUTMODE = 0;
    Engine& engine = make_engine(config);
    begin(nvar);

    RefUnirand u;
    std::vector<Row> pop = candidates(u, nvar, c.NPOP, c.objective);
    rank(pop);
    // Ranks the population and fills INTER by tournaments.
    engine.prepare_breeding();
    // In iteration 1 the tournaments draw from all NPOP rows of the initial population.
    const std::vector<Row> first = intermediate(u, pop, c.NPOP, c.NPOP2, c.TSIZE);
    expect_rows(engine, first, nvar, "iteration 1");
    // The same stream position: tsize numbers per row after the elite and nothing else.
    EXPECT_EQ(engine.unirand().state(), u.state());

    // The copies are dropped after evaluation and cost one call of each adapter.
    ASSERT_TRUE(engine.breed());
    // One number per coordinate of each child.
    u.skip(static_cast<long>(nvar) * c.NPOP2);
    // NPOP initial calls plus NPOP2 children, each through both adapters once.
    EXPECT_EQ(block_.NCALL_H, c.NPOP + c.NPOP2);
    EXPECT_EQ(block_.NCALL_K, c.NPOP + c.NPOP2);
    expect_rows(engine, first, nvar, "after breeding");
    engine.end_iteration();

    // From iteration 2 on the tournaments draw from the NPOP2 rows only.
    engine.prepare_breeding();
    // Iteration 2 draws from the NPOP2 rows of iteration 1's array.
    expect_rows(engine, intermediate(u, first, c.NPOP2, c.NPOP2, c.TSIZE), nvar, "iteration 2");
    EXPECT_EQ(engine.unirand().state(), u.state());
  }
}

TEST_F(ContinuousTest, StableRankingKeepsTheEliteRowFirstAmongEqualValues) {
  Engine::Config config = continuous_config();
  config.settings.NPOP = 5;
  config.settings.NPOP2 = 4;
  config.settings.MAXITER = 6;
  config.settings.MUTMODE = 1;
  config.settings.MUT_GATE = 0.0;
  run(config, 2);
  RefUnirand u;
  // Every child has the same value: row 1 stays the first candidate.
  EXPECT_EQ(XREL_[0], static_cast<double>(u.next()));
  EXPECT_EQ(XREL_[1], static_cast<double>(u.next()));
}

// ---------------------------------------------------------------------------
// Breeding

TEST_F(ContinuousTest, WithOneWorkingRowEveryAcceptedChildReplacesTheEliteEvenAWorseOne) {
  TestProblem::objective = first_coordinate;
  Engine::Config config = continuous_config();
  config.settings.NPOP = 3;
  // One working row: the array is that row, and each accepted child takes its place.
  config.settings.NPOP2 = 1;
  config.settings.MUTMODE = 1;
  config.settings.MUT_GATE = 0.0;  // every coordinate mutates
  config.settings.PSTEP0 = 0.0;    // and is reset to a uniform value
  config.settings.PSTEP1 = 0.0;
  Engine& engine = make_engine(config);
  begin(2);
  int worse = 0;
  for (int i = 0; i < 8; ++i) {
    engine.prepare_breeding();
    // The value of the only row, at index 2 after two coordinates.
    const double before = engine.INTER()[0][2];
    ASSERT_TRUE(engine.breed());
    // The last problem call is the child.
    const std::vector<double>& child = TestProblem::h_calls.back();
    EXPECT_EQ(engine.INTER()[0][0], child[0]) << "iteration " << i + 1;
    EXPECT_EQ(engine.INTER()[0][1], child[1]) << "iteration " << i + 1;
    // The value equals child[0] because the box [0, 1] makes real and relative coordinates equal.
    EXPECT_EQ(engine.INTER()[0][2], child[0]) << "iteration " << i + 1;
    // A larger value is worse, yet such a child still replaces the row.
    if (child[0] > before) ++worse;
    engine.end_iteration();
  }
  EXPECT_GT(worse, 0) << "the fixture needs a child worse than the elite";
}

TEST_F(ContinuousTest, MutationModeDecidesWhichCoordinatesMayMutate) {
  struct Case {
    int MUTMODE;
  };
  const int nvar = 3;
  for (const Case c : {Case{1}, Case{2}}) {
    SCOPED_TRACE(c.MUTMODE);
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(0.0, 1.0);
    TestProblem::objective = near_three_tenths;
    Engine::Config config = continuous_config();
    config.settings.NPOP = 6;
    config.settings.NPOP2 = 5;
    config.settings.MUTMODE = c.MUTMODE;
    config.settings.CROSS_GATE = 0.0;  // every coordinate from the parent
    config.settings.MUT_GATE = 0.0;    // every gate draw passes
    config.settings.PSTEP0 = 0.0;      // every mutation is a reset
    config.settings.PSTEP1 = 0.0;
    Engine& engine = make_engine(config);
    begin(nvar);
    engine.prepare_breeding();
    std::vector<std::vector<double>> parents;
    // Copied before breed, which overwrites INTER.
    for (int k = 0; k < 5; ++k) parents.emplace_back(engine.INTER()[k], engine.INTER()[k] + nvar);
    const std::size_t before = TestProblem::h_calls.size();
    ASSERT_TRUE(engine.breed());
    // Five children, each evaluated once.
    ASSERT_EQ(TestProblem::h_calls.size(), before + 5);

    int kept = 0;
    for (int J = 0; J < 5; ++J) {
      const std::vector<double>& child = TestProblem::h_calls[before + J];
      for (int v = 0; v < nvar; ++v) {
        // MUTMODE 1 lets every coordinate mutate; 2 only those equal to the best row's, so a reset
        // must change a mutable coordinate and leave the others as the parent had them.
        const bool may_mutate = c.MUTMODE == 1 || parents[J][v] == parents[0][v];
        if (may_mutate) {
          EXPECT_NE(child[v], parents[J][v]) << "child " << J + 1 << ", variable " << v + 1;
        } else {
          EXPECT_EQ(child[v], parents[J][v]) << "child " << J + 1 << ", variable " << v + 1;
          ++kept;
        }
      }
    }
    if (c.MUTMODE == 2) {
      EXPECT_GT(kept, 0) << "the fixture needs parents unlike the best";
    }

    // Each new child replaced the last row and the array was ranked again.
    std::vector<Row> expected;
    for (int k = 0; k < 5; ++k) expected.push_back({parents[k], near_three_tenths(parents[k].data(), nvar)});
    int inserted = 0, new_best = 0;
    for (int J = 0; J < 5; ++J) {
      const std::vector<double>& child = TestProblem::h_calls[before + J];
      bool copy = false;
      for (const Row& r : expected) copy = copy || r.x == child;
      if (copy) continue;
      expected.back() = Row{child, near_three_tenths(child.data(), nvar)};
      rank(expected);
      ++inserted;
      if (expected[0].x == child) ++new_best;
    }
    // More than one insertion shows replacement runs for each new child, not once.
    EXPECT_GT(inserted, 1);
    if (c.MUTMODE == 1) {
      EXPECT_GT(new_best, 0) << "the fixture needs a child that becomes the best";
    }
    expect_rows(engine, expected, nvar, "after breeding");
  }
}

// A single individual has no spread and no deviation: every coordinate is
// in the zero area and its step is the product of two QND values.
TEST_F(ContinuousTest, ZeroAreaTakesTheRefinementStepFromTwoQndValues) {
  struct Case {
    const char* name;
    float PSTEP;
  };
  for (const Case c : {Case{"reset", 0.0f}, Case{"step", 1.0f}}) {
    SCOPED_TRACE(c.name);
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(0.0, 1.0);
    Engine::Config config = continuous_config();
    config.settings.NPOP = 1;
    config.settings.NPOP2 = 1;
    config.settings.MAXITER = 1;
    config.settings.MUTMODE = 1;
    config.settings.MUT_GATE = 0.0;
    config.settings.USRC = 2;  // the mutation's uniform number from QND
    config.settings.PSTEP0 = c.PSTEP;
    config.settings.PSTEP1 = c.PSTEP;
    config.settings.FL_INTER = 1;
    run(config, 1);

    RefQnd q;
    // The first two QND numbers form the step; the third is the mutation's uniform number, since
    // USRC 2 takes it from QND.
    const double q1 = q.next(), q2 = q.next(), umut = q.next();
    // Pins the reference QND stream, so a change to it shows here rather than as a wrong child.
    ASSERT_EQ(q1, 0.6603750586509705);
    RefUnirand u;
    const double x0 = u.next();
    ASSERT_EQ(TestProblem::h_calls.size(), 2u);
    // A reset takes umut itself; a step moves the parent by (2 umut - 1) times q1 * q2, so umut =
    // 0.75 moves it by half the step.
    const double expected = c.PSTEP == 0.0f ? umut : (umut * 2.0 - 1.0) * (q1 * q2) + x0;
    EXPECT_EQ(TestProblem::h_calls[1][0], expected);

    const std::string zero_records = records([&](Sink& s) {
      write_record(s, 1, cp1251("переменная в НУЛЕВОЙ области - ВЫПОЛНЯЕТСЯ ДОВОДКА"));
      write_record(s, 1, cp1251("переменная в НУЛЕВОЙ области - необходима ДОВОДКА"));
      write_record(s, 1, cp1251("итерация"), cp1251("  значение целевой функции -"), 1.5);
    });
    // File 21 opens with the variable's two zero-area records, then the iteration's progress
    // record.
    EXPECT_TRUE(starts_with(file(kFile21), zero_records)) << file(kFile21);
  }
}

// One individual and one coordinate: every iteration mutates it once. The
// step probability falls to PSTEP1 (here: always a reset) only while the
// array's mean lies within PERC_LIMIT percent of the best; a zero mean
// makes the measure undefined, which keeps PSTEP0 (here: always a step).
TEST_F(ContinuousTest, DifferenceMeasureAndSourceChooseTheMutation) {
  struct Case {
    const char* name;
    double value, PERC_LIMIT;
    int USRC;
    bool reset;
  };
  // With one individual the mean equals the best and the measure is 0: within a limit of 1, beyond
  // a limit of -1. USRC 0 draws no mutation number and umut stays 0, so every reset lands on 0.
  const Case cases[] = {
      {"within the limit", 1.5, 1.0, 1, true},
      {"undefined measure", 0.0, 1.0, 1, false},
      {"beyond the limit", 1.5, -1.0, 1, false},
      {"uniform number from QND", 1.5, 1.0, 2, true},
      {"no source: the last number, zero at first", 1.5, 1.0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProblem::reset();
    const double value = c.value;
    TestProblem::objective = [value](const double*, int) { return value; };
    block_ = ProblemBlock{};
    block_.set_box(0.0, 1.0);
    Engine::Config config = continuous_config();
    config.settings.NPOP = 1;
    config.settings.NPOP2 = 1;
    config.settings.MAXITER = 5;
    config.settings.MUTMODE = 1;
    config.settings.MUT_GATE = 0.0;
    config.settings.PSTEP0 = 1.0;
    config.settings.PSTEP1 = 0.0;
    config.settings.USRC = c.USRC;
    Engine& engine = make_engine(config);
    // The fourth argument is PERC_LIMIT.
    engine.run(1, 0, 1, c.PERC_LIMIT, XREL_, GCON_);

    // One initial candidate plus one child per iteration.
    ASSERT_EQ(TestProblem::h_calls.size(), 6u);
    RefUnirand u;
    RefQnd q;
    // umut starts at 0 for USRC 0, which never replaces it.
    double x = u.next(), umut = 0.0;
    for (int i = 1; i <= 5; ++i) {
      // Within each stream the order is fixed: uniform crossover, gate, mutation number for USRC
      // 1, step-or-reset; QND two step numbers, then the mutation number for USRC 2.
      u.next();  // crossover
      // The order of the two calls is unspecified in C++, but the product is the same either way.
      const double step = q.next() * q.next();
      u.next();  // gate
      if (c.USRC == 1) umut = u.next();
      if (c.USRC == 2) umut = q.next();
      u.next();  // step or reset
      const double child = c.reset ? umut : (umut * 2.0 - 1.0) * step + x;
      EXPECT_EQ(TestProblem::h_calls[i][0], child) << "iteration " << i;
      // The child is the next parent, the only row.
      x = child;
    }
  }
}

// ---------------------------------------------------------------------------
// Call counters

TEST_F(ContinuousTest, CallCountersCountAttemptsChildrenAndObjectiveCalls) {
  struct Case {
    int REUSE_H;
  };
  const int nvar = 2, npop = 4, npop2 = 3, maxiter = 3;
  RefUnirand u;
  // Replays two numbers per attempt, feasible when x1 <= 0.6, until NPOP rows are accepted.
  int attempts = 0;
  for (int feasible = 0; feasible < npop; ++attempts) {
    const double x1 = u.next();
    u.next();
    if (x1 <= 0.6) ++feasible;
  }
  ASSERT_GT(attempts, npop) << "the fixture needs infeasible candidates";
  for (const Case c : {Case{0}, Case{1}}) {
    SCOPED_TRACE(c.REUSE_H);
    TestProblem::reset();
    TestProblem::objective = first_coordinate;
    TestProblem::constraints = [](const double* x, double* g, int, int) { g[0] = 0.6 - x[0]; };
    block_ = ProblemBlock{};
    block_.set_box(0.0, 1.0);
    // REUSE_H 1 expects no objective calls; 0 one per feasible constraint call.
    block_.REUSE_H = c.REUSE_H;
    Engine::Config config = continuous_config();
    config.settings.NPOP = npop;
    config.settings.NPOP2 = npop2;
    config.settings.MAXITER = maxiter;
    run(config, nvar, 1);

    // Constraint calls: every attempt plus one per child of each iteration.
    const int ncall_h = attempts + npop2 * maxiter;
    EXPECT_EQ(block_.NCALL_H, ncall_h);
    // h_feasible marks which constraint calls were feasible; with REUSE_H 0 each of those is
    // followed by one objective call.
    const auto feasible_points =
        static_cast<int>(std::count(TestProblem::h_feasible.begin(), TestProblem::h_feasible.end(), true));
    const int ncall_k = c.REUSE_H == 1 ? 0 : feasible_points;
    EXPECT_EQ(block_.NCALL_K, ncall_k);
    EXPECT_EQ(static_cast<int>(TestProblem::k_calls.size()), ncall_k);

    // Each count is right-aligned in 12 columns after its text: ncall_k = 7 gets 11 spaces.
    const std::string counters = "\n \n" + cp1251(" обращений к целевой функции -") +
                                 std::string(12 - std::to_string(ncall_k).size(), ' ') +
                                 std::to_string(ncall_k) + "\n" +
                                 cp1251(" обращений к оганичениям     -") + "          " +
                                 std::to_string(ncall_h) + "\n";
    // The ten fixed spaces hold only for a two-digit ncall_h.
    ASSERT_EQ(std::to_string(ncall_h).size(), 2u);
    const std::string f21 = file(kFile21);
    ASSERT_GE(f21.size(), counters.size());
    EXPECT_EQ(f21.substr(f21.size() - counters.size()), counters);
  }
}

// ---------------------------------------------------------------------------
// Progress records and the final report

TEST_F(ContinuousTest, ProgressRecordsTwoPerIterationInFixedColumns) {
  Engine::Config config = continuous_config();
  config.settings.NPOP = 2;
  config.settings.NPOP2 = 1;  // no spread: the convergence parameter is 0
  config.settings.MAXITER = 4;
  const std::string console_out = run(config, 2);

  std::string expected_console, expected_file;
  for (int i = 1; i <= 4; ++i) {
    const std::string number = "           " + std::to_string(i);
    expected_file += number + " " + cp1251("итерация  значение целевой функции -") +
                     "   1.50000000000000     \n" + " " +
                     cp1251("значение параметра области сходимости -") + "  0.000000000000000E+000\n";
    // The console uses code page 866 and a no-break space after the first word; file 21 uses code
    // page 1251 without it.
    expected_console += number + " " + cp866("итерация\u00A0  значение целевой функции -") +
                        "   1.50000000000000     \n" + " " +
                        cp866("значение параметра области сходимости -") + "  0.000000000000000E+000\n";
  }
  // 12 columns for the number, a space, then the text and a 24-column value.
  EXPECT_EQ(lines_of(expected_file)[0].size(), 73u);
  EXPECT_EQ(console_out, expected_console);
  const std::string f21 = file(kFile21);
  ASSERT_TRUE(starts_with(f21, expected_file)) << f21;
  // Two empty records separate the progress records from the final report.
  EXPECT_TRUE(starts_with(f21.substr(expected_file.size()), " \n \n"));
}

// The progress records of an iteration and the final report give the best
// value after that iteration's breeding (INTER row 1), not the population it
// started from.
TEST_F(ContinuousTest, ProgressAndFinalReportShowTheBestAfterBreeding) {
  TestProblem::objective = [](const double* x, int) { return x[0]; };
  Engine::Config config = continuous_config();
  config.settings.NPOP = 6;
  config.settings.NPOP2 = 6;
  config.settings.MUTMODE = 1;
  // Half the gate draws pass, so some children differ from their parents.
  config.settings.MUT_GATE = 0.5f;
  config.settings.MAXITER = 1;
  block_.set_box(0.0, 1.0);
  Engine& engine = make_engine(config);
  begin(2);
  engine.prepare_breeding();
  const double before = engine.INTER()[0][2];
  ASSERT_TRUE(engine.breed());
  const double after = engine.INTER()[0][2];
  ASSERT_LT(after, before) << "the fixture needs a child better than the elite row";
  engine.end_iteration();
  // end_iteration leaves the best row as breeding made it.
  EXPECT_EQ(engine.INTER()[0][2], after);
  engine.finish();

  const std::string progress = records([&](Sink& s) {
    write_record(s, 1, cp1251("итерация"), cp1251("  значение целевой функции -"), after);
  });
  const std::string best = records([&](Sink& s) {
    write_record(s, cp1251("значение целевой функции -"), after);
  });
  const std::string f21 = file(kFile21);
  // The first progress record gives the value after breeding.
  EXPECT_TRUE(starts_with(f21, progress)) << f21;
  EXPECT_NE(f21.find(best), std::string::npos) << f21;
  // With value x[0] in the box [0, 1], XREL's first coordinate equals the best value.
  EXPECT_EQ(XREL_[0], after);
}

TEST_F(ContinuousTest, FinalReportGivesTheBestInRealAndRelativeUnits) {
  TestProblem::objective = first_coordinate;
  block_.set_box(-600.0, 600.0);
  Engine::Config config = continuous_config();
  config.settings.NPOP = 5;
  config.settings.MAXITER = 0;
  Engine& engine = make_engine(config);
  begin(4);
  engine.finish();

  RefUnirand u;
  // candidates only replays the draws; the values are then set to the real first coordinate.
  std::vector<Row> pop = candidates(u, 4, 5, constant);
  for (Row& r : pop) r.F = 1200.0 * r.x[0] - 600.0;
  rank(pop);
  const Row& best = pop[0];
  const std::string expected = records([&](Sink& s) {
    write_record(s);
    write_record(s);
    write_record(s, cp1251("значение целевой функции -"), best.F);
    write_record(s, cp1251("оптимальные значения в РЕАЛЬНОМ диапозоне"));
    for (int v = 0; v < 4; ++v) write_record(s, v + 1, cp1251(" КООРДИНАТА -"), 1200.0 * best.x[v] - 600.0);
    write_record(s);
    write_record(s, cp1251("оптимальные значения в ОТНОСИТЕЛЬНОМ диапозоне"));
    write_record(s, std::span<const double>(best.x));
    write_record(s);
    // Five candidates and no iterations: five calls through each adapter.
    write_record(s, cp1251("обращений к целевой функции -"), 5);
    write_record(s, cp1251("обращений к оганичениям     -"), 5);
  });
  EXPECT_EQ(file(kFile21), expected);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(XREL_[v], best.x[v]);
}

// The blocks of files 18, 19 and 20 for one iteration in which every child
// is a copy (so the array after breeding is the ranked one).
TEST_F(ContinuousTest, IntermediateAndIterationBlocks) {
  Engine::Config config = continuous_config();
  config.settings.NPOP = 5;
  config.settings.NPOP2 = 3;
  config.settings.MAXITER = 1;
  config.settings.FL_INTER = 1;
  config.settings.FL_ITER = 1;
  config.settings.CROSS_GATE = 2.0;
  config.settings.MUTMODE = 0;
  // Box [-1, 3]: real = 4u - 1.
  block_.set_box(-1.0, 3.0);
  run(config, 2);

  RefUnirand u;
  std::vector<Row> pop = candidates(u, 2, 5, constant);
  // Constant values keep the drawing order through ranking.
  const std::vector<Row> inter = intermediate(u, pop, 5, 3, 2);  // constant values: order kept
  // The convergence parameter: the mean over variables of each one's spread in relative units over
  // the intermediate array; spreads 0.4 and 0.2 give 0.3.
  double conv = 0.0;
  for (int v = 0; v < 2; ++v) {
    double lo = 1e30, hi = -1e30;
    for (const Row& r : inter) {
      lo = std::min(lo, r.x[v]);
      hi = std::max(hi, r.x[v]);
    }
    conv += std::fabs(hi - lo);
  }
  conv /= 2;
  // One block per row of the array: value, heading, then one record per variable in real units.
  auto block = [&](Sink& s, const char* head, const char* label) {
    for (int k = 0; k < 3; ++k) {
      write_record(s, k + 1, cp1251(head), 1.5);
      write_record(s, cp1251("значения координат вектора поиска "));
      for (int v = 0; v < 2; ++v) write_record(s, v + 1, cp1251(label), 4.0 * inter[k].x[v] - 1.0);
    }
  };
  // File 18 lists the array before ranking, then the difference from the best, 0 percent since all
  // values are equal, and the convergence parameter.
  EXPECT_EQ(file(kFile18), records([&](Sink& s) {
              write_record(s);
              write_record(s, 1, cp1251("итерация"));
              write_record(s, cp1251("ПРОМЕЖ_ФАЙЛ до ранжирования"));
              write_record(s);
              block(s, "значениe целевой функции -", " переменная -");
              write_record(s, 1, cp1251("итерация"));
              write_record(s, cp1251("степень отличия элементов промеж. массива от лучшего решения"), 0.0,
                           cp1251(" процентов"));
              write_record(s, cp1251("значение параметра области сходимости -"), conv);
            }));
  // File 19 lists the array after ranking, preceded by its size and the record of coinciding
  // solutions.
  EXPECT_EQ(file(kFile19), records([&](Sink& s) {
              write_record(s);
              write_record(s, 1, cp1251("итерация"));
              write_record(s, cp1251("ПРОМЕЖ_ФАЙЛ после ранжирования"));
              write_record(s);
              write_record(s, cp1251("В ПРОМЕЖУТОЧНОМ массиве размером"), 3, cp1251("единиц"));
              write_record(s, 2, cp1251(" совнадающих  решений (по блокам)"));
              write_record(s);
              block(s, "значениe целевой функции -", " переменная -");
            }));
  // File 20 lists the population at the end of the iteration.
  EXPECT_EQ(file(kFile20), records([&](Sink& s) {
              write_record(s);
              write_record(s, 1, cp1251("ИТЕРАЦИЯ - популяция (результаты оптимизации)"));
              block(s, " решение(особь), значениe целевой функции -", " КООРДИНАТА -");
            }));
}

// ---------------------------------------------------------------------------
// Keyboard

TEST_F(ContinuousTest, AKeyStopsTheRunAtItsPollAndTheFinalReportFollows) {
  // NVAR 3 and NPOP2 2: six polls per iteration.
  struct Case {
    long poll;
    int key;
    int completed_iterations;
  };
  // One poll per coordinate of each child: three per child, six per iteration. Poll 6 is the last
  // of iteration 1, which still stops unfinished; poll 7 is the first of iteration 2.
  const Case cases[] = {{1, 'q', 0}, {6, '1', 0}, {7, 'x', 1}, {15, 27, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.poll);
    TestProblem::reset();
    block_ = ProblemBlock{};
    block_.set_box(0.0, 1.0);
    Engine::Config config = continuous_config();
    config.settings.NPOP = 3;
    config.settings.NPOP2 = 2;
    config.settings.MAXITER = 5;
    const std::string console_out = run(config, 3, 0, 1, {{c.poll, c.key}});

    EXPECT_EQ(keys_->polls(), c.poll);
    // Two console lines per completed iteration.
    EXPECT_EQ(static_cast<int>(lines_of(console_out).size()), 2 * c.completed_iterations);
    // The child being built when the key came is dropped unevaluated.
    EXPECT_EQ(block_.NCALL_H, 3 + static_cast<int>((c.poll - 1) / 3));
    const std::string f21 = file(kFile21);
    const std::string next = "           " + std::to_string(c.completed_iterations + 1) + " " +
                             cp1251("итерация");
    // No progress record for the iteration the key interrupted.
    EXPECT_EQ(f21.find(next), std::string::npos);
    // The final report still follows the stop.
    EXPECT_NE(f21.find(cp1251(" обращений к оганичениям     -")), std::string::npos);
    EXPECT_NE(f21.find(cp1251(" оптимальные значения в РЕАЛЬНОМ диапозоне")), std::string::npos);
  }
}

TEST_F(ContinuousTest, SpaceThenEnterContinuesExactlyAsIfNothingHappened) {
  Engine::Config config = continuous_config();
  config.settings.MAXITER = 4;
  TestProblem::objective = first_coordinate;
  run(config, 2);
  const std::string plain_console = console();
  const auto plain_files = snapshot();

  // Resets the static problem state and the block so the second run starts from the same counters.
  TestProblem::reset();
  TestProblem::objective = first_coordinate;
  block_ = ProblemBlock{};
  block_.set_box(0.0, 1.0);
  // A space at polls 5 and 9 pauses; each pause consumes one scripted line, and the run then goes
  // on unchanged.
  const std::string paused_console = run(config, 2, 0, 1, {{5, ' '}, {9, ' '}}, {"", "ignored text"});
  EXPECT_EQ(keys_->lines_read(), 2);
  EXPECT_EQ(paused_console, plain_console);
  // Every output file must match byte for byte.
  EXPECT_EQ(snapshot(), plain_files);
}

TEST_F(ContinuousTest, TwoRunsInARowWriteTheSameBytes) {
  Engine::Config config = continuous_config();
  config.settings.MAXITER = 5;
  config.settings.MUTMODE = 1;
  TestProblem::objective = first_coordinate;
  const std::string first_console = run(config, 3);
  const auto first_files = snapshot();

  TestProblem::reset();
  TestProblem::objective = first_coordinate;
  block_ = ProblemBlock{};
  block_.set_box(0.0, 1.0);
  // The same settings twice in one process: nothing may carry over from the first run.
  EXPECT_EQ(run(config, 3), first_console);
  EXPECT_EQ(snapshot(), first_files);
}

}  // namespace
}  // namespace genet
