#include "engine/engine.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "engine/exchange.hpp"
#include "engine/kernels.hpp"
#include "support/record.hpp"
#include "support/terminal.hpp"

namespace genet {
namespace {

constexpr double kSeed = 28395403264.0;
constexpr double kWidthLimit = static_cast<double>(1.1f);  // MUT_SCALE above it: uniform resets

Texts texts_for(Edition edition, const Sink& console) {
  const ConsoleCoding coding = console.utf8_text() ? ConsoleCoding::Terminal : ConsoleCoding::Recorded;
  return edition == Edition::Bilingual ? english_texts(coding) : russian_texts(coding);
}

void copy_row(double* to, const double* from, int columns) {
  std::memcpy(to, from, static_cast<std::size_t>(columns) * sizeof(double));
}

}  // namespace

RowTable::RowTable() : data_(new double[static_cast<std::size_t>(kRows) * kCols]()) {
  for (int k = 0; k < kRows; ++k) row_[k] = data_.get() + static_cast<std::size_t>(k) * kCols;
}

Engine::Engine(const Config& config, ProblemBlock& block, const Problem& problem, Session& session)
    : edition_(config.edition),
      S_(config.settings),
      FL_FILES_(config.FL_FILES),
      block_(block),
      problem_(problem),
      session_(session),
      T_(texts_for(config.edition, session.console)),
      adapters_(block, problem,
                config.edition == Edition::Continuous ? Adapters::Mapping::Relative
                                                      : Adapters::Mapping::Engine,
                config.edition == Edition::Bilingual),
      child_store_(new double[RowTable::kCols]()),
      hist_(new double[static_cast<std::size_t>(1000) * kMaxVar]()) {
  child_ = child_store_.get();
  line_.reserve(256);
  if (edition_ == Edition::Mixed) {
    // The range records of engine coordinates have labels one blank longer.
    for (std::string* label : {&T_.range_min, &T_.range_max, &T_.range_lower, &T_.range_upper})
      *label += ' ';
  }
  MUT_SCALE_ = S_.MUT_SCALE;
  if (!late_revision()) {
    // Progress after every iteration and a mutation gate that never changes.
    S_.NPRN_FILE = 1;
    S_.NPRN_CON = 1;
    S_.GATE_ITER = INT_MAX;
  }
  KPRN_FILE_ = KPRN_CON_ = S_.KPRN_START;
}

Engine::~Engine() = default;

// ---------------------------------------------------------------- the run

void Engine::run(int NVAR, int NCON, int MINIMIZE, double PERC_LIMIT, double* XREL, double* GCON) {
  begin(NVAR, NCON, MINIMIZE, PERC_LIMIT, XREL, GCON);
  // Without a feasible starting point there is nothing to breed from.
  if (NGEN_ > 0) {
    while (ITER_ <= S_.MAXITER && iteration()) {
    }
  }
  finish();
}

void Engine::begin(int NVAR, int NCON, int MINIMIZE, double PERC_LIMIT, double* XREL, double* GCON) {
  NVAR_ = NVAR;
  NCON_ = NCON;
  MINIMIZE_ = MINIMIZE;
  PERC_LIMIT_ = PERC_LIMIT;
  XREL_ = XREL;
  GCON_ = GCON;
  start_up();
  initial_population();
  flush_files();
  warm_up_report();
  flush_files();
  NPOP_ = S_.NPOP2;
  S_.NPOP = S_.NPOP2;
  ITER_ = 1;
}

void Engine::finish() {
  final_report();
  flush_files();
  session_.console.flush();
}

void Engine::start_up() {
  if (!relative_coordinates()) {
    if (S_.TASK_IN == 2 && !S_.task_read_by_entry)
      read_task_file(kTaskFile, NVAR_, block_.LOWER, block_.UPPER);
    if (S_.FL_GRID == 1) grid_set_up();
  }
  MUT_GATE_W_ = S_.MUT_GATE;
  NGEN_ = NIN_GROUP_ = NGROUP_ = 0;
  SEED_ = kSeed;
  qnd_(-1, 1, 1, SEED_);
  open_report_files();
  EPS_ = S_.EPS0;
}

void Engine::open_report_files() {
  bool open[5];
  if (relative_coordinates()) {
    const bool inter = FL_FILES_ == 1 && S_.FL_INTER == 1;
    open[0] = open[4] = FL_FILES_ == 1;
    open[1] = open[2] = open[3] = inter;
  } else {
    open[0] = open[4] = true;
    open[1] = open[2] = S_.FL_INTER == 1;
    open[3] = S_.FL_ITER == 1;
  }
  // Every file is known to open before any is emptied: a start-up that
  // fails leaves the previous run's files whole.
  for (int n = 0; n < 5; ++n)
    if (open[n]) files_[n] = open_report_file(17 + n);
  for (auto& f : files_)
    if (f) f->truncate();
}

std::unique_ptr<Sink> Engine::open_report_file(int number) const {
  const std::string& name = T_.file_name[number - 17];
  auto sink = std::make_unique<Sink>(name, kFileFlushIntervalMs, false);
  sink->open(name);
  return sink;
}

Sink& Engine::file(int number) {
  auto& f = files_[number - 17];
  if (!f) {
    // A record for a file that start-up did not open opens it under its name.
    f = open_report_file(number);
    f->truncate();
  }
  return *f;
}

void Engine::flush_files() {
  for (auto& f : files_)
    if (f) f->flush();
}

// Called once per drawn point and per child: what waits in a buffer reaches
// the files within a second and the console within its interval, for one
// look at the clock.
void Engine::keep_fresh() {
  const long long now = coarse_now_ns();
  session_.console.keep_fresh(now);
  for (auto& f : files_)
    if (f) f->keep_fresh(now);
}

void Engine::grid_set_up() {
  const double NGRID = static_cast<double>(S_.NGRID);
  const int h = S_.NGRID / 2;
  for (int i = 0; i < NVAR_; ++i) {
    grid_.GSTEP[i] = std::fabs((block_.UPPER[i] - block_.LOWER[i]) / NGRID);
    grid_.GMID[i] = (block_.UPPER[i] + block_.LOWER[i]) / 2.0;
    grid_.UPPER0[i] = block_.UPPER[i];
    grid_.LOWER0[i] = block_.LOWER[i];
    block_.LOWER[i] = -h;
    block_.UPPER[i] = h;
    block_.INTVAR[i] = 1;
  }
  adapters_.use_grid(&grid_);
}

// ------------------------------------------------------ initial population

void Engine::initial_population() {
  write_record(file(17), T_.stat_heading);
  for (int attempt = 1; attempt <= S_.MAX_TRIES && NGEN_ < S_.NPOP; ++attempt) {
    draw_candidate(attempt);
    keep_fresh();
    double F;
    if (evaluate(XREL_, F)) {
      ++NGEN_;
      ++NIN_GROUP_;
      double* row = pop_[NGEN_ - 1];
      copy_row(row, XREL_, NVAR_);
      row[NVAR_] = F;
    }
    if (NIN_GROUP_ == S_.GROUP_SIZE) {
      NIN_GROUP_ = 0;
      ++NGROUP_;
      write_record(session_.console, NGROUP_, T_.group_head_con, S_.GROUP_SIZE, T_.group_tail_con);
      write_record(file(17), NGROUP_, T_.group_head_file, S_.GROUP_SIZE, T_.group_tail_file);
    }
  }

  // Only individuals that were drawn and evaluated are ranked and reported.
  if (NGEN_ > S_.NPOP2 || (NGEN_ == S_.NPOP && S_.NPOP2 >= S_.NPOP)) rank(pop_, NGEN_);

  if (NGEN_ < S_.NPOP) {
    write_record(session_.console, T_.shortfall_con);
    write_record(session_.console, T_.shortfall_count_con, NGEN_, T_.shortfall_tail_con);
    pause(T_.pause);
    write_record(file(17), T_.shortfall_file);
    write_record(file(17), T_.shortfall_count_file, NGEN_, T_.shortfall_tail_file);
  }
  range_records();
}

void Engine::draw_candidate(int attempt) {
  for (int i = 0; i < NVAR_; ++i) {
    const double r = unirand_.next();
    if (relative_coordinates()) {
      XREL_[i] = r;
    } else if (!is_integer(i)) {
      XREL_[i] = (block_.UPPER[i] - block_.LOWER[i]) * r + block_.LOWER[i];
    } else if (r < 0.5) {
      const double t = ((block_.UPPER[i] + 1.0) - block_.LOWER[i]) * r;
      XREL_[i] = whole((block_.LOWER[i] - 1.0) + t);
    } else {
      XREL_[i] = whole(((block_.UPPER[i] + 1.0) - block_.LOWER[i]) * r + block_.LOWER[i]);
    }
  }
  if (edition_ == Edition::Bilingual && S_.FL_START == 1 && attempt == 1)
    copy_row(XREL_, S_.XSTART, NVAR_);
}

// Constraint values through QROBLH; a feasible point gets its objective
// value after the MINIMIZE rule. The bilingual edition takes every objective
// value from the problem's single routine.
bool Engine::evaluate(const double* x, double& F) {
  adapters_.QROBLH(x, GCON_, NVAR_, NCON_);
  if (one_call_per_point()) F = adapters_.FH_LAST;
  bool feasible = true;
  for (int j = 0; j < NCON_; ++j)
    if (GCON_[j] < 0.0) feasible = false;
  if (!feasible) return false;
  if (!one_call_per_point()) adapters_.QROBLK(x, F, NVAR_);
  if (MINIMIZE_ == 0) F = -F;
  return true;
}

// Stable bubble sort of rows 1..rows by the value in column NVAR.
void Engine::rank(RowTable& table, int rows) {
  const int f = NVAR_;
  for (int p = 1; p <= rows - 1; ++p)
    for (int t = 0; t < rows - p; ++t)
      if (table[t][f] > table[t + 1][f]) table.swap_rows(t, t + 1);
}

bool Engine::in_order(const RowTable& table, int rows) const {
  for (int t = 0; t + 1 < rows; ++t)
    if (table[t][NVAR_] > table[t + 1][NVAR_]) return false;
  return true;
}

// The child takes the place of the worst row (the old row's storage holds the
// next child), and the array is ranked again. When no two neighbouring rows
// are out of order, the full bubble sort only carries the new row upwards
// past every row of strictly greater value, one row per pass, and leaves no
// neighbours out of order: that is done directly. (Values that compare false
// both ways, NaN, can leave neighbours out of order; then the sort runs.)
void Engine::insert_child() {
  std::swap(child_, inter_.slot(NPOP_ - 1));
  if (!inter_in_order_) {
    rank(inter_, NPOP_);
    inter_in_order_ = in_order(inter_, NPOP_);
    return;
  }
  const int f = NVAR_;
  for (int q = NPOP_ - 1; q > 0 && inter_[q - 1][f] > inter_[q][f]; --q) inter_.swap_rows(q - 1, q);
}

void Engine::range_records() {
  Sink& out = file(17);
  write_record(out, T_.ranges_heading);
  for (int i = 0; i < NVAR_; ++i) {
    XMIN_[i] = 1e30;
    XMAX_[i] = -1e30;
    for (int k = 0; k < NGEN_; ++k) {
      if (pop_[k][i] < XMIN_[i]) XMIN_[i] = pop_[k][i];
      if (pop_[k][i] > XMAX_[i]) XMAX_[i] = pop_[k][i];
    }
    const int number = i + 1;
    if (!relative_coordinates()) {
      write_record(out, number, T_.range_min, XMIN_[i], T_.range_max, XMAX_[i]);
      write_record(out, number, T_.range_lower, block_.LOWER[i], T_.range_upper, block_.UPPER[i]);
      continue;
    }
    if (S_.FL_REAL == 1) {
      write_record(out, number, T_.range_min, real_value(i, XMIN_[i]), T_.range_max,
                   real_value(i, XMAX_[i]));
      write_record(out, number, T_.range_lower, block_.LOWER[i], T_.range_upper, block_.UPPER[i]);
    } else if (S_.FL_REAL == 0) {
      write_record(out, number, T_.range_min, XMIN_[i], T_.range_max, XMAX_[i]);
      write_record(out, number, T_.range_lower, 0.0, T_.range_upper, 1.0);
    }
    write_record(out);
  }
  write_record(out);
}

void Engine::warm_up_report() {
  Sink& out = file(17);
  write_record(out, T_.warmup_heading);
  for (int k = 0; k < NGEN_; ++k) {
    write_record(out, k + 1, T_.value_head, pop_[k][NVAR_]);
    write_record(out, T_.coords_head_warmup);
    coordinate_records(out, pop_[k], T_.label_variable);
  }
}

// ----------------------------------------------------------- the main loop

bool Engine::iteration() {
  prepare_breeding();
  if (!breed()) return false;
  end_iteration();
  return true;
}

void Engine::prepare_breeding() {
  NSEL_ = ITER_ == 1 ? NGEN_ : S_.NPOP2;
  completed_ = false;
  select_intermediate();
  measure_intermediate();
  iterated_ = true;
  if (S_.FL_INTER == 1) intermediate_block_before();
  rank(inter_, NPOP_);
  inter_in_order_ = in_order(inter_, NPOP_);
  count_coinciding();
  if (S_.FL_INTER == 1) intermediate_block_after();
  for (int k = 0; k < NPOP_; ++k) copy_row(parents_[k], inter_[k], NVAR_ + 1);
  copy_row(BESTX_, inter_[0], NVAR_);
  PSTEP_ = S_.PSTEP0;
  EPS_ = S_.EPS0;
}

void Engine::end_iteration() {
  if (S_.FL_ITER == 1) iteration_block();
  deviation_update();
  // POP := INTER by exchanging the rows: POP now holds the working array,
  // and INTER() answers with it until the next selection rebuilds INTER.
  for (int k = 0; k < NPOP_; ++k) std::swap(pop_.slot(k), inter_.slot(k));
  completed_ = true;
  progress_records();
  ++ITER_;
}

// Tournaments with replacement fill rows 2..NPOP; row 1 is the elite.
void Engine::select_intermediate() {
  const int f = NVAR_;
  double sum = 0.0;
  for (int r = 1; r < NPOP_; ++r) {
    for (int t = 0; t < S_.TSIZE; ++t) {
      const double u = unirand_.next();
      int k = static_cast<int>(static_cast<double>(NSEL_) * u + 1.0);
      if (k > NSEL_) k = NSEL_;  // u = 1.0 would point past the pool
      tour_[t] = pop_[k - 1];
    }
    // One bubble pass: the smallest value ends last, the later drawn on ties.
    for (int t = 0; t < S_.TSIZE - 1; ++t)
      if (tour_[t][f] < tour_[t + 1][f]) std::swap(tour_[t], tour_[t + 1]);
    copy_row(inter_[r], tour_[S_.TSIZE - 1], NVAR_ + 1);
    sum += inter_[r][f];
  }
  copy_row(inter_[0], pop_[0], NVAR_ + 1);
  FMEAN_ = (sum + inter_[0][f]) / NPOP_;
  PERC_ = std::fabs((FMEAN_ - pop_[0][f]) / FMEAN_ * 100.0);
}

void Engine::measure_intermediate() {
  double lo[kMaxVar], hi[kMaxVar];
  column_extremes(inter_.rows(), NPOP_, NVAR_, lo, hi);
  double sum = 0.0;
  for (int v = 0; v < NVAR_; ++v) {
    RANGE_[v] = std::fabs(hi[v] - lo[v]);
    sum += RANGE_[v];
  }
  CONV_ = sum / NVAR_;
}

void Engine::count_coinciding() {
  NSAME_ = 0;
  for (int t = 0; t + 1 < NPOP_; ++t)
    if (inter_[t][NVAR_] == inter_[t + 1][NVAR_]) ++NSAME_;
}

// One child per row of the ranked intermediate array.
bool Engine::breed() {
  KeySource& keys = session_.keys;
  const double CROSS_GATE = S_.CROSS_GATE;
  const int MUTMODE = S_.MUTMODE;
  const double gate = MUT_GATE_W_;  // redrawn only between iterations
  for (int J = 0; J < NPOP_; ++J) {
    const double* parent = parents_[J];
    double* child = child_;
    Draws d{unirand_.reserve(kUnirandPerCoordinate * NVAR_),
            qnd_.reserve_unit(kQndPerCoordinate * NVAR_)};
    // The keyboard is polled before every coordinate; when no key can be
    // due within this child, the polls are counted in one go.
    const bool quiet = keys.skip(NVAR_);
    for (int v = 0; v < NVAR_; ++v) {
      if (!quiet) {
        const int key = keys.poll();
        if (key != KeySource::kNoKey) {
          const KeyAction action = QLSKEY(key);
          if (action == KeyAction::Stop) {
            unirand_.release(d.u);
            qnd_.release(d.q);
            return false;
          }
          if (action != KeyAction::None) change_width(action);
        }
      }
      const double* source = *d.u++ < CROSS_GATE ? BESTX_ : parent;
      child[v] = source[v];
      const double step = step_rule(v, d);
      if (mutation_gate(MUTMODE, gate, v, parent, d)) d = mutate(v, step, d);
    }
    unirand_.release(d.u);
    qnd_.release(d.q);
    keep_fresh();
    double F;
    if (!evaluate(child_, F)) continue;
    child_[NVAR_] = F;
    if (is_duplicate(child_)) continue;
    insert_child();
  }
  return true;
}

// The poll before every coordinate. A space pauses until Enter. The
// continuous edition stops on any other key; the others stop on "1" and
// change the width of the resets on "9" and "8".
Engine::KeyAction Engine::QLSKEY(int key) {
  if (key == KeySource::kStopRequest) return KeyAction::Stop;
  if (key == ' ') {
    session_.console.flush();
    session_.keys.announce_pause();
    session_.keys.read_line(line_);
    return KeyAction::None;
  }
  if (relative_coordinates()) return KeyAction::Stop;
  switch (key) {
    case '1': return KeyAction::Stop;
    case '9': return KeyAction::Narrow;
    case '8': return KeyAction::Widen;
    default: return KeyAction::None;
  }
}

void Engine::change_width(KeyAction action) {
  const bool narrow = action == KeyAction::Narrow;
  if (narrow) {
    // The bilingual edition multiplies by the double 0.1, the mixed one divides by 10.
    MUT_SCALE_ = edition_ == Edition::Bilingual ? MUT_SCALE_ * 0.1 : MUT_SCALE_ / 10.0;
  } else {
    MUT_SCALE_ = MUT_SCALE_ * 10.0;
  }
  // The record holds the new value, after a label in the bilingual edition.
  const std::string& label = narrow ? T_.key_divide : T_.key_multiply;
  if (label.empty()) {
    write_record(session_.console, MUT_SCALE_);
  } else {
    write_record(session_.console, label, MUT_SCALE_);
  }
}

void Engine::zero_area_record(int v) { write_record(file(21), v + 1, T_.zero_refining); }

Engine::Draws Engine::mutate(int v, double STEP, Draws d) {
  if (DEV_[v] > EPS_) PSTEP_ = S_.PSTEP0;
  if (PERC_ <= PERC_LIMIT_ && DEV_[v] <= EPS_) {
    PSTEP_ = S_.PSTEP1;
    EPS_ = S_.EPS1;
  }
  if (S_.USRC == 1) {
    UMUT_ = *d.u++;
  } else if (S_.USRC == 2) {
    UMUT_ = *d.q++;
  }
  const double r = *d.u++;
  const double L = block_.LOWER[v], U = block_.UPPER[v];
  double& x = child_[v];
  if (r > PSTEP_) {  // reset
    if (relative_coordinates()) {
      x = UMUT_;
    } else if (is_integer(v)) {
      x = whole((L - 1.0) + ((U + 1.0) - L) * UMUT_);
    } else {
      const double s = *d.u++;
      if (MUT_SCALE_ > kWidthLimit || s >= 0.5) {
        x = (U - L) * UMUT_ + L;
      } else {
        const double h = (U - L) / 2.0;
        x = ((UMUT_ * 2.0 - 1.0) * h) * MUT_SCALE_ + x;
      }
    }
  } else {  // step
    const double stepped = (UMUT_ * 2.0 - 1.0) * STEP + x;
    x = is_integer(v) ? whole(stepped) : stepped;
  }
  return d;
}

// A child equal in every coordinate to a row of the working array is a copy.
bool Engine::is_duplicate(const double* child) const {
  // Rows of a converged array agree in most coordinates, so the comparison
  // runs in blocks of eight without an exit inside a block.
  constexpr int kChunk = 8;
  for (int k = 0; k < NPOP_; ++k) {
    const double* row = inter_[k];
    int v = 0;
    bool equal = true;
    for (; equal && v + kChunk <= NVAR_; v += kChunk) {
      bool block = true;
      for (int i = 0; i < kChunk; ++i) block &= row[v + i] == child[v + i];
      equal = block;
    }
    for (; equal && v < NVAR_; ++v) equal = row[v] == child[v];
    if (equal) return true;
  }
  return false;
}

// Mean absolute deviation of every variable over the working array, kept in
// a short history and smoothed into DEV for the next iteration's steps.
void Engine::deviation_update() {
  const int H = S_.HLEN;
  auto slot = [&](int s) { return hist_.get() + static_cast<std::size_t>(s) * kMaxVar; };
  mean_abs_deviation(inter_.rows(), NPOP_, NVAR_, DEV_);
  bool stored = false;
  double* newest = slot(H - 1);
  for (int v = 0; v < NVAR_; ++v) {
    if (DEV_[v] >= EPS_) {
      stored = true;
      newest[v] = DEV_[v];
    }
  }
  if (stored)
    for (int s = 0; s < H - 1; ++s) copy_row(slot(s), slot(s + 1), NVAR_);
  // Smoothing: the mean of the older slots above EPS.
  int count[kMaxVar];
  double sum[kMaxVar];
  for (int v = 0; v < NVAR_; ++v) {
    count[v] = 0;
    sum[v] = 0.0;
  }
  for (int s = 0; s < H - 1; ++s) {
    const double* h = slot(s);
    for (int v = 0; v < NVAR_; ++v)
      if (h[v] > EPS_) {
        ++count[v];
        sum[v] += h[v];
      }
  }
  for (int v = 0; v < NVAR_; ++v) {
    if (count[v] > 0) DEV_[v] = sum[v] / count[v];
    if (DEV_[v] <= S_.EPS0 && S_.FL_INTER == 1) write_record(file(21), v + 1, T_.zero_needed);
  }
}

// Best value and convergence parameter of the iteration, to report file 21
// and the console, each every NPRN iterations (and always for the first).
void Engine::progress_records() {
  ++KPRN_CON_;
  ++KPRN_FILE_;
  if (ITER_ > S_.GATE_ITER) MUT_GATE_W_ = unirand_.next() > S_.GATE_P ? S_.MUT_GATE2 : S_.MUT_GATE;
  const double best = INTER()[0][NVAR_];
  if (KPRN_FILE_ < 0 || KPRN_FILE_ == S_.NPRN_FILE) {
    write_record(file(21), ITER_, T_.progress_iter_file, T_.progress_value_file, best);
    write_record(file(21), T_.progress_conv_file, CONV_);
    KPRN_FILE_ = 0;
  }
  if (KPRN_CON_ < 0 || KPRN_CON_ == S_.NPRN_CON) {
    write_record(session_.console, ITER_, T_.progress_iter_con, T_.progress_value_con, best);
    write_record(session_.console, T_.progress_conv_con, CONV_);
    KPRN_CON_ = 0;
  }
}

// --------------------------------------------------------------- reports

void Engine::population_block(Sink& target, const RowTable& table, const std::string& head,
                              const std::string& coords_head, const std::string& label) {
  for (int k = 0; k < NPOP_; ++k) {
    write_record(target, k + 1, head, table[k][NVAR_]);
    write_record(target, coords_head);
    coordinate_records(target, table[k], label);
  }
}

// Coordinates of one individual: real values one per record, or relative
// values (the continuous edition puts all of them in one record).
void Engine::coordinate_records(Sink& target, const double* row, const std::string& label) {
  if (S_.FL_REAL == 1) {
    for (int v = 0; v < NVAR_; ++v) {
      const double y = relative_coordinates() ? real_value(v, row[v])
                       : S_.FL_GRID == 1      ? row[v] * grid_.GSTEP[v]
                                              : row[v];
      write_record(target, v + 1, label, y);
    }
  } else if (S_.FL_REAL == 0) {
    if (relative_coordinates()) {
      write_record(target, std::span<const double>(row, static_cast<std::size_t>(NVAR_)));
    } else {
      for (int v = 0; v < NVAR_; ++v) write_record(target, v + 1, label, relative_value(v, row[v]));
    }
  }
}

// The head of the blocks of report files 18 and 19.
void Engine::intermediate_heading(Sink& out, const std::string& heading) {
  write_record(out);
  write_record(out, ITER_, T_.iteration);
  write_record(out, heading);
  write_record(out);
}

void Engine::intermediate_block_before() {
  Sink& out = file(18);
  intermediate_heading(out, T_.before_ranking);
  population_block(out, inter_, T_.value_head, T_.coords_head, T_.label_variable);
  write_record(out, ITER_, T_.iteration);
  write_record(out, T_.perc_head, PERC_, T_.perc_tail);
  write_record(out, T_.conv_inter, CONV_);
}

void Engine::intermediate_block_after() {
  Sink& out = file(19);
  intermediate_heading(out, T_.after_ranking);
  write_record(out, T_.size_head, NPOP_, T_.size_tail);
  write_record(out, NSAME_, T_.same_tail);
  write_record(out);
  population_block(out, inter_, T_.value_head, T_.coords_head, T_.label_variable);
}

void Engine::iteration_block() {
  Sink& out = file(20);
  write_record(out);
  write_record(out, ITER_, T_.iteration_block);
  population_block(out, inter_, T_.value_head_iteration, T_.coords_head, T_.label_coordinate);
}

void Engine::final_report() {
  // Without any iteration the best individual is that of the initial
  // population (the first of the smallest values: it may not be ranked).
  if (!iterated_ && NGEN_ > 0) {
    int best = 0;
    for (int k = 1; k < NGEN_; ++k)
      if (pop_[k][NVAR_] < pop_[best][NVAR_]) best = k;
    copy_row(inter_[0], pop_[best], NVAR_ + 1);
  }
  const bool have_solution = NGEN_ > 0;
  if (have_solution) {
    if (late_revision()) {
      copy_row(XREL_, INTER()[0], NVAR_);
      if (block_.FINAL_X == 1) block_.FINAL_X = 11;
      best_solution_records();
    } else if (block_.FINAL_X == 1) {
      copy_row(XREL_, INTER()[0], NVAR_);
      best_solution_records();
    }
  }
  call_counter_records(file(21), false);
  const bool counters_to_20 = relative_coordinates() ? block_.FINAL_20 == 1 : S_.FL_ITER == 1;
  if (counters_to_20) call_counter_records(file(20), true);
  if (!relative_coordinates() && S_.FL_GRID == 1 && have_solution) write_exchange_files();
  if (late_revision() && block_.FINAL_X == 11 && have_solution) last_problem_call();
}

void Engine::best_solution_records() {
  Sink& out = file(21);
  const double* best = INTER()[0];
  write_record(out);
  write_record(out);
  write_record(out, T_.final_value, best[NVAR_]);
  write_record(out, T_.final_real);
  for (int v = 0; v < NVAR_; ++v) {
    const double y = relative_coordinates() ? real_value(v, best[v])
                     : S_.FL_GRID == 1      ? best[v] * grid_.GSTEP[v] + grid_.GMID[v]
                                            : best[v];
    write_record(out, v + 1, T_.label_coordinate, y);
  }
  write_record(out);
  write_record(out, T_.final_relative);
  if (relative_coordinates()) {
    write_record(out, std::span<const double>(best, static_cast<std::size_t>(NVAR_)));
  } else {
    for (int v = 0; v < NVAR_; ++v)
      write_record(out, v + 1, T_.label_coordinate, relative_value(v, best[v]));
  }
}

void Engine::call_counter_records(Sink& out, bool file_20) {
  if (edition_ != Edition::Bilingual) {
    if (!file_20) write_record(out);
    write_record(out, T_.calls_objective, block_.NCALL_K);
    write_record(out, T_.calls_constraints, block_.NCALL_H);
    return;
  }
  if (!file_20) write_record(out);
  write_record(out, file_20 ? T_.calls_goal_file20 : T_.calls_goal, block_.NCALL_H);
  write_record(out);
  write_record(out, T_.activations, block_.NCALL_BAD);
  // Fixed layout: constraint number in 4 columns, count in 9.
  for (int j = 0; j < NCON_; ++j) {
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%4d", j + 1);
    out.put(T_.constraint_label.data(), T_.constraint_label.size());
    out.put(numbers, std::strlen(numbers));
    std::snprintf(numbers, sizeof numbers, "%9d", block_.VIOL_FIRST[j]);
    out.put(T_.constraint_dash.data(), T_.constraint_dash.size());
    out.put(numbers, std::strlen(numbers));
    out.put(T_.constraint_tail.data(), T_.constraint_tail.size());
    out.put('\n');
  }
  write_record(out);
}

// Grid mode hands the next run a box two grid steps wide around the best
// grid point, and keeps the box this run started from.
void Engine::write_exchange_files() {
  // Every report record is on disk before the exchange files.
  flush_files();
  session_.console.flush();
  const double* best = INTER()[0];
  double lower[kMaxVar], upper[kMaxVar];
  for (int i = 0; i < NVAR_; ++i) {
    block_.LOWER[i] = (best[i] - 1.0) * grid_.GSTEP[i];
    block_.UPPER[i] = (best[i] + 1.0) * grid_.GSTEP[i];
  }
  for (int i = 0; i < NVAR_; ++i) {
    lower[i] = grid_.GMID[i] + block_.LOWER[i];
    upper[i] = grid_.GMID[i] + block_.UPPER[i];
  }
  const BoxFile boxes[] = {{kTaskFile, lower, upper}, {kTaskFileOld, grid_.LOWER0, grid_.UPPER0}};
  write_box_files(NVAR_, boxes);
}

// A last call of the problem at the best point after the report: direct
// PROG_K with the engine's coordinates in G1_1_2, through QROBLH in the
// bilingual edition.
void Engine::last_problem_call() {
  if (edition_ == Edition::Bilingual) {
    adapters_.QROBLH(XREL_, GCON_, NVAR_, NCON_);
  } else {
    double f = 0.0;
    problem_.PROG_K(XREL_, f, NVAR_);
  }
}

// The pause after a shortfall: an empty line (or the end of input) goes on;
// any other line is run as a command and the pause text shows again.
void Engine::pause(const std::string& text) {
  std::string& line = line_;
  for (;;) {
    session_.console.put(text.data(), text.size());
    session_.console.put('\n');
    session_.console.flush();
    if (!session_.keys.read_line(line) || line.empty()) return;
    // A stop signal ends the pause; a half-typed line is not run.
    if (ConsoleSession::stop_requested()) return;
    // The command runs with the terminal in the user's mode, so that it
    // echoes and reads lines as usual.
    ConsoleSession::cooked_mode();
    const int status = std::system(line.c_str());
    ConsoleSession::run_mode();
    (void)status;  // the command's outcome is the user's to see; the pause goes on
  }
}

double Engine::real_value(int v, double x) const {
  return (block_.UPPER[v] - block_.LOWER[v]) * x + block_.LOWER[v];
}

double Engine::relative_value(int v, double x) const {
  return (x - block_.LOWER[v]) / (block_.UPPER[v] - block_.LOWER[v]);
}

// Truncation toward zero through a 32-bit integer; values outside its range
// (and NaN) give the smallest integer, as the processor's conversion does.
double Engine::whole(double x) const {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<double>(static_cast<int>(x));
  return static_cast<double>(INT_MIN);
}

// ---------------------------------------------------------- entry points

Engine::Config engine_config(const ContinuousSettings& settings) {
  Engine::Config config;
  config.edition = Edition::Continuous;
  static_cast<SearchSettings&>(config.settings) = settings;
  config.FL_FILES = settings.FL_FILES;
  return config;
}

Engine::Config engine_config(const MixedSettings& settings) {
  Engine::Config config;
  config.edition = Edition::Mixed;
  static_cast<MixedSettings&>(config.settings) = settings;
  return config;
}

Engine::Config engine_config(const BilingualSettings& settings) {
  Engine::Config config;
  config.edition = Edition::Bilingual;
  config.settings = settings;
  return config;
}

}  // namespace genet
