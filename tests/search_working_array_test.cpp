// The working array kept without passes over its rows: the row index
// against a plain list of rows, and the search's ranking, duplicate test
// and insertion against the bubble sort and the row-by-row scan they stand
// for, with many equal values, NaN values, and copies everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/keys.hpp"
#include "core/row_index.hpp"
#include "core/search.hpp"

namespace genet {
namespace {

using Row = std::vector<double>;

// The first n coordinates equal by ==.
bool equal_by_value(const double* a, const double* b, std::size_t n) {
  for (std::size_t v = 0; v < n; ++v)
    if (!(a[v] == b[v])) return false;
  return true;
}

// A small generator of its own, so that the sequence of operations is fixed.
struct Draw {
  std::uint64_t s = 0x9E3779B97F4A7C15ULL;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

TEST(RowIndex, AnswersAsAScanOfTheRowsItHolds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Few values: rows repeat, and +0/-0 and NaN meet often.
  const double alphabet[] = {0.0, -0.0, 1.0, -1.0, inf, nan, 2.5};
  struct Case {
    int rows, nvar;
  };
  for (const Case c : {Case{1, 1}, Case{3, 2}, Case{40, 2}, Case{40, 5}, Case{200, 9}}) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + ", nvar " + std::to_string(c.nvar));
    core::RowIndex index;
    index.reset(c.rows, c.nvar);
    std::vector<Row> held;
    Draw d;
    auto random_row = [&] {
      Row r(static_cast<std::size_t>(c.nvar));
      // NaN rarely: a row with a NaN coordinate is never found.
      for (double& x : r) x = alphabet[d.below(d.below(8) == 0 ? 7 : 6)];
      return r;
    };
    for (int op = 0; op < 4000; ++op) {
      if (d.below(2) == 0 && static_cast<int>(held.size()) < c.rows) {
        held.push_back(random_row());
        index.add(held.back().data());
      } else if (!held.empty()) {
        const auto k = static_cast<std::size_t>(d.below(static_cast<int>(held.size())));
        index.remove(held[k].data());
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
      }
      for (int q = 0; q < 3; ++q) {
        const Row p = q == 0 && !held.empty() ? held[static_cast<std::size_t>(d.below(static_cast<int>(held.size())))]
                                              : random_row();
        bool expected = false;
        for (const Row& h : held) expected |= equal_by_value(h.data(), p.data(), h.size());
        ASSERT_EQ(index.contains(p.data()), expected) << "operation " << op;
      }
    }
    // Emptied, nothing is found; refilled, the rows are found again.
    index.clear();
    for (const Row& h : held) EXPECT_FALSE(index.contains(h.data()));
    for (const Row& h : held) index.add(h.data());
    for (const Row& h : held) {
      bool numbers = true;
      for (const double x : h) numbers &= !std::isnan(x);
      EXPECT_EQ(index.contains(h.data()), numbers);
    }
  }
}

// ---------------------------------------------------------------- the search

constexpr int kNVAR = 3;

std::vector<Row> rows_of(const core::RowTable& t, int n) {
  std::vector<Row> rows;
  for (int k = 0; k < n; ++k) rows.emplace_back(t[k], t[k] + kNVAR + 1);
  return rows;
}

// Row by row, bit for bit (the value of a row is NaN at times).
::testing::AssertionResult same_rows(const std::vector<Row>& a, const std::vector<Row>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " rows against " << b.size();
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(double)) != 0)
      return ::testing::AssertionFailure() << "row " << k << " differs";
  return ::testing::AssertionSuccess();
}

double value(const Row& r) { return r[kNVAR]; }

// The ranking the search stands for: neighbours of strictly greater value
// exchanged, pass after pass.
void bubble_sort(std::vector<Row>& rows) {
  const std::size_t n = rows.size();
  for (std::size_t p = 1; p < n; ++p)
    for (std::size_t t = 0; t + p < n; ++t)
      if (value(rows[t]) > value(rows[t + 1])) std::swap(rows[t], rows[t + 1]);
}

bool in_order(const std::vector<Row>& rows) {
  for (std::size_t t = 0; t + 1 < rows.size(); ++t)
    if (value(rows[t]) > value(rows[t + 1])) return false;
  return true;
}

// The ranked array checked against the bubble sort of the selected one.
struct RankingWatch final : core::SearchObserver {
  std::vector<Row> selected;
  int ranked = 0;
  void intermediate_selected(const core::Search& s) override { selected = rows_of(s.INTER(), s.NPOP()); }
  void intermediate_ranked(const core::Search& s) override {
    bubble_sort(selected);
    EXPECT_TRUE(same_rows(rows_of(s.INTER(), s.NPOP()), selected)) << "iteration " << s.ITER();
    ++ranked;
  }
};

