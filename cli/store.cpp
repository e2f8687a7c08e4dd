/*
 * run_study's store: one SQLite file per study. open_for_run takes an exclusive lock file beside
 * the study, checks or makes the schema and reads the variable and constraint names; open_read
 * opens without the lock, for reports. Every query goes through Stmt, which binds NaN as NULL and
 * reads NULL back as NaN or an empty string, so an absent value survives the round trip. Writers
 * group their statements in BEGIN IMMEDIATE transactions that roll back on any exception. create
 * must run once on a new study before record or close_batch, because write_checkpoint only updates
 * the row that create inserts.
 */
#include "cli/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace genet::cli {

namespace {

// SQLite's first 16 bytes.
bool is_sqlite(const std::string& path) {
  // A file shorter than 16 bytes fails the read and counts as not SQLite.
  std::ifstream in(path, std::ios::binary);
  char head[16] = {};
  return in.read(head, 16) && std::memcmp(head, "SQLite format 3", 16) == 0;
}

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Run as one script by exec, which executes each statement in turn; the checkpoint table's CHECK
// keeps it to the single row with id 1.
const char* kSchema = R"sql(
CREATE TABLE study (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE evaluations (
  id INTEGER PRIMARY KEY,        -- 1, 2, ... in the order the search asked
  batch INTEGER NOT NULL,        -- the search's batch (1, 2, ...)
  x TEXT NOT NULL,               -- {"name": value, ...}
  status TEXT NOT NULL,          -- 'ok' or 'failed'
  failure TEXT,                  -- crash, exit, garbage, nan, missing, timeout, launch
  message TEXT,
  objective REAL,
  constraints TEXT,              -- {"name": value, ...}
  exit_code INTEGER,
  signal INTEGER,
  started REAL,                  -- Unix time of the last attempt's start
  seconds REAL,                  -- wall time of all attempts
  attempts INTEGER,
  workdir TEXT,
  stdout_tail TEXT,
  stderr_tail TEXT,
  recorded REAL
);
CREATE INDEX evaluations_batch ON evaluations (batch);
CREATE TABLE checkpoint (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  batch INTEGER NOT NULL,        -- batches told
  next_id INTEGER NOT NULL,      -- id of the next batch's first evaluation
  state BLOB NOT NULL,           -- the search's state (Search::save)
  done INTEGER NOT NULL,         -- 1: the search had ended after that batch...
  status TEXT,                   -- ...with this status and message...
  message TEXT,
  budget TEXT,                   -- ...under this budget
  written REAL
);
CREATE TABLE history (
  batch INTEGER PRIMARY KEY,
  iteration INTEGER NOT NULL,
  evaluations INTEGER NOT NULL,
  best REAL,                     -- NULL before a feasible point
  conv REAL,
  fmean REAL,
  seconds REAL
);
)sql";

// Owns one prepared statement and finalizes it on scope exit; a prepare error throws StoreError
// naming the SQL text. Copying is deleted so the statement is finalized only once.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
      throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db) + " in: " + sql);
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may die before the step; the
  // explicit size keeps embedded zero bytes.
  void text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  void real(int i, double v) {
    // NaN becomes NULL, the mirror of col_real, so an absent objective or timing round-trips as
    // NaN.
    if (std::isnan(v)) sqlite3_bind_null(s, i);
    else sqlite3_bind_double(s, i, v);
  }
  void integer(int i, long long v) { sqlite3_bind_int64(s, i, v); }
  std::string col_text(int i) {
    // A NULL column gives a null pointer and so an empty string; the byte count, not a terminator,
    // fixes the length.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
  }
  double col_real(int i) {
    return sqlite3_column_type(s, i) == SQLITE_NULL ? std::numeric_limits<double>::quiet_NaN() : sqlite3_column_double(s, i);
  }
  long long col_int(int i) { return sqlite3_column_int64(s, i); }
};

// Pairs names and values position by position and stops at the shorter list; ordered_json keeps
// the problem's order in the stored text, e.g. names {a, b} and values {1, 2, 3} give
// {"a":1,"b":2}.
std::string json_of(const std::vector<std::string>& names, const std::vector<double>& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < names.size() && i < v.size(); ++i) j[names[i]] = v[i];
  return j.dump();
}

