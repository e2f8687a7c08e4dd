// The study's store: one SQLite file holding every evaluation (its point,
// results, status, timings and output tail), the search's checkpoint and a
// short history per batch. Written by one `genet run` at a time (a lock
// beside the file); read by anyone at any moment (write-ahead log).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/runner.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace genet::cli {

// A store that cannot be opened, read or written: the message names the
// file. The command exits with status 1 (a study that is not a study, or of
// a newer format, is a UsageError).
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One evaluation as recorded.
struct Record {
  long long id = 0;
  long long batch = 0;
  std::vector<double> x;     // in the problem's variable order
  Outcome outcome;
};

struct HistoryRow {
  long long batch = 0;
  int iteration = 0;
  long long evaluations = 0;
  double best = 0;           // +inf before a feasible point (stored as NULL)
  double conv = 0, fmean = 0;
  double seconds = 0;        // wall time of the study's runs so far
};

struct Checkpoint {
  long long batch = 0;       // batches told
  long long next_id = 1;     // the id of the next batch's first evaluation
  std::string state;         // the bytes of Search::save
  // The search had ended after that batch, under this budget: its status
  // and message. A study that ended goes on only under another budget.
  bool done = false;
  std::string status, message, budget;
};

class Store {
 public:
  static constexpr int kSchemaVersion = 1;

  // Opens the study for writing (made when missing) and takes its lock:
  // UsageError naming the other process when a run holds it.
  static Store open_for_run(const std::string& path);
  // Opens an existing study for reading.
  static Store open_read(const std::string& path);
  ~Store();
  Store(Store&&) noexcept;
  Store& operator=(Store&&) = delete;

  bool is_new() const { return is_new_; }
  const std::string& path() const { return path_; }

  std::optional<std::string> meta(const std::string& key);
  // A study's first transaction: its settings and the fresh search.
  void create(const std::vector<std::pair<std::string, std::string>>& meta, const Checkpoint& first);
  void set_meta(const std::string& key, const std::string& value);

  Checkpoint checkpoint();
  std::vector<Record> batch_records(long long batch);
  std::vector<Record> all_records();
  std::vector<HistoryRow> history();

  // Evaluations that ended, in one transaction.
  void record(const std::vector<Record>& done);
  // The batch's last evaluations, the search's state after the batch was
  // told and its history row, in one transaction.
  void close_batch(const std::vector<Record>& done, const Checkpoint& after, const HistoryRow& row);
  // Removes evaluations (failures of a study that stops on failure are
  // run again when it goes on).
  void forget(const std::vector<long long>& ids);

  // Variable and constraint names, from the stored problem.
  std::vector<std::string> variable_names, constraint_names;

 private:
  Store() = default;
  void exec(const char* sql);
  void insert(const std::vector<Record>& done);
  void write_checkpoint(const Checkpoint& c);
  void check(int rc, const char* what);
  [[noreturn]] void fail(const std::string& what);

  std::string path_;
  sqlite3* db_ = nullptr;
  int lock_fd_ = -1;
  bool is_new_ = false;
};

}  // namespace genet::cli
