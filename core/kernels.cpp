#include "core/kernels.hpp"

#include <cmath>

#include "core/settings.hpp"

namespace genet {

// On x86-64, built for AVX2 where the processor has it and for the baseline
// otherwise; every build gives the same results (element-wise IEEE
// operations, no contraction).
#if defined(__x86_64__)
#define GENET_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GENET_VECTOR_CLONES
#endif

GENET_VECTOR_CLONES
void column_extremes(const double* const* rows, int nrows, int nvar, double* __restrict lo,
                     double* __restrict hi) {
  for (int v = 0; v < nvar; ++v) {
    lo[v] = 1e30;
    hi[v] = -1e30;
  }
  for (int k = 0; k < nrows; ++k) {
    const double* __restrict row = rows[k];
    for (int v = 0; v < nvar; ++v) {
      lo[v] = row[v] < lo[v] ? row[v] : lo[v];
      hi[v] = row[v] > hi[v] ? row[v] : hi[v];
    }
  }
}

GENET_VECTOR_CLONES
void mean_abs_deviation(const double* const* rows, int nrows, int nvar, double* __restrict dev) {
  double mean[kMaxVar];
  for (int v = 0; v < nvar; ++v) mean[v] = 0.0;
  for (int k = 0; k < nrows; ++k) {
    const double* __restrict row = rows[k];
    for (int v = 0; v < nvar; ++v) mean[v] += row[v];
  }
  const double n = nrows;
  for (int v = 0; v < nvar; ++v) {
    mean[v] = mean[v] / n;
    dev[v] = 0.0;
  }
  for (int k = 0; k < nrows; ++k) {
    const double* __restrict row = rows[k];
    for (int v = 0; v < nvar; ++v) dev[v] += std::fabs(row[v] - mean[v]) / n;
  }
}

}  // namespace genet
