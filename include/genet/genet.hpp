// genet: an evolutionary search for constrained, mixed continuous-integer
// black-box problems.
//
// Minimise f(x) over a box lower <= x <= upper, some variables whole
// numbers, under inequality constraints g_j(x) >= 0. A run is exactly
// reproducible: the same problem and options give the same result, bit for
// bit, whatever the number of threads that evaluate points.
//
//   genet::Problem p;
//   p.lower = {-5, -5};
//   p.upper = {5, 5};
//   p.constraint_count = 1;
//   p.evaluate = [](std::span<const double> x, std::span<double> g) {
//     g[0] = 1.0 - x[0] * x[0] - x[1] * x[1];      // feasible inside the unit disc
//     return (x[0] - 1) * (x[0] - 1) + x[1] * x[1];
//   };
//   genet::Result r = genet::minimize(p);
//
// See docs/library.md for the guide.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "genet/version.hpp"  // GENET_VERSION_MAJOR ...: the version at compile time

namespace genet {

// The most variables a problem may have: what the search's int counts of a
// row's values hold with room to spare. Memory is the bound in practice.
inline constexpr int kMaxVariables = 100'000'000;
// The most constraints a problem may have.
inline constexpr int kMaxConstraints = 1000000;
// The iterations a result's history holds whole before it thins (see
// Result::best_history).
inline constexpr int kFullHistory = 50000;

// ------------------------------------------------------------------ problem

// What is minimised. Give the box, the integer variables, the number of
// constraints, and the evaluation in one of two shapes:
//  - `evaluate`: one routine computes the constraint values and returns the
//    objective;
//  - `objective` (and `constrain` when there are constraints): the
//    constraint values first, the objective only for a feasible point.
//    `constrain` may return the objective when it computes it on the way;
//    `objective` is then not called for that point.
// A point is feasible when every constraint value is >= 0. A constraint
// value or an objective value that is not a number makes the point
// infeasible. Objective values are compared as they are, infinities
// included, except that every value from 1e100 up (+inf included) ranks
// alike, as the worst feasible value; the result reports the value the
// routine returned. Routines receive points in real units; with `threads` >
// 1 they are called from several threads at once and must allow that.
struct Problem {
  std::vector<double> lower;  // one finite lower bound per variable
  std::vector<double> upper;  // one finite upper bound per variable, >= lower
  // Empty, or one flag per variable: a whole-number variable. In
  // CoordinateMode::Real its bounds lie within -2^53 .. 2^53 (every whole
  // number a double), and with the box enforced the box holds a whole number.
  std::vector<bool> integer;
  int constraint_count = 0;   // number of inequality constraints g_j(x) >= 0, 0 .. kMaxConstraints

  std::function<double(std::span<const double> x, std::span<double> g)> evaluate;
  std::function<std::optional<double>(std::span<const double> x, std::span<double> g)> constrain;
  std::function<double(std::span<const double> x)> objective;

