// The bilingual edition: settings adapted to the problem size, one problem
// call per point with violation statistics, the fixed start point, the
// English records (with the one Cyrillic byte), the labelled key records and
// the last problem call after the final report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "console/engine.hpp"
#include "engine_test_support.hpp"
#include "problems/ackley/askley.hpp"

namespace genet {
namespace {

using namespace testing_support;

// Adds nothing to EngineTest: the TEST_F cases below get its members, such as block_, XREL_ and
// GCON_, under a suite name of their own.
class BilingualTest : public EngineTest {};

// The fixed-layout constraint record: j in 4 columns, the count in 9.
std::string constraint_line(int j, int count) {
  // The numbers take 4 + 3 + 9 = 16 characters for counts of up to nine digits, well inside 40,
  // and snprintf truncates rather than overruns if they were wider; j = 1 and count 0 give "   1 -
  // 0".
  char numbers[40];
  std::snprintf(numbers, sizeof numbers, "%4d - %9d", j, count);
  // 14 bytes of prefix, 16 of numbers and 12 of " violations\n" make the 42 bytes checked in the
  // statistics test.
  return " constraint \xB9 " + std::string(numbers) + " violations\n";
}

// Each size on either side of a threshold (5/6, 9/10, 29/30, 99/100, 199/200, 349/350) is a case,
// so moving a boundary by one fails a case; NVAR 1 and 500 cover the ends.
TEST(AckleySettings, SixSettingsFollowTheNumberOfVariables) {
  struct Case {
    int NVAR, NPOP, GATE_ITER;
    double MUT_GATE, MUT_GATE2, EPS0, EPS1;
  };
  // Exact doubles compared with EXPECT_EQ, so each must equal the stored setting bit for bit, not
  // merely round to the value its name suggests.
  const double g07 = 0.699999988079071, g087 = 0.8700000047683716, g09 = 0.8999999761581421,
               g097 = 0.9700000286102295, g0987 = 0.9869999885559082;
  const double e9 = 9.999999717180685e-10, e8 = 9.99999993922529e-09, e7 = 1.0000000116860974e-07,
               e6 = 9.999999974752427e-07, e4 = 9.999999747378752e-05;
  const Case cases[] = {
      {1, 100, 1000, g07, g087, e9, e7},       {5, 100, 1000, g07, g087, e9, e7},
      {6, 100, 3000, g087, g097, e9, e7},      {7, 100, 3000, g087, g097, e9, e7},
      {9, 100, 3000, g087, g097, e9, e7},      {10, 100, 1000, g07, g087, e8, e6},
      {29, 100, 1000, g07, g087, e8, e6},      {30, 200, 2000, g087, g097, e6, e4},
      {99, 200, 2000, g087, g097, e6, e4},     {100, 1000, 1000, g087, g0987, e6, e4},
      {199, 1000, 1000, g087, g0987, e6, e4},  {200, 500, 1000, g087, g0987, e6, e4},
      {349, 500, 1000, g087, g0987, e6, e4},   {350, 500, 1000, g09, g0987, e6, e4},
      {500, 500, 1000, g09, g0987, e6, e4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.NVAR);
    // A fresh copy of the defaults for every case, so a change made for one size cannot leak into
    // the next; settings_for_size edits it in place.
    BilingualSettings s = ackley::settings();
    ackley::settings_for_size(c.NVAR, s);
    EXPECT_EQ(s.NPOP, c.NPOP);
    EXPECT_EQ(s.GATE_ITER, c.GATE_ITER);
    EXPECT_EQ(s.MUT_GATE, c.MUT_GATE);
    EXPECT_EQ(s.MUT_GATE2, c.MUT_GATE2);
    EXPECT_EQ(s.EPS0, c.EPS0);
    EXPECT_EQ(s.EPS1, c.EPS1);
    // The others keep their compiled-in values.
    EXPECT_EQ(s.NPOP2, 10);
    EXPECT_EQ(s.MAXITER, 100);
    EXPECT_EQ(s.CROSS_GATE, g07);
    EXPECT_EQ(s.PSTEP0, g09);
    EXPECT_EQ(s.GATE_P, 0.30000001192092896);
    EXPECT_EQ(s.KPRN_START, -100000);
    EXPECT_EQ(s.XSTART[19], 1.0);
    EXPECT_EQ(s.XSTART[20], 0.0);
  }
}

// ---------------------------------------------------------------------------
// ProblemRoutines calls and violation statistics

TEST_F(BilingualTest, OneCallPerPointViolationCountsAndTheFinalReport) {
  // FINAL_X 1 adds one problem call at the point XREL after the final report; 0 leaves it out, and
  // in neither case may the reported counters include that call.
  struct Case {
    int FINAL_X;
  };
  // The first violated constraint: 2 above 8 (above 9 constraint 3 is
  // violated too, but is not the first), 3 in [4, 5), 4 below 1;
  // constraint 1 is never violated.
  auto first_violated = [](double x) { return x > 8.0 ? 2 : (x >= 4.0 && x < 5.0) ? 3 : x < 1.0 ? 4 : 0; };
  for (const Case c : {Case{1}, Case{0}}) {
    SCOPED_TRACE(c.FINAL_X);
    TestProblem::reset();
    TestProblem::objective = [](const double* x, int) { return std::fabs(x[0] - 6.5); };
    // Negative means violated: g[0] never, g[1] above 8, g[2] in [4, 5) and above 9, g[3] below 1,
    // matching first_violated.
    TestProblem::constraints = [](const double* x, double* g, int, int) {
      g[0] = 1.0;
      g[1] = 8.0 - x[0];
      g[2] = (x[0] >= 4.0 && x[0] < 5.0) || x[0] > 9.0 ? -1.0 : 1.0;
      g[3] = x[0] - 1.0;
    };
    // A fresh problem block per case, so the counters of the first run do not add into the second.
    block_ = ProblemBlock{};
    block_.set_box(0.0, 10.0);
    block_.FINAL_X = c.FINAL_X;
    Engine::Config config = bilingual_config();
    config.settings.NPOP = 5;
    config.settings.NPOP2 = 4;
    config.settings.MAXITER = 3;
    config.settings.MUTMODE = 1;
    config.settings.MUT_GATE = 0.5f;
    config.settings.FL_ITER = 1;
    Engine& engine = make_engine(config);
    // One variable and four constraints; 1.0 is the percentage limit of the difference measure.
    engine.run(1, 4, 1, 1.0, XREL_, GCON_);

    // Replays the initial phase: each attempt takes one uniform number, x = 10u in the box [0,
    // 10], and counts as accepted only when no constraint is violated; if one of the first six
    // draws lands above 8, five acceptances take six attempts.
    RefUnirand u;
    int attempts = 0;
    for (int accepted = 0; accepted < 5; ++attempts)
      if (first_violated(10.0 * static_cast<double>(u.next())) == 0) ++accepted;
    // Each of the 3 iterations evaluates NPOP2 = 4 children, every one counted whether feasible or
    // not, so the reported calls are attempts + 12.
    const int reported_calls = attempts + 4 * 3;
    const int total_calls = reported_calls + (c.FINAL_X == 1 ? 1 : 0);
    ASSERT_EQ(static_cast<int>(TestProblem::h_calls.size()), total_calls);
    EXPECT_EQ(block_.NCALL_H, total_calls);
    // This edition gets the objective from the same call as the constraints, so the separate
    // objective adapter is never used.
    EXPECT_TRUE(TestProblem::k_calls.empty()) << "the objective comes with the constraints";
    if (c.FINAL_X == 1) {
      EXPECT_EQ(TestProblem::h_calls.back(), std::vector<double>(XREL_, XREL_ + 1));
    }
    // Only the reported calls are scanned, since the FINAL_X call comes after the report; each
    // violating point counts once, under its first violated constraint.
    int bad = 0, first[4] = {0, 0, 0, 0};
    for (int k = 0; k < reported_calls; ++k) {
      const int j = first_violated(TestProblem::h_calls[k][0]);
      if (j > 0) {
        ++bad;
        ++first[j - 1];
      }
    }
    // Without a violation of constraints 2 to 4 every expected count would be zero and the
    // statistics would go unchecked.
    ASSERT_GT(first[1] + first[2] + first[3], 0) << "the fixture needs violations";
    EXPECT_EQ(block_.NCALL_BAD, bad);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(block_.VIOL_FIRST[j], first[j]) << "constraint " << j + 1;

    // Row 1 of INTER is the best after the last iteration: the coordinate at index 0 and the value
    // at index 1 for one variable.
    const double* best = engine.INTER()[0];
    std::string constraints;
    for (int j = 0; j < 4; ++j) constraints += constraint_line(j + 1, first[j]);
    EXPECT_EQ(constraint_line(1, 0), " constraint \xB9    1 -         0 violations\n");
    EXPECT_EQ(constraint_line(1, 0).size(), 42u);
    // The tail of the result file: two empty records, the best value, its coordinate in real and
    // in relative units, the call count and the violations, then the fixed-layout constraint lines
    // and a closing empty record " \n".
    const std::string report = records([&](Sink& s) {
      write_record(s);
      write_record(s);
      write_record(s, "value of the goal function is -", best[1]);
      write_record(s, "optimal values are within the REAL range");
      write_record(s, 1, " COORDINATE is -", best[0]);
      write_record(s);
      write_record(s, "optimal values are within the RELATIVE range ");
      // Relative unit = (x - lower) / (upper - lower) with the box [0, 10]; x = 6.5 would give
      // 0.65.
      write_record(s, 1, " COORDINATE is -", (best[0] - 0.0) / (10.0 - 0.0));
      write_record(s);
      // The trailing space in this text belongs to the result-file record; file 20 writes the same
      // text without it.
      write_record(s, "goal function calls: ", reported_calls);
      write_record(s);
      write_record(s, "number of constraints activations ", bad);
    }) + constraints + " \n";
    const std::string f21 = file(kResult);
    ASSERT_GE(f21.size(), report.size());
    EXPECT_EQ(f21.substr(f21.size() - report.size()), report);
    // File 20 ends with the same counters, its first text without the blank.
    const std::string counters20 = records([&](Sink& s) {
      write_record(s, "goal function calls:", reported_calls);
      write_record(s);
      write_record(s, "number of constraints activations ", bad);
    }) + constraints + " \n";
    const std::string f20 = file(kFile20);
    ASSERT_GE(f20.size(), counters20.size());
    EXPECT_EQ(f20.substr(f20.size() - counters20.size()), counters20);
    // The three bytes before the counters must not be "\n \n", the end of an empty record, so file
    // 20 has no blank record there.
    EXPECT_NE(f20.substr(f20.size() - counters20.size() - 3, 3), "\n \n")
        << "no empty record before the counters of file 20";
  }
}

TEST_F(BilingualTest, StartPointReplacesTheFirstCandidateAfterItsDrawsAreMade) {
  // Integer variables in [-3, 3]: the candidates after the first come from mixed_draw with the
  // integer flag set.
  block_.set_box(-3.0, 3.0);
  block_.set_all_integer(1);
  Engine::Config config = bilingual_config();
  config.settings.FL_START = 1;
  config.settings.XSTART[0] = 1.0;
  config.settings.XSTART[1] = 2.0;
  config.settings.XSTART[2] = -1.0;
  config.settings.NPOP = 3;
  // MAXITER 0: no iteration runs, so the calls are the three initial candidates and the last call.
  config.settings.MAXITER = 0;
  run(config, 3);

  ASSERT_EQ(TestProblem::h_calls.size(), 4u);  // three candidates, then the last call
  EXPECT_EQ(TestProblem::h_calls[0], (std::vector<double>{1.0, 2.0, -1.0}));
  RefUnirand u;
  // The first candidate's three numbers are drawn though the start point replaces it, so the
  // second candidate begins with the fourth number.
  u.skip(3);  // drawn for the first attempt all the same
  for (int k = 1; k < 3; ++k)
    for (int v = 0; v < 3; ++v)
      EXPECT_EQ(TestProblem::h_calls[k][v], mixed_draw(u.next(), -3.0, 3.0, true)) << k << " " << v;
  // Equal values keep the drawing order: the start point is row 1.
  EXPECT_EQ(std::vector<double>(XREL_, XREL_ + 3), (std::vector<double>{1.0, 2.0, -1.0}));
  // The start point is still row 1 after ranking, so the last call evaluates it again.
  EXPECT_EQ(TestProblem::h_calls[3], (std::vector<double>{1.0, 2.0, -1.0}));
}

// ---------------------------------------------------------------------------
// English records

// Report file 17 and the console of an incomplete initial population: the
// English texts, the Cyrillic byte in the group record, and only the drawn
// rows ranked and listed.
TEST_F(BilingualTest, InitialPhaseRecordsInEnglishOverTheDrawnRowsOnly) {
  // A smaller value for a larger x1, and feasibility only for x1 <= 5, so ranking reorders the
  // drawn rows.
  TestProblem::objective = [](const double* x, int) { return 10.0 - x[0]; };
  TestProblem::constraints = [](const double* x, double* g, int, int) { g[0] = 5.0 - x[0]; };
  block_.set_box(0.0, 10.0);
  block_.INTVAR[0] = 1;
  Engine::Config config = bilingual_config();
  config.settings.NPOP = 6;
  config.settings.NPOP2 = 2;
  // Eight attempts are too few for six feasible rows; the asserts below require the count to lie
  // strictly between NPOP2 and NPOP.
  config.settings.MAX_TRIES = 8;
  config.settings.GROUP_SIZE = 2;
  config.settings.MAXITER = 0;
  const std::string console_out = run(config, 2, 1);

  struct Row {
    double x1, x2, F;
  };
  // Replay: each attempt takes x1 as an integer draw and then x2 = 10u, the draws of rejected
  // attempts staying consumed; a group is complete after every second accepted row.
  RefUnirand u;
  std::vector<Row> pop;
  std::vector<int> groups_after;  // attempts after which a group is complete
  for (int attempt = 1; attempt <= 8 && pop.size() < 6; ++attempt) {
    const double x1 = mixed_draw(u.next(), 0.0, 10.0, true);
    const double x2 = 10.0 * static_cast<double>(u.next());
    if (x1 <= 5.0) {
      pop.push_back({x1, x2, 10.0 - x1});
      if (pop.size() % 2 == 0) groups_after.push_back(attempt);
    }
  }
  const int ngen = static_cast<int>(pop.size());
  // More rows than NPOP2 makes the engine rank the drawn rows; fewer than NPOP makes the shortfall
  // records appear.
  ASSERT_GT(ngen, 2);
  ASSERT_LT(ngen, 6);
  std::vector<Row> ranked = pop;
  // stable_sort because equal values keep their drawing order; with an integer x1 ties are likely.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Row& a, const Row& b) { return a.F < b.F; });
  ASSERT_NE(ranked[0].F, pop[0].F) << "ranking must change the order";

  auto groups = [&](Sink& s) {
    for (std::size_t g = 0; g < groups_after.size(); ++g)
      write_record(s, static_cast<int>(g + 1), " \xE0 group of  (", 2, ") individuals is formed");
  };
  auto shortfall = [&](Sink& s) {
    write_record(s, "A generation cannot be created ");
    write_record(s, "Only ", ngen, " individuals have been generated");
  };
  // The console gets one group record per completed group, the two shortfall records, then the
  // pause text.
  EXPECT_EQ(console_out, records([&](Sink& s) {
              groups(s);
              shortfall(s);
            }) + "STOP-pausa\n");
  // The group number and the group size each fill 12 columns, with the byte after the number kept
  // as written.
  const std::string group_line = "           1  \xE0 group of  (           2 ) individuals is formed\n";
  EXPECT_TRUE(starts_with(console_out, group_line));

  // Ranges cover only the drawn rows; 1e30 and -1e30 are the start values an empty population
  // would keep.
  double lo1 = 1e30, hi1 = -1e30, lo2 = 1e30, hi2 = -1e30;
  for (const Row& r : pop) {
    lo1 = std::min(lo1, r.x1);
    hi1 = std::max(hi1, r.x1);
    lo2 = std::min(lo2, r.x2);
    hi2 = std::max(hi2, r.x2);
  }
  EXPECT_EQ(file(kSelection), records([&](Sink& s) {
              write_record(s, "Statistical analysis of the initial population");
              groups(s);
              shortfall(s);
              write_record(s, "variable ranges for the initial population ");
              write_record(s, 1, " MIN  - ", lo1, " MAX - ", hi1);
              write_record(s, 1, " min_ - ", 0.0, " max_ - ", 10.0);
              write_record(s, 2, " MIN  - ", lo2, " MAX - ", hi2);
              write_record(s, 2, " min_ - ", 0.0, " max_ - ", 10.0);
              write_record(s);
              write_record(s, "THE POLULATION IS BOOMING");
              // The list holds the ranked rows, ngen of them, not NPOP.
              for (int k = 0; k < ngen; ++k) {
                write_record(s, k + 1, " value of the goal function is -", ranked[k].F);
                write_record(s, "values of the search vector coordinates");
                write_record(s, 1, " variable is -", ranked[k].x1);
                write_record(s, 2, " variable is -", ranked[k].x2);
              }
            }));
}

TEST_F(BilingualTest, ProgressRecordsInEnglishOnFileAndConsole) {
  Engine::Config config = bilingual_config();
  config.settings.NPOP = 2;
  config.settings.NPOP2 = 1;
  config.settings.MAXITER = 2;
  // The problem returns 1.5 everywhere, and one working row has no spread, so the convergence
  // parameter prints as zero.
  const std::string console_out = run(config, 1);
  std::string expected_file, expected_console;
  for (int i = 1; i <= 2; ++i) {
    const std::string number = "           " + std::to_string(i);
    // 57 characters leave no room for the value's 24: it goes on a new line.
    expected_file += number + "  iteration  value of the goal function_ is -\n"
                     "   1.50000000000000     \n"
                     " value of the convergence domain parameter is -  0.000000000000000E+000\n";
    // The console keeps the value on the same line and drops the " -", giving an 80-character
    // first line.
    expected_console += number + "  iteration  value of the goal function_ is    1.50000000000000     \n"
                        " value of the convergence domain parameter is -  0.000000000000000E+000\n";
  }
  EXPECT_EQ(console_out, expected_console);
  EXPECT_TRUE(starts_with(file(kResult), expected_file)) << file(kResult);
  EXPECT_EQ(lines_of(expected_console)[0].size(), 80u);
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(BilingualTest, KeyRecordsCarryALabelAndNineMultipliesByOneTenth) {
  Engine::Config config = bilingual_config();
  config.settings.MAXITER = 1;
  // Key '9' comes at the first poll and '8' at the second.
  Engine& engine = make_engine(config, {{1, '9'}, {2, '8'}});
  engine.run(2, 0, 1, 1.0, XREL_, GCON_);
  // Each record shows the scale after its key: '9' takes it to 1.0 and '8' back to 10.
  EXPECT_TRUE(starts_with(console(), " To Division By 10    1.00000000000000     \n"
                                     " Multiplyings on 10    10.0000000000000     \n"))
      << console();
  EXPECT_EQ(engine.MUT_SCALE(), 10.0);

  // 3 x 0.1 and 3 / 10 are different doubles: the editions keep apart.
  for (const Edition edition : {Edition::Bilingual, Edition::Mixed}) {
    Engine::Config c = edition == Edition::Bilingual ? bilingual_config() : mixed_config(Revision::G1_1_2);
    c.settings.MUT_SCALE = 3.0;
    c.settings.MAXITER = 1;
    Engine& e = make_engine(c, {{1, '9'}});
    e.run(2, 0, 1, 1.0, XREL_, GCON_);
    // Bilingual multiplies by 0.1, mixed divides by 10: for 3.0 these round to different doubles,
    // 0.30000000000000004 and 0.3.
    EXPECT_EQ(e.MUT_SCALE(), edition == Edition::Bilingual ? 3.0 * 0.1 : 3.0 / 10.0);
  }
  // Checks the premise: were the two expressions equal, the loop could not tell the editions
  // apart.
  EXPECT_NE(3.0 * 0.1, 3.0 / 10.0);
}

}  // namespace
}  // namespace genet
