// Helpers of the library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <sstream>
#include <vector>

#include "genet/genet.hpp"

namespace genet::testing_support {

// Asks for a batch, evaluates it in order with the problem's `evaluate`, and
// tells it; returns the batch's size, 0 once the search has ended.
inline int step(Search& s, const Problem& p) {
  const auto points = s.ask();
  if (points.empty()) return 0;
  const int n = s.dimension(), m = s.constraint_count(), b = s.batch_size();
  std::vector<double> f(static_cast<std::size_t>(b)), g(static_cast<std::size_t>(b * m));
  for (int k = 0; k < b; ++k)
    f[static_cast<std::size_t>(k)] =
        p.evaluate(points.subspan(static_cast<std::size_t>(k * n), static_cast<std::size_t>(n)),
                   std::span(g).subspan(static_cast<std::size_t>(k * m), static_cast<std::size_t>(m)));
  s.tell(f, g);
  return b;
}

// Whether two arrays hold the same doubles bit for bit.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Two runs that must be one: the same point, value, counters, status and
// histories, bit for bit.
inline void expect_same_run(const Result& a, const Result& b) {
  EXPECT_TRUE(same_bits(a.x, b.x));
  EXPECT_TRUE(same_bits({a.fun}, {b.fun}));
  EXPECT_TRUE(same_bits(a.constraints, b.constraints));
  EXPECT_EQ(a.evaluations, b.evaluations);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.restarts, b.restarts);
  EXPECT_EQ(a.status, b.status);
  EXPECT_TRUE(same_bits(a.best_history, b.best_history));
  EXPECT_TRUE(same_bits(a.conv_history, b.conv_history));
  EXPECT_TRUE(same_bits(a.fmean_history, b.fmean_history));
}

// A search stopped after `batches` batches (with one more handed out but not
// told when `batch_out`), saved, loaded and run to its end: its result.
inline Result resumed_result(const Problem& p, const Options& o, int batches, bool batch_out) {
  Search first(p, o);
  for (int k = 0; k < batches; ++k) step(first, p);
  if (batch_out) first.ask();
  std::stringstream saved;
  first.save(saved);
  Search resumed = Search::load(saved, p);
  while (step(resumed, p) > 0) {
  }
  return resumed.result();
}

}  // namespace genet::testing_support
