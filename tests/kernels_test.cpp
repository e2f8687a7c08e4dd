// Every build of the vector kernels this processor runs gives the bits of the
// one-variable rules, at every length (whole vectors and the tail), with the
// values that compare oddly: NaN, -0, infinities, ties with the gates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/kernels.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rule of one coordinate after another, as the breeding loop applies it.
int cross_one_by_one(const genet::Crossover& c, int v, int end, const float* u, int& zeros) {
  for (; v < end; ++v, u += 2) {
    const double draw = u[0], gate_draw = u[1];
    c.child[v] = draw < c.cross_gate ? c.best[v] : c.parent[v];
    if (gate_draw > c.mut_gate && (c.every_coordinate || c.best[v] == c.parent[v])) return v;
    if (!(c.range[v] > c.eps) && !(c.dev[v] > c.eps)) ++zeros;
  }
  return end;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values drawn from a small set, so that ties and equal coordinates are
// frequent.
double pick_value(std::mt19937& gen, std::initializer_list<double> set) {
  std::uniform_int_distribution<std::size_t> k(0, set.size() - 1);
  return set.begin()[k(gen)];
}

TEST(KernelsTest, CrossStopsAtTheFirstMutationAndCountsTheZeroArea) {
  const auto builds = genet::kernel_builds();
  ASSERT_EQ(builds.back(), &genet::kernels_base);
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> coin(0, 99);
  for (const genet::Kernels* k : builds) {
    for (int nvar : {1, 2, 3, 4, 5, 7, 8, 9, 31, 64}) {
      for (int trial = 0; trial < 200; ++trial) {
        const auto n = static_cast<std::size_t>(nvar);
        std::vector<double> best(n), parent(n), range(n), dev(n);
        std::vector<float> u(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
          best[i] = pick_value(gen, {0.0, -0.0, 1.5, kNaN});
          parent[i] = coin(gen) < 60 ? best[i] : pick_value(gen, {0.0, -0.0, 1.5, 2.0});
          range[i] = pick_value(gen, {0.0, 1e-6, 2e-6, 0.5, kNaN});
          dev[i] = pick_value(gen, {0.0, 1e-6, 2e-6, 0.5, kNaN});
          // The crossover draws around 0.5, the gate draws around 0.9 (the
          // gates themselves included).
          u[2 * i] = coin(gen) < 10 ? 0.5f : static_cast<float>(coin(gen) + 1) / 100.0f;
          u[2 * i + 1] = coin(gen) < 10 ? 0.9f : coin(gen) < 85 ? 0.5f : 0.95f;
        }
        const bool every = trial % 2 == 0;
        const int v = trial % 3 == 0 ? 0 : trial % nvar;
        const int end = trial % 5 == 0 ? (v + nvar) / 2 + (v + nvar) % 2 : nvar;
        std::vector<double> want(n, 7.0), got(n, 7.0);
        genet::Crossover c{best.data(), parent.data(), want.data(), range.data(), dev.data(),
                           static_cast<double>(0.5f), static_cast<double>(0.9f), 1e-6, every};
        int want_zeros = 3, got_zeros = 3;
        const int want_m = cross_one_by_one(c, v, end, u.data() + 2 * v, want_zeros);
        c.child = got.data();
        const int got_m = k->cross(c, v, end, u.data() + 2 * v, got_zeros);
        ASSERT_EQ(got_m, want_m) << "nvar " << nvar << " trial " << trial;
        ASSERT_EQ(got_zeros, want_zeros) << "nvar " << nvar << " trial " << trial;
        for (int i = v; i < want_m; ++i) ASSERT_TRUE(same_bits(got[i], want[i])) << i;
        for (int i = 0; i < v; ++i) ASSERT_EQ(got[i], 7.0) << "written before the start: " << i;
        for (int i = end; i < nvar; ++i) ASSERT_EQ(got[i], 7.0) << "written past the end: " << i;
      }
    }
  }
}

TEST(KernelsTest, ColumnStatisticsKeepTheOrderOfTheRows) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> real(-600.0, 600.0);
  std::uniform_int_distribution<int> coin(0, 99);
  for (const genet::Kernels* k : genet::kernel_builds()) {
    for (int nvar : {1, 3, 4, 6, 9, 17}) {
      for (int nrows : {1, 2, 10}) {
        const auto n = static_cast<std::size_t>(nvar);
        std::vector<std::vector<double>> table(static_cast<std::size_t>(nrows), std::vector<double>(n));
        std::vector<const double*> rows;
        for (auto& row : table) {
          for (std::size_t v = 0; v < n; ++v) {
            // Column 0 repeats one value; others mix in the odd values.
            const int c = coin(gen);
            row[v] = v == 0 ? -0.0
                     : c < 5 ? kNaN
                     : c < 10 ? -kInf
                     : c < 15 ? 1e30
                     : c < 20 ? -0.0
                              : real(gen);
          }
          rows.push_back(row.data());
        }
        // A threshold that some deviations reach exactly (the odd values
        // make NaN, infinite and zero deviations).
        const double eps = nrows > 1 ? std::fabs(table[1][1 % n] - table[0][1 % n]) / 2.0 : 0.0;
        std::vector<double> range(n), dev(n), newest(n, -5.0);
        k->column_ranges(rows.data(), nrows, nvar, range.data());
        const bool kept = k->mean_abs_deviation(rows.data(), nrows, nvar, eps, dev.data(), newest.data());
        bool want_kept = false;
        for (std::size_t v = 0; v < n; ++v) {
          double lo = 1e30, hi = -1e30, sum = 0.0;
          for (const auto& row : table) {
            lo = row[v] < lo ? row[v] : lo;
            hi = row[v] > hi ? row[v] : hi;
            sum += row[v];
          }
          const double mean = sum / nrows;
          double d = 0.0;
          for (const auto& row : table) d += std::fabs(row[v] - mean) / nrows;
          want_kept |= d >= eps;
          EXPECT_TRUE(same_bits(range[v], std::fabs(hi - lo))) << nvar << " x " << nrows << ", column " << v;
          EXPECT_TRUE(same_bits(dev[v], d)) << nvar << " x " << nrows << ", column " << v;
          EXPECT_TRUE(same_bits(newest[v], d >= eps ? d : -5.0)) << nvar << " x " << nrows << ", column " << v;
        }
        EXPECT_EQ(kept, want_kept) << nvar << " x " << nrows;
      }
    }
  }
}