// Reads a stored JSON object back into one value per name, in the names' order: a name that is
// absent or not a number gives NaN, while empty or unparseable text gives an empty vector rather
// than an exception.
std::vector<double> values_of(const std::vector<std::string>& names, const std::string& text) {
  std::vector<double> v;
  if (text.empty()) return v;
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return v;
  for (const std::string& n : names) {
    const auto it = j.find(n);
    v.push_back(it != j.end() && it->is_number() ? it->get<double>() : std::numeric_limits<double>::quiet_NaN());
  }
  return v;
}

}  // namespace

// Adds the connection's last error text to the path and the step named, and always throws.
void Store::fail(const std::string& what) { throw StoreError(path_ + ": " + what + ": " + sqlite3_errmsg(db_)); }
void Store::check(int rc, const char* what) {
  // SQLITE_DONE and SQLITE_ROW are a step's normal results, so only other codes count as failures.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(what);
}
void Store::exec(const char* sql) {
  char* err = nullptr;
  // sqlite3_exec allocates the message; it is copied and freed before throwing.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string m = err ? err : "?";
    sqlite3_free(err);
    throw StoreError(path_ + ": " + m);
  }
}

Store::~Store() {
  if (db_) sqlite3_close(db_);
  if (lock_fd_ >= 0) close(lock_fd_);
}
Store::Store(Store&& o) noexcept
    : variable_names(std::move(o.variable_names)), constraint_names(std::move(o.constraint_names)),
      path_(std::move(o.path_)), db_(o.db_), lock_fd_(o.lock_fd_), is_new_(o.is_new_) {
  // The moved-from store must not close the connection or the lock descriptor in its destructor.
  o.db_ = nullptr;
  o.lock_fd_ = -1;
}

