// The table of the library's plain settings: every field of Options that is
// one number or flag, with the range check() holds it to, where a checkpoint keeps it
// and whether the search's core reads it. The checks, the mapping onto the
// core, the checkpoint's settings block, the Python properties and argument
// checks, and docs/settings.md are all walked from this one list; the field
// itself, its default and its comment are in Options (include/genet/genet.hpp).
//
// X(type, name, lo, hi, saved, core, doc)
//   type   int, long long, double, bool, or an enum of the library (its
//          enumerators numbered lo .. hi without a gap)
//   lo, hi the closed range check() allows (doubles must also be finite;
//          an enum's numbers)
//   saved  head: in the checkpoint's first block of settings; tail: after
//          the strategy; none: not kept. The head and tail entries are
//          written in the table's order (an int or an enum's number as i64,
//          a double as f64, a bool as one byte), which is the order
//          docs/checkpoint.md gives
//   core   core: the same field of core::Settings; lib: the library's own
//   doc    one line for the settings reference
//
// The checkpoint's bytes follow the order of the head and tail entries: an
// entry is only ever added as `none` or at the end of `tail` (with a new
// format number), never moved.
//
// The other settings (coordinates, start, generators, enforce_bounds,
// strategy, target, progress, checkpoint) are checked, saved and mapped by
// hand where they are used; so are those of the default method
// (Options::adaptive, a struct of its own: check_adaptive in search.cpp, its
// save_state).
#pragma once

#include <climits>
#include <limits>
#include <type_traits>

namespace genet::settings {

inline constexpr double kHuge = std::numeric_limits<double>::max();

// A setting's value as a number: an enum's number, any other as it is.
template <class T>
constexpr auto number_of(T value) {
  if constexpr (std::is_enum_v<T>) return static_cast<std::underlying_type_t<T>>(value);
  else return value;
}

}  // namespace genet::settings

#define GENET_SETTINGS(X)                                                                                            \
  X(int, NPOP, 1, 100000, head, core, "initial population: feasible points drawn at random")                        \
  X(int, NPOP2, 1, 100000, head, core, "working population of the iterations (children per iteration)")             \
  X(int, MAXITER, 0, INT_MAX - 1, head, core, "iterations")                                                          \
  X(int, MAX_TRIES, 0, INT_MAX, head, core, "random candidates allowed for the initial population")                  \
  X(int, TSIZE, 1, 100000, head, core, "tournament size of the selection")                                           \
  X(int, HLEN, 1, 100000, head, core, "iterations in the history of each variable's deviation")                      \
  X(genet::MutationMode, MUTMODE, 0, 2, head, core,                                                                  \
    "which coordinates of a child may mutate: none, every one, only where the parent equals the best point")         \
  X(genet::UniformSource, USRC, 1, 2, head, core, "source of a mutation's uniform number: UNIRAND or QND")           \
  X(int, GATE_ITER, 0, INT_MAX, head, core, "the mutation gate is redrawn after every iteration beyond this")         \
  X(int, NGRID, 2, 1 << 30, head, core, "grid steps per variable (grid coordinates)")                                \
  X(double, CROSS_GATE, 0.0, 1.0, head, core, "probability that a coordinate comes from the best point")              \
  X(double, MUT_GATE, 0.0, 1.0, head, core, "a coordinate may mutate when its draw exceeds this")                    \
  X(double, PSTEP0, 0.0, 1.0, head, core, "probability that a mutation is a step (else a random reset)")             \
  X(double, PSTEP1, 0.0, 1.0, head, core, "the same in the converged state")                                         \
  X(double, EPS0, 0.0, genet::settings::kHuge, head, core, "spread below which a variable is in the zero area")     \
  X(double, EPS1, 0.0, genet::settings::kHuge, head, core, "the same in the converged state")                       \
  X(double, PERC_LIMIT, -genet::settings::kHuge, genet::settings::kHuge, head, lib,                                  \
    "converged when the population's mean is within this % of the best")                                             \
  X(double, MUT_SCALE, 0.0, genet::settings::kHuge, head, core, "width factor of resets")                           \
  X(double, MUT_GATE2, 0.0, 1.0, head, core, "second value of the mutation gate late in the run")                    \
  X(double, GATE_P, 0.0, 1.0, head, core, "probability of MUT_GATE when the gate is redrawn")                        \
  X(int, restart_patience, 1, INT_MAX, tail, lib, "restarts: iterations without improvement before a run ends")     \
  X(double, restart_tolerance, 0.0, genet::settings::kHuge, tail, lib,                                               \
    "restarts: an improvement smaller than this (relative) does not count")                                          \
  X(double, restart_growth, 1.0, 100.0, tail, lib, "restarts: factor of NPOP and NPOP2 from one run to the next")    \
  X(int, restart_growth_limit, 1, 100000, tail, lib, "restarts: largest factor of NPOP and NPOP2")                   \
  X(bool, restart_from_best, false, true, tail, lib,                                                                   \
    "restarts: a new run starts from the best point found so far")                                                   \
  X(int, rank_infeasible_after, -1, 100000, tail, lib,                                                               \
    "infeasible points are ranked once this many times NPOP candidates left the population short (-1: never)")       \
  X(long long, max_evaluations, 0, LLONG_MAX, none, lib, "stop once this many points were evaluated (0: no limit)")  \
  X(double, max_seconds, 0.0, genet::settings::kHuge, none, lib, "stop once this much wall time has passed (0: no limit)") \
  X(int, threads, 1, 1024, none, lib, "threads that evaluate a batch in minimize()")                                 \
  X(int, checkpoint_iterations, 0, INT_MAX, none, lib, "a checkpoint every this many iterations (0: not by count)")  \
  X(double, checkpoint_seconds, 0.0, genet::settings::kHuge, none, lib, "a checkpoint every this many seconds (0: not by time)")

// Helpers for walking the table: GENET_SETTING_IF_<flag>(...) keeps its
// argument for the entries that carry the flag.
#define GENET_SETTING_IF_head(...) __VA_ARGS__
#define GENET_SETTING_IF_tail(...)
#define GENET_SETTING_IF_none(...)
#define GENET_SETTING_IF_core(...) __VA_ARGS__
#define GENET_SETTING_IF_lib(...)
#define GENET_SETTING_TAIL_head(...)
#define GENET_SETTING_TAIL_tail(...) __VA_ARGS__
#define GENET_SETTING_TAIL_none(...)
