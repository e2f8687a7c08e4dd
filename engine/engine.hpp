// GENET_ALGOR: the evolutionary search, one engine for three editions.
//
// A run draws an initial population of feasible points, reports it, then
// iterates: tournament selection into an intermediate array with the best
// individual as elite row, measures of its spread, ranking, and one child per
// row by uniform crossover with the best individual and rare mutations; every
// feasible child that is new replaces the worst row. The editions differ in a
// handful of rules, each answered in one place below (see Edition).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "engine/settings.hpp"
#include "engine/texts.hpp"
#include "support/adapters.hpp"
#include "support/keyboard.hpp"
#include "support/output.hpp"
#include "support/problem.hpp"
#include "support/rng.hpp"

namespace genet {

// What a run talks to besides its files: the console and the keyboard.
// The console's texts are UTF-8 when the sink says so (a terminal).
struct Session {
  Sink& console;
  KeySource& keys;
};

enum class Edition {
  Continuous,  // relative coordinates, any key stops
  Mixed,       // real or grid coordinates, integer variables, keys 1 8 9
  Bilingual,   // the mixed edition in English with one problem call per point
};

// One table of individuals: up to 1000 rows of NVAR coordinates and the
// objective value in column NVAR. Rows are reached through pointers so that
// exchanging two rows moves no data.
class RowTable {
 public:
  static constexpr int kRows = 1000;
  static constexpr int kCols = kMaxVar + 1;
  RowTable();
  double* operator[](int k) { return row_[k]; }          // 0-based row
  const double* operator[](int k) const { return row_[k]; }
  void swap_rows(int a, int b) { std::swap(row_[a], row_[b]); }
  double*& slot(int k) { return row_[k]; }
  const double* const* rows() const { return row_; }

 private:
  std::unique_ptr<double[]> data_;
  double* row_[kRows];
};

class Engine {
 public:
  // Settings of every edition are held in the bilingual shape, the widest.
  struct Config {
    Edition edition = Edition::Continuous;
    BilingualSettings settings;
    int FL_FILES = 1;  // continuous edition only
  };

  Engine(const Config& config, ProblemBlock& block, const Problem& problem, Session& session);
  ~Engine();

  // A whole run: begin(), iterations until MAXITER or a stop, finish().
  void run(int NVAR, int NCON, int MINIMIZE, double PERC_LIMIT, double* XREL, double* GCON);

  // The phases of a run, public for tests and benchmarks that drive a run
  // step by step.
  void begin(int NVAR, int NCON, int MINIMIZE, double PERC_LIMIT, double* XREL, double* GCON);
  bool iteration();          // false when the keyboard stopped the search
  void prepare_breeding();   // intermediate array, its measures, ranking, parents
  bool breed();              // one child per row; false on a stop
  void end_iteration();      // deviation update, POP := INTER, progress records
  void finish();             // final report, files flushed

  // Measures of the last iteration, for tests.
  int NGEN() const { return NGEN_; }
  int last_iteration() const { return ITER_ - 1; }
  double MUT_SCALE() const { return MUT_SCALE_; }
  double MUT_GATE_W() const { return MUT_GATE_W_; }
  // The intermediate (working) array: after a completed iteration its rows
  // are those of POP.
  const RowTable& INTER() const { return completed_ ? pop_ : inter_; }
  const Unirand& unirand() const { return unirand_; }

 private:
  enum class KeyAction { None, Stop, Narrow, Widen };

  // Phases of a run.
  void start_up();
  void open_report_files();
  void grid_set_up();
  void initial_population();
  void draw_candidate(int attempt);
  bool evaluate(const double* x, double& F);
  void rank(RowTable& table, int rows);
  bool in_order(const RowTable& table, int rows) const;  // no neighbours out of order
  void insert_child();
  void range_records();
  void warm_up_report();
  void select_intermediate();
  void measure_intermediate();
  void count_coinciding();
  KeyAction QLSKEY(int key);  // what a polled key asks for
  void change_width(KeyAction action);
  // Cursors into the values both generators have produced ahead; breeding
  // draws through them (see Unirand::reserve).
  struct Draws {
    const float* u;   // UNIRAND values
    const double* q;  // QND(0, 1, 0, SEED) values
  };
  static constexpr int kUnirandPerCoordinate = 5;  // most UNIRAND draws of one coordinate
  static constexpr int kQndPerCoordinate = 3;      // most QND draws of one coordinate

