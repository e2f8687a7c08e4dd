// Search::best_point(): the x of result() at every moment of a search.
#include <gtest/gtest.h>

#include <span>

#include "genet/genet.hpp"

namespace {

TEST(LibraryBestPoint, IsTheResultsPointAfterEveryBatch) {
  genet::Problem p;
  p.lower = {-3, -3, -3};
  p.upper = {3, 3, 3};
  p.integer = {false, false, true};
  p.constraint_count = 1;
  genet::Options o;
  o.NPOP = 20;
  o.MAXITER = 30;
  genet::Search search(p, o);
  EXPECT_TRUE(search.best_point().empty());
  std::vector<double> f, g;
  for (std::span<const double> points = search.ask(); !points.empty(); points = search.ask()) {
    const int b = search.batch_size();
    f.assign(static_cast<std::size_t>(b), 0.0);
    g.assign(static_cast<std::size_t>(b), 0.0);
    for (std::size_t i = 0; i < f.size(); ++i) {
      const double* x = points.data() + 3 * i;
      f[i] = (x[0] - 1) * (x[0] - 1) + x[1] * x[1] + x[2] * x[2];
      g[i] = 4 - x[0] * x[0] - x[1] * x[1];
    }
    search.tell(f, g);
    EXPECT_EQ(search.best_point(), search.result().x);
  }
  EXPECT_EQ(search.best_point().size(), 3u);
}

}  // namespace
