// The call interface between the adapters and a test problem, and the
// problem block that a program, its adapters and the engine share.
#pragma once

#include "core/settings.hpp"

namespace genet {


// Problem routines. Arrays are 0-based here: X[i - 1] is variable i and
// GCON[j - 1] constraint value j. A constraint value >= 0 is satisfied.
//
// PROG_H writes the constraint values of the real point X and may leave the
// objective value at X in FH (a problem whose PROG_H leaves FH untouched must
// run with REUSE_H = 0). The bilingual edition's single routine PROG_MOD has
// the same signature and always writes FH.
using ProgH = void (*)(const double* X, double* GCON, double& FH, int NVAR, int NCON);
// PROG_K writes the objective value at the real point X into F.
using ProgK = void (*)(const double* X, double& F, int NVAR);

struct ProblemRoutines {
  ProgH PROG_H = nullptr;  // or PROG_MOD in the bilingual edition
  ProgK PROG_K = nullptr;  // unused by the bilingual edition
};

// Initialised data of a program, read and updated by the adapters and the
// engine. Zero-initialised like static storage at process start.
struct ProblemBlock {
  double LOWER[kMaxVar] = {};  // lower bound of each variable, real units
  double UPPER[kMaxVar] = {};  // upper bound of each variable, real units
  int NCALL_H = 0;             // PROG_H (or PROG_MOD) calls
  int NCALL_K = 0;             // PROG_K calls through QROBLK
  int REUSE_H = 0;    // 1: QROBLK hands back PROG_H's value for the same point
  int FINAL_X = 1;    // 1: the final report gives the best solution
  int FINAL_20 = 0;   // continuous edition: counters also to report file 20
  int INTVAR[kMaxVar] = {};  // mixed editions: 1 marks an integer variable
  int NCALL_BAD = 0;         // bilingual edition: points violating a constraint
  int VIOL_FIRST[kMaxCon] = {};  // bilingual: first violated constraint counts

  void set_box(double lower, double upper) {
    for (int i = 0; i < kMaxVar; ++i) {
      LOWER[i] = lower;
      UPPER[i] = upper;
    }
  }
  void set_all_integer(int flag) {
    for (int& v : INTVAR) v = flag;
  }
};

}  // namespace genet