  int dimension() const { return static_cast<int>(lower.size()); }
};

// ------------------------------------------------------------------ options

// How the search represents points.
enum class CoordinateMode {
  Relative,  // each variable as its position in [0, 1] of its box; no integer variables
  Real,      // the problem's units; integer variables take whole values
  Grid,      // NGRID steps across each box: every variable on a grid of whole indices
};

// Where a child's coordinates may mutate (Options::MUTMODE; the numbers are
// the system's own).
enum class MutationMode {
  Off = 0,        // no coordinate mutates
  Every = 1,      // every coordinate may mutate
  WhereBest = 2,  // only where the parent equals the best point (where crossover cannot make a difference)
};

// The generator of a mutation's uniform number (Options::USRC; the numbers
// are the system's own).
enum class UniformSource {
  Unirand = 1,  // UNIRAND
  Qnd = 2,      // QND
};

// Where the two random generators start. The default is the system's own
// start, so that the same settings give the same run as its programs.
struct GeneratorStart {
  std::int32_t unirand = 1;        // UNIRAND state, 1 .. 2^31 - 2
  double qnd = 28395403264.0;      // QND state, a whole number in 1 .. 2^35 - 1
  // A start of its own for every seed (the same seed, the same start).
  static GeneratorStart from_seed(std::uint64_t seed);
};

// A summary of one iteration, handed to the progress callback.
struct Progress {
  int iteration = 0;             // 1, 2, ...
  double best = 0.0;             // best objective value so far (+inf before a feasible point)
  double CONV = 0.0;             // mean spread of the working population over the variables
  double FMEAN = 0.0;            // mean objective value of the working population
  long long evaluations = 0;     // points evaluated so far
  double seconds = 0.0;          // wall time since the search began
};

// How the library spends the budget on the engine's runs.
enum class Strategy {
  // Runs of the engine one after another: a run that stagnates (see
  // Options::restart_patience) ends, and the next starts from fresh
  // generator states derived from Options::generators and its number. The
  // budget (MAXITER, max_evaluations, max_seconds) spans all runs; the
  // result is the best point of them all.
  Restarts,
  // One run of the engine until a stop condition: the engine as the
  // system's programs run it.
  SingleRun,
  // The default: success-history adaptive differential evolution with a
  // population that shrinks over the budget, constraints by the epsilon
  // level, restarts, and a stop of its own once a restart brings nothing
  // (Options::adaptive, docs/algorithms.md). On a continuous problem
  // without constraints (2 to 100 variables) one run of CMA-ES comes first
  // (after a coordinate-wise sweep where the budget allows, in its place on
  // a separable objective) and a quasi-Newton descent refines the best point at the budget's end; on a
  // problem with constraints or integer variables (and continuous ones, at
  // most 100 variables) a local refinement aware of the constraints takes
  // the budget's last fifth at most. The engine's settings do not apply,
  // except MAXITER (generations, and the refinement's batches), start and
  // generators.
  AdaptiveDE,
};

// Settings of Strategy::AdaptiveDE.
struct AdaptiveDESettings {
  // Budget in evaluations when max_evaluations is 0: this many per variable.
  double evaluations_per_variable = 10000;
  // Initial population: this many per variable, at most population_scale
  // times the square root of the budget (small budgets, few generations).
  double population_per_variable = 18;
  double population_scale = 0.6;
  int min_population = 4;          // the population shrinks linearly to this at the budget's end
  // Replaced parents kept, relative to the population; at most 0.6 when
  // every variable is an integer.
  double archive = 2.6;
  int memory = 6;                  // entries of the success history of F and CR
  double pbest = 0.11;             // share of the population that current-to-pbest/1 aims at
  // Constraints: feasibility rules (a feasible point beats an infeasible
  // one; two feasible points compare by value, two infeasible ones by their
  // total violation). With epsilon_share > 0, a point whose violation is
  // within epsilon counts as feasible: epsilon starts at the violation of
  // this quantile of the initial population and falls to 0 as
  // (1 - t)^epsilon_power over this share of a run's budget. Off by
  // default: measured no better (docs/algorithms.md). With it on, the
  // objective of infeasible points matters, so `evaluate` and
  // `objective`/`constrain` give different runs.
  double epsilon_quantile = 0.2;
  double epsilon_share = 0.0;
  int epsilon_power = 5;
  // A run has converged once its values lie within tolerance (relative to the
  // best) or its points within tolerance of the box's width, or its best has
  // not improved for `patience` generations. A new run then starts; the
  // search stops (Status::Converged) once a run ends that did not improve the
  // best value by more than tolerance (relative).
  double tolerance = 1e-12;
  int patience = 100;
};

// Every setting under its own name. The default method (Strategy::AdaptiveDE)
// spends max_evaluations, or 10 000 evaluations per variable, and normally
// stops by itself well before. The engine's settings (NPOP .. NGRID) are a
// sound general-purpose set for Strategy::Restarts and SingleRun: the
// settings the system uses for its 30-variable continuous test in real units
// (small working population, tournaments of two, mutation gate redrawn late
// in the run), with a budget of 10 000 iterations: about 100 000
// evaluations in one run, up to eight times that with restarts (their
// populations grow).
struct Options {
  // Populations and budget.
  int NPOP = 100;          // initial population: feasible points drawn at random
  int NPOP2 = 10;          // working population of the iterations (children per iteration)
  int MAXITER = 10000;     // iterations
  int MAX_TRIES = 100000;  // random candidates allowed for the initial population
  int TSIZE = 2;           // tournament size of the selection
  int HLEN = 5;            // iterations in the history of each variable's deviation
  // Breeding.
  double CROSS_GATE = 0.7;  // probability that a coordinate comes from the best point
  double MUT_GATE = 0.9;    // a coordinate may mutate when its draw exceeds this
  MutationMode MUTMODE = MutationMode::Every;  // which coordinates may mutate
  double PSTEP0 = 0.9;      // probability that a mutation is a step (else a random reset)
  double PSTEP1 = 0.5;      // the same in the converged state
  double EPS0 = 1e-9;       // spread below which a variable is in the zero area
  double EPS1 = 1e-7;       // the same in the converged state
  double PERC_LIMIT = 1.0;  // converged when the population's mean is within this % of the best
  UniformSource USRC = UniformSource::Unirand;  // source of a mutation's uniform number
  double MUT_SCALE = 10.0;  // width factor of resets; at most 1.1 turns half of them into scaled steps
  double MUT_GATE2 = 0.987;  // second value of the mutation gate late in the run
  double GATE_P = 0.7;       // probability of MUT_GATE when the gate is redrawn
  int GATE_ITER = 1000;      // the gate is redrawn after every iteration beyond this
  int NGRID = 100;           // grid steps per variable (Grid mode)

