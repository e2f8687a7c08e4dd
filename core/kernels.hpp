// The per-coordinate arithmetic of the engine, written over many variables at
// once so that one instruction works on several of them: the crossover of a
// child up to its next mutation, and the column statistics of a table of
// rows. Each variable's value is computed with exactly the operations, in
// exactly the order, of the one-variable rules in core/search.*.
//
// Built for the processor's baseline (SSE2 on x86-64, the compiler's portable
// vectors elsewhere) and, on x86-64, for AVX2, from one source
// (core/kernels.inl). Every build gives the same bits.
#pragma once

#include <span>

namespace genet {

// One child's crossover: coordinate v takes best[v] when its crossover draw
// is below cross_gate, else parent[v]; it mutates when its gate draw is above
// mut_gate and (unless every_coordinate) parent[v] == best[v]. Its step needs
// two QND draws when it lies in the zero area: neither range[v] nor dev[v]
// above eps.
struct Crossover {
  const double* best;
  const double* parent;
  double* child;
  const double* range;
  const double* dev;
  double cross_gate;
  double mut_gate;
  double eps;
  bool every_coordinate;  // MUTMODE 1 (else 2)
};

struct Kernels {
  // Crosses coordinates v, v + 1, ... below `end` into c.child, with the
  // draws u[0], u[1] (crossover, gate) of coordinate v, u[2], u[3] of v + 1
  // and so on, up to the first coordinate that mutates. Returns that
  // coordinate (its child value is not final and its draws are not taken),
  // or `end`; adds to `zeros` the zero-area coordinates crossed before it.
  int (*cross)(const Crossover& c, int v, int end, const float* u, int& zeros);

  // range[v] = |hi - lo|, lo and hi the smallest and largest of rows[k][v]
  // over k, starting from 1e30 and -1e30 and replaced only by strictly
  // smaller / larger values.
  void (*column_ranges)(const double* const* rows, int nrows, int nvar, double* range);

  // dev[v] = sum over k of |rows[k][v] - mean[v]| / nrows, with
  // mean[v] = (rows[0][v] + ... + rows[nrows-1][v]) / nrows; sums in row
  // order. Where dev[v] >= eps it is also written to newest[v]; returns
  // whether any was.
  bool (*mean_abs_deviation)(const double* const* rows, int nrows, int nvar, double eps, double* dev,
                             double* newest);

  // The mean of the values above eps among hist[s * nvar + v], s = 0 ..
  // slots - 1, summed in slot order, into dev[v]; dev[v] stays where none
  // is.
  void (*smooth_deviation)(const double* hist, int slots, int nvar, double eps, double* dev);

  // Whether a[i] == b[i] for every i < n (NaN equals nothing).
  bool (*all_equal)(const double* a, const double* b, int n);

  // How many of values[0 .. n-1] are below 0.
  int (*count_negative)(const double* values, int n);
};

extern const Kernels kernels_base;
#if defined(__x86_64__)
extern const Kernels kernels_avx2;
#endif

// The builds this processor can run, the fastest first; the last is the
// baseline.
std::span<const Kernels* const> kernel_builds();

}  // namespace genet
