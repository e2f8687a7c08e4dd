/*
 * Turns the engine's search events into report records on the console and on report files numbered
 * 17 to 21, held in files_ at index number minus 17. The texts come from the edition and from
 * whether the console takes UTF-8, so that flag must be set before construction, as run_program
 * does before making the session. open_report_files() at started() opens every file it needs
 * before it empties any, and file() opens a missing one on first use. The buffers are refreshed at
 * each told point, and coordinates are converted between relative and real values through each
 * variable's lower and upper bound.
 */
#include "console/report.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "console/clock.hpp"
#include "console/record.hpp"
#include "console/terminal.hpp"

namespace genet {
namespace {

// The console's coding picks the Terminal or Recorded variant of the texts; the bilingual edition
// uses the English texts and every other edition the Russian ones.
Texts texts_for(Edition edition, const Sink& console) {
  const ConsoleCoding coding = console.utf8_text() ? ConsoleCoding::Terminal : ConsoleCoding::Recorded;
  Texts t = edition == Edition::Bilingual ? english_texts(coding) : russian_texts(coding);
  if (edition == Edition::Mixed) {
    // The range records of engine coordinates have labels one blank longer.
    for (std::string* label : {&t.range_min, &t.range_max, &t.range_lower, &t.range_upper}) *label += ' ';
  }
  return t;
}

}  // namespace

// T_ is built from the console's UTF-8 flag as it stands now; changing that flag later does not
// change the texts.
ReportWriter::ReportWriter(Edition edition, const BilingualSettings& settings, int FL_FILES,
                           ProblemBlock& block, Session& session, double* XREL)
    : edition_(edition),
      S_(settings),
      FL_FILES_(FL_FILES),
      block_(block),
      session_(session),
      XREL_(XREL),
      T_(texts_for(edition, session.console)) {
  line_.reserve(256);
  // Forcing both print intervals to 1 makes progress_records() write a record after every
  // iteration.
  if (!late_revision()) {
    // Progress after every iteration.
    S_.NPRN_FILE = 1;
    S_.NPRN_CON = 1;
  }
  // progress_records() increments each counter before it tests it. With NPRN 5 and a start of 4,
  // the first iteration writes and every fifth one after it; a start below -1 also writes on the
  // first iteration.
  KPRN_FILE_ = KPRN_CON_ = S_.KPRN_START;
}

ReportWriter::~ReportWriter() = default;

// ------------------------------------------------------------ report files

void ReportWriter::open_report_files() {
  // open[n] stands for file 17 + n: index 0 is file 17, 1 is 18, 2 is 19, 3 is 20 and 4 is 21.
  bool open[5];
  if (relative_coordinates()) {
    // In relative mode the files open only when FL_FILES is 1, and files 18, 19 and 20 also need
    // FL_INTER.
    const bool inter = FL_FILES_ == 1 && S_.FL_INTER == 1;
    open[0] = open[4] = FL_FILES_ == 1;
    open[1] = open[2] = open[3] = inter;
  } else {
    // Otherwise files 17 and 21 always open, 18 and 19 follow FL_INTER and 20 follows FL_ITER.
    open[0] = open[4] = true;
    open[1] = open[2] = S_.FL_INTER == 1;
    open[3] = S_.FL_ITER == 1;
  }
  // Every file is known to open before any is emptied: a start-up that
  // fails leaves the previous run's files whole.
  for (int n = 0; n < 5; ++n)
    if (open[n]) files_[n] = open_report_file(17 + n);
  // A failed open() throws before this loop runs, so no file has been emptied yet.
  for (auto& f : files_)
    if (f) f->truncate();
}

// The sink gets a timed flush but no flush at record end. open() does not empty the file, so every
// caller must truncate() it.
std::unique_ptr<Sink> ReportWriter::open_report_file(int number) const {
  const std::string& name = T_.file_name[number - 17];
  auto sink = std::make_unique<Sink>(name, kFileFlushIntervalMs, false);
  sink->open(name);
  return sink;
}

// The number must be 17 to 21, since files_ is indexed by number minus 17.
Sink& ReportWriter::file(int number) {
  auto& f = files_[number - 17];
  if (!f) {
    // A record for a file that start-up did not open opens it under its name.
    f = open_report_file(number);
    f->truncate();
  }
  return *f;
}

void ReportWriter::flush_files() {
  for (auto& f : files_)
    if (f) f->flush();
}

// Called once per told point: what waits in a buffer reaches the files
// within a second and the console within its interval, for one look at the
// clock.
void ReportWriter::keep_fresh() {
  // One clock read serves the console and every file.
  const long long now = coarse_now_ns();
  session_.console.keep_fresh(now);
  for (auto& f : files_)
    if (f) f->keep_fresh(now);
}

// ------------------------------------------------------ initial population

void ReportWriter::started(const core::Search&) {
  open_report_files();
  write_record(file(17), T_.stat_heading);
}

void ReportWriter::point_told(const core::Search& s, bool accepted) {
  // The refresh comes before the phase test, so points told after the initial phase still push
  // waiting output out.
  keep_fresh();
  if (s.phase() != core::Search::Phase::Initial) return;
  if (accepted) ++NIN_GROUP_;
  // Only accepted points count. With GROUP_SIZE 10, a group record goes out at the 10th accepted
  // point, after which the count starts again from zero.
  if (NIN_GROUP_ == S_.GROUP_SIZE) {
    NIN_GROUP_ = 0;
    ++NGROUP_;
    write_record(session_.console, NGROUP_, T_.group_head_con, S_.GROUP_SIZE, T_.group_tail_con);
    write_record(file(17), NGROUP_, T_.group_head_file, S_.GROUP_SIZE, T_.group_tail_file);
  }
}

void ReportWriter::shortfall(const core::Search& s) {
  write_record(session_.console, T_.shortfall_con);
  write_record(session_.console, T_.shortfall_count_con, s.NGEN(), T_.shortfall_tail_con);
  // The console records go out before the pause, so the user sees them; the file records are
  // written only after the pause ends.
  pause(T_.pause);
  write_record(file(17), T_.shortfall_file);
  write_record(file(17), T_.shortfall_count_file, s.NGEN(), T_.shortfall_tail_file);
}

void ReportWriter::initial_population_done(const core::Search& s) {
  range_records(s);
  // Each section is flushed as it finishes, so it is already on disk if a later write fails.
  flush_files();
  warm_up_report(s);
  flush_files();
}

void ReportWriter::range_records(const core::Search& s) {
  Sink& out = file(17);
  write_record(out, T_.ranges_heading);
  const core::RowTable& pop = s.POP();
  for (int i = 0; i < s.NVAR(); ++i) {
    // The seeds ±1e30 are what appear in the record if NGEN is 0.
    double XMIN = 1e30, XMAX = -1e30;
    for (int k = 0; k < s.NGEN(); ++k) {
      if (pop[k][i] < XMIN) XMIN = pop[k][i];
      if (pop[k][i] > XMAX) XMAX = pop[k][i];
    }
    const int number = i + 1;
    if (!relative_coordinates()) {
      write_record(out, number, T_.range_min, XMIN, T_.range_max, XMAX);
      write_record(out, number, T_.range_lower, s.lower()[i], T_.range_upper, s.upper()[i]);
      continue;
    }
    // With FL_REAL 1 the extremes are shown in real units next to the real bounds; with FL_REAL 0
    // the relative extremes are shown next to the bounds 0 and 1. Any other value writes only the
    // blank record.
    if (S_.FL_REAL == 1) {
      write_record(out, number, T_.range_min, real_value(s, i, XMIN), T_.range_max, real_value(s, i, XMAX));
      write_record(out, number, T_.range_lower, s.lower()[i], T_.range_upper, s.upper()[i]);
    } else if (S_.FL_REAL == 0) {
      write_record(out, number, T_.range_min, XMIN, T_.range_max, XMAX);
      write_record(out, number, T_.range_lower, 0.0, T_.range_upper, 1.0);
    }
    write_record(out);
  }
  write_record(out);
}

void ReportWriter::warm_up_report(const core::Search& s) {
  Sink& out = file(17);
  write_record(out, T_.warmup_heading);
  for (int k = 0; k < s.NGEN(); ++k) {
    // Element NVAR of a population row holds the value at that point.
    write_record(out, k + 1, T_.value_head, s.POP()[k][s.NVAR()]);
    write_record(out, T_.coords_head_warmup);
    coordinate_records(s, out, s.POP()[k], T_.label_variable);
  }
}

// ----------------------------------------------------------- the main loop

// The head of the blocks of report files 18 and 19.
void ReportWriter::intermediate_heading(const core::Search& s, Sink& out, const std::string& heading) {
  write_record(out);
  write_record(out, s.ITER(), T_.iteration);
  write_record(out, heading);
  write_record(out);
}

void ReportWriter::intermediate_selected(const core::Search& s) {
  if (S_.FL_INTER != 1) return;
  Sink& out = file(18);
  intermediate_heading(s, out, T_.before_ranking);
  population_block(s, out, s.INTER(), T_.value_head, T_.coords_head, T_.label_variable);
  write_record(out, s.ITER(), T_.iteration);
  write_record(out, T_.perc_head, s.PERC(), T_.perc_tail);
  write_record(out, T_.conv_inter, s.CONV());
}

void ReportWriter::intermediate_ranked(const core::Search& s) {
  if (S_.FL_INTER != 1) return;
  const core::RowTable& inter = s.INTER();
  // This counts adjacent pairs in ranked order, not points: the values 3, 3, 3, 5 give NSAME = 2.
  int NSAME = 0;  // neighbours of equal value
  for (int t = 0; t + 1 < s.NPOP(); ++t)
    if (inter[t][s.NVAR()] == inter[t + 1][s.NVAR()]) ++NSAME;
  Sink& out = file(19);
  intermediate_heading(s, out, T_.after_ranking);
  write_record(out, T_.size_head, s.NPOP(), T_.size_tail);
  write_record(out, NSAME, T_.same_tail);
  write_record(out);
  population_block(s, out, inter, T_.value_head, T_.coords_head, T_.label_variable);
}

// Everything shown so far reaches the console before the search waits.
void ReportWriter::pausing(const core::Search&) { session_.console.flush(); }

// The record holds the new value, after a label in the bilingual edition.
void ReportWriter::width_changed(const core::Search& s, bool narrowed) {
  const std::string& label = narrowed ? T_.key_divide : T_.key_multiply;
  // When the edition has no label for this key, the record holds the new MUT_SCALE value alone.
  if (label.empty()) {
    write_record(session_.console, s.MUT_SCALE());
  } else {
    write_record(session_.console, label, s.MUT_SCALE());
  }
}

// v is 0-based and the record shows it 1-based.
void ReportWriter::zero_area_step(const core::Search&, int v) { write_record(file(21), v + 1, T_.zero_refining); }

void ReportWriter::deviation_vanished(const core::Search&, int v) { write_record(file(21), v + 1, T_.zero_needed); }

void ReportWriter::iteration_done(const core::Search& s) {
  if (S_.FL_ITER == 1) {
    Sink& out = file(20);
    write_record(out);
    write_record(out, s.ITER(), T_.iteration_block);
    population_block(s, out, s.INTER(), T_.value_head_iteration, T_.coords_head, T_.label_coordinate);
  }
  progress_records(s);
}

// Best value and convergence parameter of the iteration, to report file 21
// and the console, each every NPRN iterations (and always for the first).
void ReportWriter::progress_records(const core::Search& s) {
  ++KPRN_CON_;
  ++KPRN_FILE_;
  // INTER is ranked, so row 0 holds the best point and its element NVAR holds its value.
  const double best = s.INTER()[0][s.NVAR()];
  // A negative counter always writes; it is then reset to 0, so the following records come every
  // NPRN iterations.
  if (KPRN_FILE_ < 0 || KPRN_FILE_ == S_.NPRN_FILE) {
    write_record(file(21), s.ITER(), T_.progress_iter_file, T_.progress_value_file, best);
    write_record(file(21), T_.progress_conv_file, s.CONV());
    KPRN_FILE_ = 0;
  }
  if (KPRN_CON_ < 0 || KPRN_CON_ == S_.NPRN_CON) {
    write_record(session_.console, s.ITER(), T_.progress_iter_con, T_.progress_value_con, best);
    write_record(session_.console, T_.progress_conv_con, s.CONV());
    KPRN_CON_ = 0;
  }
}

// --------------------------------------------------------------- reports

void ReportWriter::population_block(const core::Search& s, Sink& target, const core::RowTable& table,
                                    const std::string& head, const std::string& coords_head,
                                    const std::string& label) {
  for (int k = 0; k < s.NPOP(); ++k) {
    write_record(target, k + 1, head, table[k][s.NVAR()]);
    write_record(target, coords_head);
    coordinate_records(s, target, table[k], label);
  }
}

// Coordinates of one individual: real values one per record, or relative
// values (the continuous edition puts all of them in one record).
void ReportWriter::coordinate_records(const core::Search& s, Sink& target, const double* row,
                                      const std::string& label) {
  const int NVAR = s.NVAR();
  // With FL_REAL 1 each coordinate gets its own record. Relative mode maps it to real units, and
  // grid mode multiplies it by the step GSTEP only.
  if (S_.FL_REAL == 1) {
    for (int v = 0; v < NVAR; ++v) {
      const double y = relative_coordinates() ? real_value(s, v, row[v])
                       : S_.FL_GRID == 1      ? row[v] * s.grid().GSTEP[static_cast<std::size_t>(v)]
                                              : row[v];
      write_record(target, v + 1, label, y);
    }
  } else if (S_.FL_REAL == 0) {
    if (relative_coordinates()) {
      // The span makes one record of 24-character fields, which Record wraps at three fields per
      // 80-column line.
      write_record(target, std::span<const double>(row, static_cast<std::size_t>(NVAR)));
    } else {
      for (int v = 0; v < NVAR; ++v) write_record(target, v + 1, label, relative_value(s, v, row[v]));
    }
  }
}

void ReportWriter::finished(const core::Search& s) {
  // A search that kept no points reports no best solution, but the call counters are written in
  // every case.
  const bool have_solution = s.NGEN() > 0;
  const int NVAR = s.NVAR();
  if (have_solution) {
    // The late revision always reports the best solution. It also sets FINAL_X from 1 to 11.
    const bool report = late_revision() || block_.FINAL_X == 1;
    if (late_revision() && block_.FINAL_X == 1) block_.FINAL_X = 11;
    if (report) {
      // The caller's XREL receives the NVAR coordinates of the best row, the value column
      // excluded.
      std::memcpy(XREL_, s.INTER()[0], static_cast<std::size_t>(NVAR) * sizeof(double));
      best_solution_records(s);
      reported_solution_ = true;
    }
  }
  call_counter_records(file(21), s.NCON(), false);
  // In relative mode file 20 gets the counters by FINAL_20, otherwise by FL_ITER.
  const bool counters_to_20 = relative_coordinates() ? block_.FINAL_20 == 1 : S_.FL_ITER == 1;
  if (counters_to_20) call_counter_records(file(20), s.NCON(), true);
}

void ReportWriter::best_solution_records(const core::Search& s) {
  Sink& out = file(21);
  const int NVAR = s.NVAR();
  const double* best = s.INTER()[0];
  write_record(out);
  write_record(out);
  write_record(out, T_.final_value, best[NVAR]);
  write_record(out, T_.final_real);
  for (int v = 0; v < NVAR; ++v) {
    const auto i = static_cast<std::size_t>(v);
    // Here grid coordinates are scaled by GSTEP and then shifted by GMID.
    const double y = relative_coordinates() ? real_value(s, v, best[v])
                     : S_.FL_GRID == 1      ? best[v] * s.grid().GSTEP[i] + s.grid().GMID[i]
                                            : best[v];
    write_record(out, v + 1, T_.label_coordinate, y);
  }
  write_record(out);
  write_record(out, T_.final_relative);
  if (relative_coordinates()) {
    write_record(out, std::span<const double>(best, static_cast<std::size_t>(NVAR)));
  } else {
    for (int v = 0; v < NVAR; ++v) write_record(out, v + 1, T_.label_coordinate, relative_value(s, v, best[v]));
  }
}

void ReportWriter::call_counter_records(Sink& out, int NCON, bool file_20) {
  if (edition_ != Edition::Bilingual) {
    // On file 21 a blank record comes first; file 20 gets the counters without it.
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
  for (int j = 0; j < NCON; ++j) {
    // These lines bypass Record, so the 80-column limit does not apply. For constraint 1 with
    // count 7, the line is the label, "   1", the dash text, eight blanks and "7", then the tail
    // text.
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

// The pause after a shortfall: an empty line (or the end of input) goes on;
// any other line is run as a command and the pause text shows again.
void ReportWriter::pause(const std::string& text) {
  // The member buffer, reserved at construction, is reused on every pass.
  std::string& line = line_;
  for (;;) {
    session_.console.put(text.data(), text.size());
    session_.console.put('\n');
    session_.console.flush();
    // Input that has ended ends the pause, just as an empty line does.
    if (!session_.keys.read_line(line) || line.empty()) return;
    // A stop signal ends the pause; a half-typed line is not run.
    if (ConsoleSession::stop_requested()) return;
    // The command runs with the terminal in the user's mode, so that it
    // echoes and reads lines as usual.
    ConsoleSession::cooked_mode();
    // The line goes to the shell, and the terminal is put back into run mode whatever the command
    // returns.
    const int status = std::system(line.c_str());
    ConsoleSession::run_mode();
    (void)status;  // the command's outcome is the user's to see; the pause goes on
  }
}

// Maps a relative coordinate into the bounds: with lower 2, upper 6 and x 0.25, the result is 4 ×
// 0.25 + 2 = 3.
double ReportWriter::real_value(const core::Search& s, int v, double x) {
  return (s.upper()[v] - s.lower()[v]) * x + s.lower()[v];
}

// This inverts real_value(): with the same bounds, 3 maps back to (3 − 2) / 4 = 0.25.
double ReportWriter::relative_value(const core::Search& s, int v, double x) {
  return (x - s.lower()[v]) / (s.upper()[v] - s.lower()[v]);
}

}  // namespace genet
