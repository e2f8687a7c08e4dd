// The report files and console records of a console program: an observer of
// the search that writes what each moment of a run shows, in the texts of
// its edition.
#pragma once

#include <memory>
#include <string>

#include "core/search.hpp"
#include "core/settings.hpp"
#include "console/texts.hpp"
#include "console/keyboard.hpp"
#include "console/output.hpp"
#include "console/problem.hpp"

namespace genet {

enum class Edition {
  Continuous,  // relative coordinates, any key stops
  Mixed,       // real or grid coordinates, integer variables, keys 1 8 9
  Bilingual,   // the mixed edition in English with one problem call per point
};

// Revision G1_1_2 and the bilingual edition built on it: periodic progress
// records, the mutation gate redrawn late in the run, the best point always
// reported, and a last problem call after the report.
inline bool late_revision(Edition edition, Revision revision) {
  return edition == Edition::Bilingual || (edition == Edition::Mixed && revision == Revision::G1_1_2);
}

// What a run talks to besides its files: the console and the keyboard. The
// console's texts are UTF-8 when the sink says so (a terminal).
struct Session {
  Sink& console;
  KeySource& keys;
};

class ReportWriter final : public core::SearchObserver {
 public:
  // `settings` supplies the report settings (FL_ITER, FL_INTER, GROUP_SIZE,
  // FL_REAL, NPRN_FILE, NPRN_CON, KPRN_START); `block` the final report's
  // switches and the call counters; `XREL` receives the best point.
  ReportWriter(Edition edition, const BilingualSettings& settings, int FL_FILES, ProblemBlock& block,
               Session& session, double* XREL);
  ~ReportWriter() override;

  void started(const core::Search& s) override;
  void point_told(const core::Search& s, bool accepted) override;
  void shortfall(const core::Search& s) override;
  void initial_population_done(const core::Search& s) override;
  void intermediate_selected(const core::Search& s) override;
  void intermediate_ranked(const core::Search& s) override;
  void pausing(const core::Search& s) override;
  void width_changed(const core::Search& s, bool narrowed) override;
  bool watches_zero_area() const override { return S_.FL_INTER == 1; }
  void zero_area_step(const core::Search& s, int v) override;
  void deviation_vanished(const core::Search& s, int v) override;
  void iteration_done(const core::Search& s) override;
  void finished(const core::Search& s) override;

  void flush_files();  // report files written out
  // Whether the final report gave the best point (then XREL holds it).
  bool reported_solution() const { return reported_solution_; }

 private:
  Sink& file(int number);  // report file 17..21, opened on first use
  std::unique_ptr<Sink> open_report_file(int number) const;  // opened, not yet emptied
  void open_report_files();
  void keep_fresh();  // report files and console written out when due
  // Records reach a report file at least this often while the search runs.
  static constexpr long kFileFlushIntervalMs = 1000;

  void range_records(const core::Search& s);
  void warm_up_report(const core::Search& s);
  void progress_records(const core::Search& s);
  void population_block(const core::Search& s, Sink& target, const core::RowTable& table, const std::string& head,
                        const std::string& coords_head, const std::string& label);
  void coordinate_records(const core::Search& s, Sink& target, const double* row, const std::string& label);
  void intermediate_heading(const core::Search& s, Sink& out, const std::string& heading);
  void best_solution_records(const core::Search& s);
  void call_counter_records(Sink& target, int NCON, bool file_20);
  void pause(const std::string& text);

  // Values as reports show them.
  static double real_value(const core::Search& s, int v, double x);
  static double relative_value(const core::Search& s, int v, double x);

  bool relative_coordinates() const { return edition_ == Edition::Continuous; }
  bool late_revision() const { return genet::late_revision(edition_, S_.revision); }

  Edition edition_;
  BilingualSettings S_;
  int FL_FILES_;
  ProblemBlock& block_;
  Session& session_;
  double* XREL_;
  Texts T_;
  std::unique_ptr<Sink> files_[5];
  int NIN_GROUP_ = 0, NGROUP_ = 0;
  int KPRN_FILE_ = 0, KPRN_CON_ = 0;
  std::string line_;  // a line typed during a pause (room kept from the start)
  bool reported_solution_ = false;
};

}  // namespace genet