  // The search method: adaptive differential evolution (the default), or
  // the engine with restarts, or one run of the engine.
  Strategy strategy = Strategy::AdaptiveDE;
  AdaptiveDESettings adaptive;  // Strategy::AdaptiveDE
  // Restarts: a run has stagnated once its best value has not improved by
  // more than restart_tolerance (relative to its magnitude) for
  // restart_patience iterations.
  int restart_patience = 100;
  double restart_tolerance = 1e-6;
  // Restarts: run r (0: the first) has NPOP and NPOP2 times
  // restart_growth^r (rounded), at most restart_growth_limit times the
  // settings: 100/10, 200/20, 400/40, then 800/80 by default.
  double restart_growth = 2.0;
  int restart_growth_limit = 8;
  // Restarts: a new run starts from the best point found so far (it takes
  // the place of its first candidate), else from random candidates only.
  bool restart_from_best = false;

  // Where feasible points are rare: once the initial population has drawn
  // rank_infeasible_after times NPOP candidates and is not full, its further
  // infeasible candidates enter it too, ranked by their total constraint
  // violation (the sum of -g_j over the violated constraints) behind every
  // feasible point; in the iterations infeasible children enter likewise
  // while the population holds no feasible point. Else infeasible points are
  // discarded. -1: never (the engine's own rule). A search that ranks
  // infeasible points but never meets a feasible one ends with
  // Status::NoFeasiblePoint and an empty result.
  int rank_infeasible_after = 50;

  CoordinateMode coordinates = CoordinateMode::Real;
  std::vector<double> start;  // empty, or a point (real units) that replaces the first candidate
  GeneratorStart generators;

  // A point outside the box is not evaluated and counts as infeasible
  // (steps and resets can leave the box; integer rounding too).
  bool enforce_bounds = true;

  // Stop conditions besides MAXITER, checked after each batch.
  std::optional<double> target;   // stop once the best value is <= target
  long long max_evaluations = 0;  // stop once this many points were evaluated (0: no limit)
  double max_seconds = 0.0;       // stop once this much wall time has passed (0: no limit)
  // Called after every iteration; returning true stops the search.
  std::function<bool(const Progress&)> progress;

