// Helpers of the library's tests.
#pragma once

#include <span>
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

}  // namespace genet::testing_support
