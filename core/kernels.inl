// Body of the engine's vector kernels (core/kernels.hpp), included by
// kernels_avx2.cpp (built with -mavx2, x86-64 only) and kernels_base.cpp (the
// processor's baseline: SSE2 on x86-64, the compiler's portable vectors
// elsewhere). Everything here stays in an unnamed namespace: each build keeps
// its code to itself, and the one it exports is its table of functions.
//
// The vectors are the compiler's (vector_size), kW doubles wide; each lane
// does what the one-variable rule does, with the same IEEE operations (no
// contraction: -ffp-contract=off). Choices between two values are made on
// their bits through the comparison's mask, so a NaN goes where the scalar
// comparison sends it.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/kernels.hpp"

#if defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

#if defined(__AVX2__)
constexpr int kW = 4;
#else
constexpr int kW = 2;
#endif

typedef double Vd __attribute__((vector_size(8 * kW)));
typedef std::int64_t Vm __attribute__((vector_size(8 * kW)));  // a comparison's lanes: all ones or zero
typedef float Vf __attribute__((vector_size(4 * kW)));
typedef float Vf2 __attribute__((vector_size(8 * kW)));  // the two draws of kW coordinates

template <class V, class T>
V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store(double* p, Vd v) { std::memcpy(p, &v, sizeof v); }

// Every lane x (not Vd{} + x, which turns -0 into +0).
Vd splat(double x) {
  Vd v;
  for (int i = 0; i < kW; ++i) v[i] = x;
  return v;
}

// |x|, as fabs: the sign bit cleared.
Vd magnitude(Vd x) { return (Vd)((Vm)x & (Vm{} + 0x7FFFFFFFFFFFFFFF)); }

// a where the mask is set, else b.
Vd pick(Vm mask, Vd a, Vd b) { return (Vd)(((Vm)a & mask) | ((Vm)b & ~mask)); }

// Bit i set when lane i of the mask is.
unsigned lane_bits(Vm m) {
#if defined(__AVX2__)
  return static_cast<unsigned>(_mm256_movemask_pd((__m256d)m));
#elif defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_pd((__m128d)m));
#else
  unsigned bits = 0;
  for (int i = 0; i < kW; ++i) bits |= static_cast<unsigned>(m[i] & 1) << i;
  return bits;
#endif
}

// The even and the odd floats of 2 kW, as doubles (exact).
void split_draws(const float* u, Vd& even, Vd& odd) {
  const Vf2 both = load<Vf2>(u);
#if defined(__AVX2__)
  const Vf e = __builtin_shufflevector(both, both, 0, 2, 4, 6);
  const Vf o = __builtin_shufflevector(both, both, 1, 3, 5, 7);
#else
  const Vf e = __builtin_shufflevector(both, both, 0, 2);
  const Vf o = __builtin_shufflevector(both, both, 1, 3);
#endif
  even = __builtin_convertvector(e, Vd);
  odd = __builtin_convertvector(o, Vd);
}

int cross(const genet::Crossover& c, int v, int end, const float* u, int& zeros) {
  const Vd cross_gate = splat(c.cross_gate), mut_gate = splat(c.mut_gate), eps = splat(c.eps);
  const Vm every = Vm{} - static_cast<std::int64_t>(c.every_coordinate);
  int z = 0;
  for (; v + kW <= end; v += kW, u += 2 * kW) {
    Vd draw, gate_draw;
    split_draws(u, draw, gate_draw);
    const Vd best = load<Vd>(c.best + v), parent = load<Vd>(c.parent + v);
    store(c.child + v, pick(draw < cross_gate, best, parent));
    const unsigned mutates = lane_bits((gate_draw > mut_gate) & (every | (best == parent)));
    const unsigned zero =
        lane_bits(~((load<Vd>(c.range + v) > eps) | (load<Vd>(c.dev + v) > eps)));
    if (mutates != 0) {
      const int m = __builtin_ctz(mutates);
      zeros += z + __builtin_popcount(zero & ((1u << m) - 1));
      return v + m;
    }
    z += __builtin_popcount(zero);
  }
  for (; v < end; ++v, u += 2) {
    const double draw = u[0], gate_draw = u[1];
    c.child[v] = draw < c.cross_gate ? c.best[v] : c.parent[v];
    if (gate_draw > c.mut_gate && (c.every_coordinate || c.best[v] == c.parent[v])) break;
    z += !(c.range[v] > c.eps) && !(c.dev[v] > c.eps);
  }
  zeros += z;
  return v;
}