  // Threads that evaluate a batch in minimize() (1: the calling thread).
  int threads = 1;

  // Checkpoints (minimize() and resume(); an ask/tell Search writes one
  // only when save() is called): the search's whole state is written to
  // this file every checkpoint_iterations iterations and/or every
  // checkpoint_seconds seconds, and when the search stops, also by an
  // exception of the problem's routines. Each write goes to a file beside it
  // first and replaces it only once on disk, so a crash leaves the previous
  // checkpoint whole. The path is checked before the first evaluation
  // (std::invalid_argument: its directory missing or not writable, a
  // directory standing at it), and a run holds it for itself: a second run
  // on the same path is refused at once (std::runtime_error). A write that
  // fails later does not stop the search: the result comes back with
  // Status::CheckpointFailed. See docs/checkpoint.md.
  std::string checkpoint;         // "" : no checkpoints
  int checkpoint_iterations = 0;  // >= 0; 0: not by count (> 0 needs `checkpoint`)
  double checkpoint_seconds = 0;  // finite, >= 0; 0: not by time (> 0 needs `checkpoint`)
};

// ------------------------------------------------------------------- result

// Why a search stopped. A search that ends by its budget (MAXITER,
// max_evaluations, max_seconds, or MAX_TRIES for the initial population)
// without having found a single feasible point reports NoFeasiblePoint, and
// Result::message says which limit ended it; one stopped by the caller
// (Callback, Stopped) keeps that status, and its message says that no
// feasible point was found.
enum class Status {
  Running,           // ask/tell search not finished yet
  MaxIterations,     // MAXITER iterations done
  Target,            // the best value reached the target
  MaxEvaluations,    // the evaluation limit was reached
  TimeLimit,         // the wall-time limit passed
  Callback,          // the progress callback asked to stop
  Stopped,           // stop() was called
  NoFeasiblePoint,   // the budget ran out before any feasible point was found
  // minimize()/resume(): the search ended by one of the reasons above, but
  // a checkpoint write failed; Result::message says why the search ended,
  // the first failure, and whether the file holds the search as it ended.
  // The result is the search's own, as if every write had succeeded.
  CheckpointFailed,
  Converged,         // a restart no longer improved the best value (Strategy::AdaptiveDE)
};

struct Result {
  std::vector<double> x;  // the best point, real units (empty without a feasible point)
  double fun = 0.0;       // its objective value
  std::vector<double> constraints;  // its constraint values
  bool feasible = false;  // a feasible point was found
  int iterations = 0;     // iterations completed (over all runs)
  int restarts = 0;       // runs begun after the first (Strategy::Restarts)
  long long evaluations = 0;      // points evaluated (outside the box: not counted)
  long long objective_calls = 0;  // calls of the objective (minimize() only)
  long long constraint_calls = 0; // calls of `constrain` or `evaluate` (minimize() only)
  long long outside_box = 0;      // points not evaluated because they left the box
  Status status = Status::Running;
  // Why the search stopped, in words: to_string(status), and without a
  // feasible point also what ended the search (NoFeasiblePoint) or that no
  // feasible point was found (Callback, Stopped).
  std::string message;
  // Per iteration over all runs, one after another: the best value so far
  // (over all runs), the run's CONV and FMEAN. Bounded to at most
  // 2 kFullHistory entries: after N iterations, entry k is iteration k + 1
  // while N <= 2 kFullHistory; beyond, the first kFullHistory entries are
  // iterations 1 .. kFullHistory and entry kFullHistory + j (j = 0, 1, ...)
  // is iteration kFullHistory + (j + 1) s, where s is the smallest power of
  // two with (N - kFullHistory) / s <= kFullHistory (integer division).
  std::vector<double> best_history, conv_history, fmean_history;
};

// --------------------------------------------------------------- the search

// A search whose points the caller evaluates: ask() hands out the next batch
// (the initial population's candidates still needed, then the children of
// one iteration), tell() takes their values. The same problem and options
// give the same sequence of batches and the same result, whatever evaluates
// a batch and in whatever order. The progress callback may read its search
// (result(), best_point(), ...) and call stop(), but ask(), tell() and
// save() from it throw std::logic_error; so does every method of a search
// that was moved from (until another search is assigned to it).
// Threads: a Search is used from one thread at a time (its methods take no
// lock; calls from several threads at once must be serialised by the
// caller). Evaluating a batch's points on any threads is the caller's
// business and does not touch the Search. Different Search objects are
// independent and may run on different threads at once.
class Search {
 public:
  struct Impl;  // the search's state (opaque)
  // Checks the problem and the options: std::invalid_argument names the
  // field and its value. The problem's routines are not needed here.
  Search(const Problem& problem, const Options& options);
  ~Search();
  Search(Search&&) noexcept;
  Search& operator=(Search&&) noexcept;

