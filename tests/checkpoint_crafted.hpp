// Crafted checkpoints: a saved search with some of its counts changed and
// its checksum made to match again, each with the refusal the loader must
// give. The tests load every one; the fuzzer's seed corpus holds them all.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "genet/genet.hpp"
#include "checkpoint_fields.hpp"
#include "library_test_support.hpp"

namespace genet::testing_support {

// A small constrained mixed-integer problem: some candidates are
// infeasible, so the initial population takes several batches.
inline Problem design_problem() {
  Problem p;
  p.lower = {-4.0, -4.0, 0.0};
  p.upper = {4.0, 4.0, 6.0};
  p.integer = {false, false, true};
  p.constraint_count = 2;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    g[0] = 9.0 - x[0] * x[0] - x[1] * x[1];
    g[1] = x[0] + x[2] - 1.0;
    return (x[0] - 1.5) * (x[0] - 1.5) + (x[1] + 0.5) * (x[1] + 0.5) + 0.3 * x[2];
  };
  return p;
}

inline Options small_options() {
  Options o;
  o.strategy = Strategy::Restarts;  // the engine's state in the checkpoints
  o.NPOP = 20;
  o.NPOP2 = 6;
  o.MAXITER = 40;
  o.MAX_TRIES = 1000;
  return o;
}

inline std::string saved(const Search& s) {
  std::ostringstream out;
  s.save(out);
  return out.str();
}

struct Edit {
  const char* field;  // as CheckpointFields names it
  std::uint64_t value;
  int width = 8;
  std::size_t erase = 0;  // bytes taken out after the field (a table cut short with its count)
};

// The file with its fields changed and a checksum that matches again.
inline std::string crafted(const std::string& file, std::vector<Edit> edits) {
  std::string out = file;
  const CheckpointFields fields(file);
  // From the end of the file backwards: a cut leaves the fields before it in place.
  std::sort(edits.begin(), edits.end(),
            [&](const Edit& a, const Edit& b) { return fields[a.field] > fields[b.field]; });
  for (const Edit& e : edits) {
    put(out, fields[e.field], e.value, e.width);
    out.erase(fields[e.field] + static_cast<std::size_t>(e.width), e.erase);
  }
  seal(out);
  return out;
}

inline std::uint64_t field_value(const std::string& file, const char* name, int width = 8) {
  const std::size_t at = CheckpointFields(file)[name];
  std::uint64_t v = 0;
  for (int b = 0; b < width; ++b) v |= std::uint64_t{static_cast<unsigned char>(file[at + b])} << (8 * b);
  return v;
}

// Checkpoints of the design problem under small_options() at three
// moments: candidates of the initial population handed out (after two
// batches), children handed out (after ten iterations), the search ended;
// and one of a search restarted from its best point.
struct Bases {
  std::string initial, breeding, done, restarted;
};

inline Options restarting_options() {
  Options o = small_options();
  o.restart_patience = 2;
  o.restart_from_best = true;
  return o;
}

inline Bases bases() {
  const Problem p = design_problem();
  Bases b;
  Search s(p, small_options());
  step(s, p);
  step(s, p);
  s.ask();
  b.initial = saved(s);
  while (s.iterations() < 10) step(s, p);
  s.ask();
  b.breeding = saved(s);
  while (step(s, p) > 0) {
  }
  b.done = saved(s);
  Search r(p, restarting_options());
  while (r.result().restarts == 0) step(r, p);
  step(r, p);
  b.restarted = saved(r);
  return b;
}

struct CraftedCase {
  const char* name;
  std::string Bases::*base;
  std::vector<Edit> edits;
  const char* message;  // a part of the refusal
};

// Counts that contradict each other, the tables, the bytes that remain or
// the limits of the settings.
inline std::vector<CraftedCase> crafted_cases() {
  const std::uint64_t big = 2000000000;  // MAXITER that lets a history be long
  return {
      // Counts against each other and against the tables.
      {"NGEN leaves fewer places than the batch", &Bases::initial, {{"core.NGEN", 19}}, "places of the population"},
      {"the NPOP in force beyond INTER's rows", &Bases::breeding, {{"core.NPOP", 20}}, "NPOP out of range: 20"},
      {"the NPOP setting in force", &Bases::initial, {{"core.S.NPOP", 6}},
       "the NPOP setting in force out of range: 6"},
      {"more children than rows", &Bases::breeding, {{"core.batch_size", 7}}, "a batch of 7 children of 6 rows"},
      {"candidates past MAX_TRIES", &Bases::initial, {{"core.attempts", INT_MAX}},
       "candidates drawn out of range: 2147483647"},
      {"a POP of fewer rows than its table", &Bases::breeding, {{"core.POP.rows", 1, 8, 19 * 6 * 8}},
       "the search's tables need"},
      {"iterations without an initial population", &Bases::breeding, {{"core.NGEN", 0}}, "NGEN out of range: 0"},
      {"a batch after the end", &Bases::done, {{"core.batch_out", 1, 1}}, "after it ended"},
      {"a stop outside breeding", &Bases::initial, {{"core.stopping", 1, 1}}, "a stop outside the breeding"},
      {"a QND state of 0", &Bases::breeding, {{"core.qnd", 0}}, "a QND state out of range"},
      {"a QND seed of 0.5", &Bases::initial, {{"core.SEED", std::bit_cast<std::uint64_t>(0.5)}},
       "a QND seed out of range"},
      {"a kept point of runs without candidates", &Bases::restarted, {{"settings.MAX_TRIES", 0}},
       "a point kept by runs that draw no candidate"},
      {"an improvement after the run's iteration", &Bases::breeding, {{"ref_iteration", 1000}},
       "the last improvement (iteration 1000)"},
      {"ITER that disagrees with the history", &Bases::breeding, {{"core.ITER", 2}, {"ref_iteration", 0}},
       "a history of 10 entries where the search's iterations (1) keep 1"},
      // Counts against the bytes that remain.
      {"a history of 2^28 iterations", &Bases::breeding, {{"settings.MAXITER", big}, {"history.size", 1u << 28}},
       "entries of the history = 268435456: more than"},
      {"a history of 2^31 - 1 iterations", &Bases::breeding, {{"settings.MAXITER", big}, {"history.size", INT_MAX}},
       "entries of the history out of range: 2147483647"},
      {"2^31 - 1 constraints", &Bases::breeding, {{"NCON", INT_MAX}},
       "the number of constraints = 2147483647: more than"},
      {"a run whose tables are not there", &Bases::breeding, {{"restarts", INT_MAX}}, "the search's tables need"},
      // Counters against their limits.
      {"ITER of INT_MAX against MAXITER 40", &Bases::breeding, {{"core.ITER", INT_MAX}},
       "ITER out of range: 2147483647"},
      {"evaluations that would overflow", &Bases::breeding, {{"evaluations", INT64_MAX}}, "evaluations out of range"},
      {"points told that would overflow", &Bases::breeding, {{"core.evaluations", INT64_MAX}},
       "points told out of range"},
  };
}

}  // namespace genet::testing_support