void column_ranges(const double* const* rows, int nrows, int nvar, double* range) {
  int v = 0;
  for (; v + kW <= nvar; v += kW) {
    Vd lo = splat(1e30), hi = splat(-1e30);
    for (int k = 0; k < nrows; ++k) {
      const Vd x = load<Vd>(rows[k] + v);
      lo = pick(x < lo, x, lo);
      hi = pick(x > hi, x, hi);
    }
    store(range + v, magnitude(hi - lo));
  }
  for (; v < nvar; ++v) {
    double lo = 1e30, hi = -1e30;
    for (int k = 0; k < nrows; ++k) {
      const double x = rows[k][v];
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    }
    range[v] = std::fabs(hi - lo);
  }
}

bool mean_abs_deviation(const double* const* rows, int nrows, int nvar, double eps, double* dev, double* newest) {
  const double n = nrows;
  const Vd vn = splat(n), veps = splat(eps);
  unsigned kept = 0;
  int v = 0;
  for (; v + kW <= nvar; v += kW) {
    Vd sum = splat(0.0);
    for (int k = 0; k < nrows; ++k) sum += load<Vd>(rows[k] + v);
    const Vd mean = sum / vn;
    Vd d = splat(0.0);
    for (int k = 0; k < nrows; ++k) d += magnitude(load<Vd>(rows[k] + v) - mean) / vn;
    store(dev + v, d);
    const Vm keep = d >= veps;
    store(newest + v, pick(keep, d, load<Vd>(newest + v)));
    kept |= lane_bits(keep);
  }
  for (; v < nvar; ++v) {
    double sum = 0.0;
    for (int k = 0; k < nrows; ++k) sum += rows[k][v];
    const double mean = sum / n;
    double d = 0.0;
    for (int k = 0; k < nrows; ++k) d += std::fabs(rows[k][v] - mean) / n;
    dev[v] = d;
    if (d >= eps) {
      newest[v] = d;
      kept = 1;
    }
  }
  return kept != 0;
}

void smooth_deviation(const double* hist, int slots, int nvar, double eps, double* dev) {
  const Vd veps = splat(eps);
  const auto n = static_cast<std::size_t>(nvar);
  int v = 0;
  for (; v + kW <= nvar; v += kW) {
    // Counts as doubles (exact): a whole number of ones.
    Vd sum = splat(0.0), count = splat(0.0);
    for (int s = 0; s < slots; ++s) {
      const Vd h = load<Vd>(hist + static_cast<std::size_t>(s) * n + v);
      const Vm above = h > veps;
      // Adding +0 leaves a sum that starts at +0 as it is.
      sum += (Vd)((Vm)h & above);
      count += (Vd)((Vm)splat(1.0) & above);
    }
    store(dev + v, pick(count > 0.0, sum / count, load<Vd>(dev + v)));
  }
  for (; v < nvar; ++v) {
    double sum = 0.0;
    int count = 0;
    for (int s = 0; s < slots; ++s) {
      const double h = hist[static_cast<std::size_t>(s) * n + v];
      if (h > eps) {
        sum += h;
        ++count;
      }
    }
    if (count > 0) dev[v] = sum / count;
  }
}

// Without an exit inside a block of four vectors: the points compared are
// almost always equal.
bool all_equal(const double* a, const double* b, int n) {
  int i = 0;
  for (; i + 4 * kW <= n; i += 4 * kW) {
    Vm same = Vm{} - 1;
    for (int k = 0; k < 4 * kW; k += kW) same &= load<Vd>(a + i + k) == load<Vd>(b + i + k);
    if (lane_bits(same) != (1u << kW) - 1) return false;
  }
  for (; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

int count_negative(const double* values, int n) {
  Vm count = Vm{};
  const Vd zero = splat(0.0);
  int i = 0;
  for (; i + kW <= n; i += kW) count -= load<Vd>(values + i) < zero;  // a set lane is -1
  int total = 0;
  for (int k = 0; k < kW; ++k) total += static_cast<int>(count[k]);
  for (; i < n; ++i) total += values[i] < 0.0;
  return total;
}

constexpr genet::Kernels kKernels = {&cross,           &column_ranges, &mean_abs_deviation,
                                     &smooth_deviation, &all_equal,     &count_negative};

}  // namespace