  // The points to evaluate: batch_size() rows of dimension() values, row
  // after row, real units. Empty once the search is done. Calling ask()
  // again before tell() returns the same batch.
  // Lifetime: the span points into the search's own storage. It stays valid
  // (and its values unchanged) until the next tell() or stop() of this
  // search, or until the search is destroyed, moved from or assigned to;
  // copy the points to keep them longer.
  std::span<const double> ask();
  int batch_size() const;
  // The values of the last batch, one per point, in its order: objective
  // values, and constraint_count() constraint values per point, row after
  // row. std::invalid_argument on a size mismatch, std::logic_error without
  // an open batch.
  void tell(std::span<const double> f, std::span<const double> g = {});
  // Ends the search after the batches told so far.
  void stop();
  bool done() const;

  Result result() const;
  // The best point so far, real units (empty before a feasible point): the
  // x of result() without copying the histories, for progress callbacks.
  std::vector<double> best_point() const;
  int iterations() const;  // iterations completed (over all runs)
  int dimension() const;
  int constraint_count() const;

  // The whole state: settings, box, tables, generators, counters, history
  // and where the search stands in a batch (docs/checkpoint.md). The
  // problem's routines are not part of it. save(path) writes beside the
  // file, flushes to disk and renames over it; std::runtime_error names the
  // path and the cause. It does not take the lock that minimize() and
  // resume() hold on their checkpoint path: saves of one path take turns,
  // the last one stays.
  void save(std::ostream& out) const;
  void save(const std::string& path) const;
  // A search that goes on exactly where the saved one stood: the same
  // batches, values and result as if it had never stopped. The search's
  // settings come from the saved state; from `run` only what is not part of
  // it: threads, progress, target, max_evaluations, max_seconds and the
  // checkpoint settings. With a problem, its box, integer variables and
  // constraint count must be the saved ones (std::invalid_argument names
  // what differs). A file that is truncated, corrupted, foreign or of a newer
  // format, whose counts contradict its bytes, its settings or each other,
  // or a path that is not a regular file, is refused (std::runtime_error)
  // before anything is allocated for its counts.
  static Search load(std::istream& in, const Options& run = {});
  static Search load(std::istream& in, const Problem& problem, const Options& run = {});
  static Search load(const std::string& path, const Problem& problem, const Options& run = {});

 private:
  Search() = default;
  friend class SearchLoader;
  std::unique_ptr<Impl> impl_;
};

// The whole search: ask, evaluate with Options::threads threads, tell, until
// a stop condition. An exception from the problem's routines reaches the
// caller unchanged once every thread has stopped (and the checkpoint, if
// any, is written: resuming evaluates the batch in flight again).
Result minimize(const Problem& problem, const Options& options = {});
// minimize() from a checkpoint file: goes on exactly where it was written.
// Options as for Search::load; checkpoints go on being written as `run`
// says.
Result resume(const std::string& path, const Problem& problem, const Options& run = {});

// The name of a status, of a mutation mode and of a uniform source (their
// enumerators' names), and the library's version.
const char* to_string(Status status);
const char* to_string(MutationMode mode);
const char* to_string(UniformSource source);
const char* version();

}  // namespace genet
