/*
 * Settings of the Ackley program. settings() returns the fixed values, and settings_for_size
 * replaces six of them with the row of a table chosen by the variable count; the entry applies it
 * to the result of settings().
 */
#include "problems/ackley/askley.hpp"

namespace genet::ackley {

BilingualSettings settings() {
  BilingualSettings s;
  s.FL_ITER = 0;
  s.FL_INTER = 0;
  s.GROUP_SIZE = 10;
  s.FL_REAL = 1;
  s.USRC = 1;
  s.MUTMODE = 1;
  s.NPOP = 100;
  s.NPOP2 = 10;
  s.MAXITER = 100;
  s.MAX_TRIES = 1000000;
  s.FL_START = 0;
  s.CROSS_GATE = 0.7f;
  s.MUT_GATE = 0.87f;
  s.PSTEP0 = 0.9f;
  s.PSTEP1 = 0.5f;
  s.EPS0 = 1e-9f;
  s.EPS1 = 1e-7f;
  s.TSIZE = 2;
  s.HLEN = 5;
  s.FL_GRID = 0;
  s.NGRID = 100;
  s.TASK_IN = 1;
  s.NPRN_FILE = 1;
  s.NPRN_CON = 1;
  s.MUT_GATE2 = 0.97f;
  s.GATE_P = 0.3f;
  s.GATE_ITER = 3000;
  s.MUT_SCALE = 10.0;
  s.KPRN_START = -100000;
  // Only the first 20 start coordinates are 1.0, so with 30 variables the last ten start at 0.0.
  for (int i = 0; i < kMaxVar; ++i) s.XSTART[i] = i < 20 ? 1.0 : 0.0;
  return s;
}

void settings_for_size(int NVAR, BilingualSettings& s) {
  struct Row {
    int from, to;  // range of NVAR, inclusive
    int NPOP, GATE_ITER;
    float MUT_GATE, MUT_GATE2, EPS0, EPS1;
  };
  // 2^30 serves as an unbounded end for the first and last ranges.
  constexpr int kAny = 1 << 30;
  static constexpr Row kTable[] = {
      {-kAny, 5, 100, 1000, 0.7f, 0.87f, 1e-9f, 1e-7f},
      {10, 29, 100, 1000, 0.7f, 0.87f, 1e-8f, 1e-6f},
      {30, 99, 200, 2000, 0.87f, 0.97f, 1e-6f, 1e-4f},
      {100, 199, 1000, 1000, 0.87f, 0.987f, 1e-6f, 1e-4f},
      {200, 350, 500, 1000, 0.87f, 0.987f, 1e-6f, 1e-4f},
      {350, kAny, 500, 1000, 0.9f, 0.987f, 1e-6f, 1e-4f},
  };
  for (const Row& row : kTable) {
    // The ranges overlap: NVAR 350 matches both of the last two rows, and the later one, with
    // MUT_GATE 0.9, is the one kept.
    if (NVAR < row.from || NVAR > row.to) continue;
    s.NPOP = row.NPOP;
    s.GATE_ITER = row.GATE_ITER;
    s.MUT_GATE = row.MUT_GATE;
    s.MUT_GATE2 = row.MUT_GATE2;
    s.EPS0 = row.EPS0;
    s.EPS1 = row.EPS1;
  }
}

}  // namespace genet::ackley