// The history's slots as rows: the mean of the values above the threshold,
// in slot order; a column with none keeps its deviation.
TEST(KernelsTest, SmoothingAveragesTheSlotsAboveTheThreshold) {
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> coin(0, 99);
  const double eps = 1e-6;
  for (const genet::Kernels* k : genet::kernel_builds()) {
    for (int nvar : {1, 4, 5, 11}) {
      for (int slots : {0, 1, 4}) {
        const auto n = static_cast<std::size_t>(nvar);
        std::vector<double> hist(static_cast<std::size_t>(slots) * n);
        for (double& h : hist) {
          const int c = coin(gen);
          h = c < 30 ? eps : c < 40 ? 0.0 : c < 45 ? kNaN : c < 50 ? kInf : 0.1 * (c - 49) / 3.0;
        }
        std::vector<double> dev(n, -2.5);
        k->smooth_deviation(hist.data(), slots, nvar, eps, dev.data());
        for (std::size_t v = 0; v < n; ++v) {
          double sum = 0.0;
          int count = 0;
          for (int s = 0; s < slots; ++s) {
            const double h = hist[static_cast<std::size_t>(s) * n + v];
            if (h > eps) {
              sum += h;
              ++count;
            }
          }
          EXPECT_TRUE(same_bits(dev[v], count > 0 ? sum / count : -2.5)) << nvar << " x " << slots << ", column " << v;
        }
      }
    }
  }
}

// The comparisons the evaluation makes per point: equality with the point
// kept (NaN equals nothing, -0 equals +0) and the count of negative
// constraint values, with a difference or a negative value at every place.
TEST(KernelsTest, PointComparisonsSeeEveryPlace) {
  for (const genet::Kernels* k : genet::kernel_builds()) {
    for (int n : {0, 1, 3, 8, 15, 16, 17, 40}) {
      const auto size = static_cast<std::size_t>(n);
      std::vector<double> a(size), b(size);
      for (std::size_t i = 0; i < size; ++i) a[i] = b[i] = 0.25 * static_cast<double>(i) - 1.0;
      if (n > 0) b[0] = a[0] == 0.0 ? -0.0 : b[0];
      EXPECT_TRUE(k->all_equal(a.data(), b.data(), n)) << n;
      int negative = 0;
      for (const double x : a) negative += x < 0.0;
      EXPECT_EQ(k->count_negative(a.data(), n), negative) << n;
      for (std::size_t i = 0; i < size; ++i) {
        for (const double other : {kNaN, a[i] + 1.0, -kInf}) {
          std::vector<double> c = b;
          c[i] = other;
          EXPECT_FALSE(k->all_equal(a.data(), c.data(), n)) << n << " at " << i;
          EXPECT_EQ(k->count_negative(c.data(), n), negative - (a[i] < 0.0) + (other < 0.0)) << n << " at " << i;
        }
      }
    }
  }
}

}  // namespace