// Grid coordinates on a coarse grid: children often repeat a row.
core::SearchSetup grid_setup(int NPOP, int NPOP2) {
  core::SearchSetup setup;
  setup.rules.coordinates = core::Coordinates::Grid;
  core::Settings& s = setup.settings;
  s.NPOP = NPOP;
  s.NPOP2 = NPOP2;
  s.MAXITER = 1000;
  s.MAX_TRIES = 100000;
  s.MUTMODE = 1;
  s.CROSS_GATE = 0.5;
  s.MUT_GATE = 0.6;
  s.PSTEP0 = 0.7;
  s.PSTEP1 = 0.5;
  s.EPS0 = 1e-9;
  s.EPS1 = 1e-7;
  s.NGRID = 6;
  setup.NVAR = kNVAR;
  setup.lower.assign(kNVAR, -1.0);
  setup.upper.assign(kNVAR, 1.0);
  setup.integer.assign(kNVAR, 0);
  return setup;
}

// Grid indices in, few distinct values out; NaN where the third index is 1
// when asked for; infeasible where it is -3.
std::vector<core::Search::Outcome> evaluate(std::span<double* const> batch, bool nan_values) {
  std::vector<core::Search::Outcome> out;
  for (const double* x : batch) {
    core::Search::Outcome o;
    o.feasible = x[2] != -3.0;
    o.F = nan_values && x[2] == 1.0 ? std::nan("") : std::fabs(x[0]) + std::fabs(x[1]);
    out.push_back(o);
  }
  return out;
}

TEST(SearchWorkingArray, RankingDuplicatesAndInsertionAsTheBubbleSortAndTheScan) {
  struct Case {
    const char* name;
    int NPOP, NPOP2;
    bool nan_values;
  };
  const Case cases[] = {
      {"few rows, scanned", 20, 10, false},
      {"few rows, scanned, NaN values", 20, 16, true},
      {"indexed rows", 60, 17, false},
      {"many rows, merged runs", 150, 90, false},
      {"many rows, NaN values", 150, 90, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedKeys keys({});
    RankingWatch watch;
    core::Search search(grid_setup(c.NPOP, c.NPOP2), keys, &watch);
    int duplicates = 0, nan_above = 0, accepted = 0;
    for (int batches = 0; batches < 60 && !search.done(); ++batches) {
      const std::span<double* const> batch = search.ask();
      const std::vector<core::Search::Outcome> outcomes = evaluate(batch, c.nan_values);
      if (search.phase() != core::Search::Phase::Breeding) {
        search.tell(outcomes);
        continue;
      }
      // The working array as the scan and the bubble sort place the children.
      std::vector<Row> model = rows_of(search.INTER(), search.NPOP());
      bool ordered = in_order(model);
      for (std::size_t j = 0; j < outcomes.size(); ++j) {
        if (!outcomes[j].feasible) continue;
        Row child(batch[j], batch[j] + kNVAR);
        child.push_back(outcomes[j].F);
        bool copy = false;
        for (const Row& r : model) copy |= equal_by_value(child.data(), r.data(), kNVAR);
        if (copy) {
          ++duplicates;
          continue;
        }
        ++accepted;
        for (std::size_t k = 0; k + 1 < model.size(); ++k) nan_above += std::isnan(value(model[k])) ? 1 : 0;
        model.back() = child;
        if (!ordered) {
          bubble_sort(model);
          ordered = in_order(model);
          continue;
        }
        for (std::size_t q = model.size() - 1; q > 0 && value(model[q - 1]) > value(model[q]); --q)
          std::swap(model[q - 1], model[q]);
      }
      search.tell(outcomes);
      ASSERT_TRUE(same_rows(rows_of(search.INTER(), search.NPOP()), model)) << "iteration " << search.last_iteration();
    }
    // The fixture reaches what it is meant to.
    EXPECT_GT(watch.ranked, 20);
    EXPECT_GT(duplicates, 0);
    EXPECT_GT(accepted, 0);
    if (c.nan_values) {
      EXPECT_GT(nan_above, 0);
    }
  }
}

// Which children a search takes in.
struct Takes final : core::SearchObserver {
  std::vector<bool> accepted;
  void point_told(const core::Search&, bool a) override { accepted.push_back(a); }
};

// The index is derived from the working array, not saved with it: a search
// loaded with a batch out tells it exactly as the one saved, copies refused.
TEST(SearchWorkingArray, ALoadedSearchRefusesTheCopiesOfItsRows) {
  const core::SearchSetup setup = grid_setup(60, 40);
  ScriptedKeys keys_a({}), keys_b({});
  Takes takes_a, takes_b;
  core::Search a(setup, keys_a, &takes_a);
  for (int k = 0; k < 3; ++k) a.tell(evaluate(a.ask(), false));
  const std::span<double* const> batch = a.ask();
  core::StateWriter saved;
  a.save_state(saved);
  core::Search b(setup, keys_b, &takes_b);
  core::StateReader reader(saved.bytes());
  b.load_state(reader);
  const std::vector<core::Search::Outcome> outcomes = evaluate(batch, false);
  takes_a.accepted.clear();
  a.tell(outcomes);
  b.tell(outcomes);
  EXPECT_EQ(takes_b.accepted, takes_a.accepted);
  EXPECT_NE(std::count(takes_a.accepted.begin(), takes_a.accepted.end(), false), 0) << "the batch holds no copy";
  core::StateWriter sa, sb;
  a.save_state(sa);
  b.save_state(sb);
  EXPECT_TRUE(sa.bytes() == sb.bytes()) << "the states after the batch differ";
}

}  // namespace
}  // namespace genet