Store Store::open_for_run(const std::string& path) {
  Store st;
  st.path_ = path;
  // The lock: a file beside the study, locked while a run works on it. The
  // kernel releases it when the process ends, however it ends.
  const std::string lock = path + ".lock";
  // O_CLOEXEC keeps the descriptor out of the evaluations' processes, so a running evaluation
  // cannot keep the lock held after this process ends.
  st.lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (st.lock_fd_ < 0) throw UsageError(lock + ": cannot open the study's lock: " + std::strerror(errno));
  // LOCK_NB makes a held lock fail at once instead of waiting; the holder's process id, written
  // below by the holder, is read back to name it, and the buffer's last byte stays zero so strlen
  // ends inside it.
  if (flock(st.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    char buf[32] = {};
    [[maybe_unused]] ssize_t n = pread(st.lock_fd_, buf, sizeof buf - 1, 0);
    const std::string pid(buf, std::strlen(buf));
    throw StoreError(path + ": another `genet run`" + (pid.empty() ? std::string() : " (process " + pid + ")") +
                     " is working on this study; wait for it to end, or stop it (Ctrl-C) and run again");
  }
  const std::string me = std::to_string(getpid());
  // The file is emptied first so a shorter id leaves no digits of an older, longer one.
  if (ftruncate(st.lock_fd_, 0) == 0) [[maybe_unused]] ssize_t n = pwrite(st.lock_fd_, me.data(), me.size(), 0);

  std::ifstream probe(path, std::ios::binary);
  // An empty file counts as missing, so SQLite may build the study inside it; only a non-empty
  // file must carry the SQLite header.
  const bool exists = static_cast<bool>(probe) && probe.peek() != std::ifstream::traits_type::eof();
  if (exists && !is_sqlite(path)) throw UsageError(path + ": not a study (not an SQLite file)");
  if (sqlite3_open_v2(path.c_str(), &st.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    st.fail("cannot open the study");
  // Waits up to ten seconds for a lock held by another connection before a step fails as busy.
  sqlite3_busy_timeout(st.db_, 10000);
  // The journal mode is kept in the file, so connections that open it later use the log as well.
  st.exec("PRAGMA journal_mode=WAL");
  // Each transaction reaches the disk before the next evaluation starts:
  // nothing finished is lost, even when the machine stops.
  st.exec("PRAGMA synchronous=FULL");
  Stmt v(st.db_, "PRAGMA user_version");
  sqlite3_step(v.s);
  const long long version = v.col_int(0);
  // user_version stays 0 until create commits, so version 0 with no tables is a fresh or
  // rolled-back study, while version 0 with tables is some other database.
  if (version == 0) {
    Stmt t(st.db_, "SELECT count(*) FROM sqlite_master");
    sqlite3_step(t.s);
    if (t.col_int(0) != 0) throw UsageError(path + ": not a study (an SQLite file of another kind)");
    st.is_new_ = true;
  } else if (version > kSchemaVersion) {
    throw UsageError(path + ": a study of a newer format (" + std::to_string(version) + "; this genet reads " +
                     std::to_string(kSchemaVersion) + ")");
  } else {
    // Names come from the study's own settings, not the problem file, so rows are read back in the
    // order they were written.
    st.variable_names = nlohmann::json::parse(st.meta("variables").value_or("[]")).get<std::vector<std::string>>();
    st.constraint_names = nlohmann::json::parse(st.meta("constraints").value_or("[]")).get<std::vector<std::string>>();
  }
  return st;
}

Store Store::open_read(const std::string& path) {
  Store st;
  st.path_ = path;
  if (!is_sqlite(path)) {
    std::ifstream in(path);
    throw UsageError(path + (in ? ": not a study (not an SQLite file)" : ": no such study"));
  }
  // Falls back to read-only when the file cannot be opened for writing; no lock is taken, so this
  // may run beside a writer.
  if (sqlite3_open_v2(path.c_str(), &st.db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK &&
      sqlite3_open_v2(path.c_str(), &st.db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    st.fail("cannot open the study");
  sqlite3_busy_timeout(st.db_, 10000);
  Stmt v(st.db_, "PRAGMA user_version");
  sqlite3_step(v.s);
  const long long version = v.col_int(0);
  // Unlike open_for_run, an unstamped file is never treated as a new study here, even one with no
  // tables.
  if (version == 0) throw UsageError(path + ": not a study (an SQLite file of another kind)");
  if (version > kSchemaVersion)
    throw UsageError(path + ": a study of a newer format (" + std::to_string(version) + ")");
  st.variable_names = nlohmann::json::parse(st.meta("variables").value_or("[]")).get<std::vector<std::string>>();
  st.constraint_names = nlohmann::json::parse(st.meta("constraints").value_or("[]")).get<std::vector<std::string>>();
  return st;
}

std::optional<std::string> Store::meta(const std::string& key) {
  Stmt s(db_, "SELECT value FROM study WHERE key = ?");
  s.text(1, key);
  const int rc = sqlite3_step(s.s);
  check(rc, "read");
  // A missing key gives nullopt, so callers choose their default with value_or.
  if (rc != SQLITE_ROW) return std::nullopt;
  return s.col_text(0);
}

void Store::set_meta(const std::string& key, const std::string& value) {
  // INSERT OR REPLACE on the primary key overwrites an existing value.
  Stmt s(db_, "INSERT OR REPLACE INTO study (key, value) VALUES (?, ?)");
  s.text(1, key);
  s.text(2, value);
  check(sqlite3_step(s.s), "write");
}

void Store::create(const std::vector<std::pair<std::string, std::string>>& meta, const Checkpoint& first) {
  // IMMEDIATE takes the write lock at once, so the schema, settings and checkpoint appear together
  // or not at all.
  exec("BEGIN IMMEDIATE");
  try {
    exec(kSchema);
    for (const auto& [k, v] : meta) set_meta(k, v);
    // write_checkpoint only updates row 1, so a placeholder row must exist first; `first`
    // overwrites its values straight after.
    Stmt c(db_, "INSERT INTO checkpoint (id, batch, next_id, state, done, written) VALUES (1, 0, 1, x'', 0, 0)");
    check(sqlite3_step(c.s), "write the checkpoint");
    write_checkpoint(first);
    // Stamped last, inside the transaction: a rollback leaves version 0 and no tables, which
    // open_for_run again takes as a new study.
    exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Reloads the names just stored and clears is_new_, so later calls behave as on an existing
  // study.
  variable_names = nlohmann::json::parse(this->meta("variables").value_or("[]")).get<std::vector<std::string>>();
  constraint_names = nlohmann::json::parse(this->meta("constraints").value_or("[]")).get<std::vector<std::string>>();
  is_new_ = false;
}

Checkpoint Store::checkpoint() {
  Stmt s(db_, "SELECT batch, next_id, state, done, status, message, budget FROM checkpoint WHERE id = 1");
  const int rc = sqlite3_step(s.s);
  check(rc, "read the checkpoint");
  if (rc != SQLITE_ROW) throw StoreError(path_ + ": the study has no checkpoint");
  Checkpoint c;
  c.batch = s.col_int(0);
  c.next_id = s.col_int(1);
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s.s, 2));
  // A zero-length blob gives a null pointer with zero bytes, so state is left empty.
  c.state.assign(p, p + sqlite3_column_bytes(s.s, 2));
  c.done = s.col_int(3) != 0;
  c.status = s.col_text(4);
  c.message = s.col_text(5);
  c.budget = s.col_text(6);
  return c;
}

namespace {
// The column order here fixes the indexes read_row uses; the two must change together.
const char* kSelect =
    "SELECT id, batch, x, status, failure, message, objective, constraints, exit_code, signal, started, seconds, "
    "attempts, workdir, stdout_tail, stderr_tail FROM evaluations ";
}

static Record read_row(Stmt& s, const std::vector<std::string>& vars, const std::vector<std::string>& cons) {
  Record r;
  r.id = s.col_int(0);
  r.batch = s.col_int(1);
  r.x = values_of(vars, s.col_text(2));
  Outcome& o = r.outcome;
  o.id = r.id;
  o.ok = s.col_text(3) == "ok";
  o.failure = s.col_text(4);
  o.message = s.col_text(5);
  o.f = s.col_real(6);
  o.g = values_of(cons, s.col_text(7));
  // insert leaves exit_code NULL for -1, so NULL reads back as -1 here.
  o.exit_code = sqlite3_column_type(s.s, 8) == SQLITE_NULL ? -1 : static_cast<int>(s.col_int(8));
  o.signal = static_cast<int>(s.col_int(9));
  o.started = s.col_real(10);
  o.seconds = s.col_real(11);
  o.attempts = static_cast<int>(s.col_int(12));
  o.workdir = s.col_text(13);
  o.stdout_tail = s.col_text(14);
  o.stderr_tail = s.col_text(15);
  return r;
}

std::vector<Record> Store::batch_records(long long batch) {
  // Returns batch `batch` and every later batch, ordered by id; callers check each row's batch
  // themselves.
  Stmt s(db_, (std::string(kSelect) + "WHERE batch >= ? ORDER BY id").c_str());
  s.integer(1, batch);
  std::vector<Record> out;
  int rc;
  while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) out.push_back(read_row(s, variable_names, constraint_names));
  check(rc, "read the evaluations");
  return out;
}

// The smallest long long takes every batch.
std::vector<Record> Store::all_records() { return batch_records(std::numeric_limits<long long>::min()); }

std::vector<HistoryRow> Store::history() {
  Stmt s(db_, "SELECT batch, iteration, evaluations, best, conv, fmean, seconds FROM history ORDER BY batch");
  std::vector<HistoryRow> out;
  int rc;
  while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
    HistoryRow h;
    h.batch = s.col_int(0);
    h.iteration = static_cast<int>(s.col_int(1));
    h.evaluations = s.col_int(2);
    h.best = s.col_real(3);
    // The NULL stored for "no feasible point yet" reads back as +inf.
    if (std::isnan(h.best)) h.best = std::numeric_limits<double>::infinity();
    h.conv = s.col_real(4);
    h.fmean = s.col_real(5);
    h.seconds = s.col_real(6);
    out.push_back(h);
  }
  check(rc, "read the history");
  return out;
}

void Store::insert(const std::vector<Record>& done) {
  Stmt s(db_,
         "INSERT OR REPLACE INTO evaluations (id, batch, x, status, failure, message, objective, constraints, exit_code, "
         "signal, started, seconds, attempts, workdir, stdout_tail, stderr_tail, recorded) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // One timestamp for the whole call; the statements run in whatever transaction the caller
  // opened.
  const double now = unix_now();
  for (const Record& r : done) {
    const Outcome& o = r.outcome;
    // Resetting and clearing on each record makes fields left unbound (failure and message of a
    // success, constraints and exit code of a failure) NULL instead of the previous record's
    // values.
    sqlite3_reset(s.s);
    sqlite3_clear_bindings(s.s);
    s.integer(1, r.id);
    s.integer(2, r.batch);
    s.text(3, json_of(variable_names, r.x));
    s.text(4, o.ok ? "ok" : "failed");
    // Only a failure stores failure and message, and only a success stores objective and
    // constraints; the other fields stay NULL.
    if (!o.ok) {
      s.text(5, o.failure);
      s.text(6, o.message);
    }
    s.real(7, o.ok ? o.f : std::numeric_limits<double>::quiet_NaN());
    if (o.ok) s.text(8, json_of(constraint_names, o.g));
    if (o.exit_code >= 0) s.integer(9, o.exit_code);
    s.integer(10, o.signal);
    s.real(11, o.started);
    s.real(12, o.seconds);
    s.integer(13, o.attempts);
    s.text(14, o.workdir);
    s.text(15, o.stdout_tail);
    s.text(16, o.stderr_tail);
    s.real(17, now);
    check(sqlite3_step(s.s), "record an evaluation");
  }
}

void Store::record(const std::vector<Record>& done) {
  // An empty list opens no transaction.
  if (done.empty()) return;
  exec("BEGIN IMMEDIATE");
  try {
    insert(done);
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Store::write_checkpoint(const Checkpoint& c) {
  // Updates the single checkpoint row, which create inserts; the caller provides the transaction.
  Stmt u(db_, "UPDATE checkpoint SET batch = ?, next_id = ?, state = ?, done = ?, status = ?, message = ?, budget = ?, "
              "written = ? WHERE id = 1");
  u.integer(1, c.batch);
  u.integer(2, c.next_id);
  sqlite3_bind_blob(u.s, 3, c.state.data(), static_cast<int>(c.state.size()), SQLITE_TRANSIENT);
  u.integer(4, c.done ? 1 : 0);
  u.text(5, c.status);
  u.text(6, c.message);
  u.text(7, c.budget);
  u.real(8, unix_now());
  check(sqlite3_step(u.s), "write the checkpoint");
}

void Store::close_batch(const std::vector<Record>& done, const Checkpoint& after, const HistoryRow& row) {
  // Evaluations, checkpoint and history row commit together, so a reopened study never holds a
  // checkpoint past a batch whose last evaluations are missing.
  exec("BEGIN IMMEDIATE");
  try {
    insert(done);
    write_checkpoint(after);
    Stmt h(db_, "INSERT OR REPLACE INTO history (batch, iteration, evaluations, best, conv, fmean, seconds) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
    h.integer(1, row.batch);
    h.integer(2, row.iteration);
    h.integer(3, row.evaluations);
    // A best of +inf, meaning no feasible point yet, is stored as NULL; history() turns it back
    // into +inf.
    h.real(4, std::isfinite(row.best) ? row.best : std::numeric_limits<double>::quiet_NaN());
    h.real(5, row.conv);
    h.real(6, row.fmean);
    h.real(7, row.seconds);
    check(sqlite3_step(h.s), "write the history");
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Store::forget(const std::vector<long long>& ids) {
  // An empty list opens no transaction; an id with no row deletes nothing.
  if (ids.empty()) return;
  exec("BEGIN IMMEDIATE");
  try {
    Stmt s(db_, "DELETE FROM evaluations WHERE id = ?");
    for (long long id : ids) {
      // Resetting before each rebind lets the one prepared statement run once per id.
      sqlite3_reset(s.s);
      s.integer(1, id);
      check(sqlite3_step(s.s), "remove an evaluation");
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace genet::cli