  // Width of a mutation step: the spread of the array in this variable, else
  // its smoothed deviation, else (the zero area) a random refinement step.
  double step_rule(int v, Draws& d) {
    if (RANGE_[v] > EPS_) return RANGE_[v];
    if (DEV_[v] > EPS_) return DEV_[v];
    return refinement_step(v, d);
  }
  double refinement_step(int v, Draws& d) {
    const double q1 = *d.q++;
    const double q2 = *d.q++;
    if (S_.FL_INTER == 1) zero_area_record(v);
    return q1 * q2;
  }
  void zero_area_record(int v);
  // MUTMODE 1: every coordinate may mutate; 2: only where the parent equals
  // BESTX (the coordinate crossover cannot vary); other values: none.
  bool mutation_gate(int MUTMODE, double gate, int v, const double* parent, Draws& d) const {
    if (MUTMODE == 1) return *d.u++ > gate;
    if (MUTMODE == 2) {
      const double r = *d.u++;
      return r > gate && BESTX_[v] == parent[v];
    }
    return false;
  }
  // Mutates coordinate v of the child; returns the cursors past its draws
  // (passed by value so that they stay in registers in the breeding loop).
  Draws mutate(int v, double STEP, Draws d);
  bool is_duplicate(const double* child) const;
  void deviation_update();
  void progress_records();
  void final_report();
  void best_solution_records();
  void call_counter_records(Sink& target, bool file_20);
  void write_exchange_files();
  void last_problem_call();
  void pause(const std::string& text);

  // Records.
  Sink& file(int number);  // report file 17..21, opened on first use
  std::unique_ptr<Sink> open_report_file(int number) const;  // opened, not yet emptied
  void flush_files();  // report files written out
  void keep_fresh();   // report files and console written out when due
  // Records reach a report file at least this often while the search runs.
  static constexpr long kFileFlushIntervalMs = 1000;
  void population_block(Sink& target, const RowTable& table, const std::string& head,
                        const std::string& coords_head, const std::string& label);
  void coordinate_records(Sink& target, const double* row, const std::string& label);
  void intermediate_heading(Sink& out, const std::string& heading);
  void intermediate_block_before();
  void intermediate_block_after();
  void iteration_block();

  // Values as reports show them.
  double real_value(int v, double x) const;      // the problem's real value
  double relative_value(int v, double x) const;  // position in the box
  double whole(double x) const;                  // integer variable's value

  // The rules in which the editions differ.
  bool relative_coordinates() const { return edition_ == Edition::Continuous; }
  bool one_call_per_point() const { return edition_ == Edition::Bilingual; }
  bool late_revision() const {  // G1_1_2 and the bilingual edition built on it
    return edition_ == Edition::Bilingual ||
           (edition_ == Edition::Mixed && S_.revision == Revision::G1_1_2);
  }
  bool is_integer(int v) const { return !relative_coordinates() && block_.INTVAR[v] == 1; }

  Edition edition_;
  BilingualSettings S_;
  int FL_FILES_;
  ProblemBlock& block_;
  Problem problem_;
  Session& session_;
  Texts T_;
  Adapters adapters_;
  GridStorage grid_;
  Unirand unirand_;
  Qnd qnd_;
  std::unique_ptr<Sink> files_[5];

  // Arguments of the run.
  int NVAR_ = 0, NCON_ = 0, MINIMIZE_ = 1;
  double PERC_LIMIT_ = 1.0;
  double* XREL_ = nullptr;
  double* GCON_ = nullptr;

  // Working storage.
  RowTable pop_, inter_, parents_;
  const double* tour_[RowTable::kRows] = {};  // rows drawn for one tournament
  std::unique_ptr<double[]> child_store_;
  double* child_ = nullptr;
  std::unique_ptr<double[]> hist_;  // HIST(slot, variable), 1000 x 500
  double XMIN_[kMaxVar] = {}, XMAX_[kMaxVar] = {};
  double RANGE_[kMaxVar] = {}, DEV_[kMaxVar] = {}, BESTX_[kMaxVar] = {};

  // Scalars.
  int NPOP_ = 0, NGEN_ = 0, NIN_GROUP_ = 0, NGROUP_ = 0, NSEL_ = 0, NSAME_ = 0, ITER_ = 0;
  int KPRN_FILE_ = 0, KPRN_CON_ = 0;
  double EPS_ = 0, SEED_ = 0, FMEAN_ = 0, PERC_ = 0, CONV_ = 0, PSTEP_ = 0, UMUT_ = 0;
  double MUT_SCALE_ = 10.0, MUT_GATE_W_ = 0;
  std::string line_;        // a line typed during a pause (room kept from the start)
  bool iterated_ = false;  // at least one iteration has filled INTER
  bool completed_ = false;  // the last iteration ended: INTER's rows are in POP
  bool inter_in_order_ = false;  // no two neighbouring rows of INTER out of order
};

// The engine of each edition with its settings.
Engine::Config engine_config(const ContinuousSettings& settings);
Engine::Config engine_config(const MixedSettings& settings);
Engine::Config engine_config(const BilingualSettings& settings);

// The entry of the engine: one complete search with the settings of one
// edition (ContinuousSettings, MixedSettings or BilingualSettings). All
// arguments as the entry programs pass them; XREL (500 doubles) and GCON
// (2000 doubles) belong to the caller; NCON2 is read by no edition.
template <class Settings>
void GENET_ALGOR(const Settings& settings, ProblemBlock& block, const Problem& problem,
                 Session& session, int& NVAR, int& NCON, int& /*NCON2*/, int& MINIMIZE,
                 double& PERC_LIMIT, double* XREL, double* GCON) {
  Engine engine(engine_config(settings), block, problem, session);
  engine.run(NVAR, NCON, MINIMIZE, PERC_LIMIT, XREL, GCON);
}

}  // namespace genet
