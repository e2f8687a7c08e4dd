// QROBLH and QROBLK: the only way from the engine to a problem. Each maps the
// engine's point to the problem's real point in a buffer of its own, calls
// the problem and counts the call. QROBLH keeps the objective value that
// PROG_H leaves behind, so that QROBLK can hand it back for the same point
// instead of evaluating it again (REUSE_H = 1).
#pragma once

#include "support/problem.hpp"

namespace genet {

// Grid mode: engine coordinate k of variable i stands for GMID + k * GSTEP.
struct GridStorage {
  double GSTEP[kMaxVar] = {};
  double GMID[kMaxVar] = {};
  double LOWER0[kMaxVar] = {};  // bounds in force before grid set-up
  double UPPER0[kMaxVar] = {};
};

class Adapters {
 public:
  enum class Mapping {
    Relative,  // engine points are in [0, 1] of each variable's box
    Engine,    // engine points are real values, or grid indices in grid mode
  };

  Adapters(ProblemBlock& block, const Problem& problem, Mapping mapping, bool count_violations)
      : block_(block), problem_(problem), mapping_(mapping), count_violations_(count_violations) {}

  // From now on engine points are grid indices of this grid.
  void use_grid(const GridStorage* grid) { grid_ = grid; }

  void QROBLH(const double* X, double* GCON, int NVAR, int NCON);
  void QROBLK(const double* X, double& F, int NVAR);

  double FH_LAST = 0.0;              // objective value PROG_H left last
  double XH_LAST[kMaxVar] = {};      // point of the last QROBLH call

 private:
  void map(const double* X, double* XR, int NVAR) const;

  ProblemBlock& block_;
  Problem problem_;
  Mapping mapping_;
  bool count_violations_;
  const GridStorage* grid_ = nullptr;
  double XR_H_[kMaxVar] = {};  // QROBLH's real point
  double XR_K_[kMaxVar] = {};  // QROBLK's real point
};

}  // namespace genet
