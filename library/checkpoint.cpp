// Checkpoints: the whole state of a search in a file that reads back bit for
// bit on any machine, written so that a crash never leaves it half done.
// The format is described in docs/checkpoint.md.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/file_kind.hpp"
#include "core/state.hpp"
#include "library/checkpoint_file.hpp"
#include "library/impl.hpp"
#include "library/settings_table.hpp"

namespace genet {
namespace {

constexpr char kMagic[8] = {'G', 'E', 'N', 'E', 'T', 'C', 'K', 'P'};
// Format 2: rows keep the objective value after the constraint values; a
// search of Strategy::AdaptiveDE (the saved strategy says which) keeps the
// method's own state in place of the engine's.
// Format 1 is read too, widened to format 2 (format1_widened).
constexpr std::uint32_t kFormat = 2;

// CRC-32 (the IEEE polynomial, reflected), over the payload.
std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

[[noreturn]] void refuse_file(const std::string& source, const std::string& why) {
  throw std::runtime_error("genet: checkpoint" + source + ": " + why);
}

// The settings that are part of the search's state: the head entries of the
// settings table, the settings that are not one number, then its tail
// entries (docs/checkpoint.md gives the bytes).
void save_setting(core::StateWriter& w, int v) { w.i64(v); }
void save_setting(core::StateWriter& w, double v) { w.f64(v); }
void save_setting(core::StateWriter& w, bool v) { w.boolean(v); }
void load_setting(core::StateReader& r, int& v) { v = static_cast<int>(r.count(INT_MIN, INT_MAX, "a setting")); }
void load_setting(core::StateReader& r, double& v) { v = r.f64(); }
void load_setting(core::StateReader& r, bool& v) { v = r.boolean(); }
// An enum as its number (check() holds the number read back to the enum's range).
template <class E>
  requires std::is_enum_v<E>
void save_setting(core::StateWriter& w, E v) {
  w.i64(settings::number_of(v));
}
template <class E>
  requires std::is_enum_v<E>
void load_setting(core::StateReader& r, E& v) {
  v = static_cast<E>(r.count(INT_MIN, INT_MAX, "a setting"));
}

void save_settings(core::StateWriter& w, const Options& o) {
#define GENET_SAVE_HEAD(type, name, lo, hi, saved, core, doc) GENET_SETTING_IF_##saved(save_setting(w, o.name);)
#define GENET_SAVE_TAIL(type, name, lo, hi, saved, core, doc) GENET_SETTING_TAIL_##saved(save_setting(w, o.name);)
  GENET_SETTINGS(GENET_SAVE_HEAD)
  w.u8(static_cast<std::uint8_t>(o.coordinates));
  w.i64(static_cast<std::int64_t>(o.start.size()));
  w.f64s(o.start.data(), o.start.size());
  w.i32(o.generators.unirand);
  w.f64(o.generators.qnd);
  w.boolean(o.enforce_bounds);
  w.u8(static_cast<std::uint8_t>(o.strategy));
  GENET_SETTINGS(GENET_SAVE_TAIL)
#undef GENET_SAVE_HEAD
#undef GENET_SAVE_TAIL
}

void load_settings(core::StateReader& r, Options& o, int n) {
#define GENET_LOAD_HEAD(type, name, lo, hi, saved, core, doc) GENET_SETTING_IF_##saved(load_setting(r, o.name);)
#define GENET_LOAD_TAIL(type, name, lo, hi, saved, core, doc) GENET_SETTING_TAIL_##saved(load_setting(r, o.name);)
  GENET_SETTINGS(GENET_LOAD_HEAD)
  const std::uint8_t mode = r.u8();
  if (mode > static_cast<std::uint8_t>(CoordinateMode::Grid)) r.fail("an unknown coordinate mode");
  o.coordinates = static_cast<CoordinateMode>(mode);
  o.start.resize(static_cast<std::size_t>(r.count(0, n, "the start point's size")));
  if (!o.start.empty()) r.f64s(o.start.data(), o.start.size());  // no null pointer to memcpy
  o.generators.unirand = r.i32();
  o.generators.qnd = r.f64();
  o.enforce_bounds = r.boolean();
  const std::uint8_t strategy = r.u8();
  if (strategy > static_cast<std::uint8_t>(Strategy::AdaptiveDE)) r.fail("an unknown strategy");
  o.strategy = static_cast<Strategy>(strategy);
  GENET_SETTINGS(GENET_LOAD_TAIL)
#undef GENET_LOAD_HEAD
#undef GENET_LOAD_TAIL
}

// What differs between the saved problem and the one given to resume.
void check_same_problem(const Problem& saved, const Problem& given) {
  auto differs = [](const std::string& field, const std::string& value, const std::string& was) {
    throw std::invalid_argument("genet: the checkpoint is of another problem: " + field + " = " + value +
                                ", the saved search has " + was);
  };
  if (given.dimension() != saved.dimension())
    differs("Problem::lower.size()", std::to_string(given.dimension()), std::to_string(saved.dimension()));
  if (given.constraint_count != saved.constraint_count)
    differs("Problem::constraint_count", std::to_string(given.constraint_count),
            std::to_string(saved.constraint_count));
  auto text = [](double x) {
    std::ostringstream s;
    s.precision(17);
    s << x;
    return s.str();
  };
  for (std::size_t i = 0; i < saved.lower.size(); ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "[%zu]", i);
    if (std::memcmp(&given.lower[i], &saved.lower[i], sizeof(double)) != 0)
      differs(std::string("Problem::lower") + at, text(given.lower[i]), text(saved.lower[i]));
    if (i >= given.upper.size() || std::memcmp(&given.upper[i], &saved.upper[i], sizeof(double)) != 0)
      differs(std::string("Problem::upper") + at, i < given.upper.size() ? text(given.upper[i]) : "(missing)",
              text(saved.upper[i]));
    const bool gi = i < given.integer.size() && given.integer[i], si = saved.integer[i];
    if (gi != si) differs(std::string("Problem::integer") + at, gi ? "true" : "false", si ? "true" : "false");
  }
}

// The whole checkpoint: header, payload, checksum.
std::string checkpoint_bytes(const Search::Impl& d) {
  const std::size_t tables =
      d.core ? 3 * d.core->POP().size() * static_cast<std::size_t>(d.core->row_width()) + d.core->INTER().size() *
                                                                                           static_cast<std::size_t>(d.core->row_width())
             : 4 * static_cast<std::size_t>(d.batch_capacity()) * static_cast<std::size_t>(d.variable_count + 2);
  core::StateWriter w;
  const std::size_t deviations =
      static_cast<std::size_t>(d.options.HLEN + 8) * static_cast<std::size_t>(d.variable_count);
  w.bytes().reserve(64 + 8 * (tables + 4 * d.history.best.size() + deviations) + 4096);
  const std::size_t head_size = sizeof kMagic + 4 + 4 + std::strlen(version()) + 8;
  w.bytes().assign(head_size, '\0');  // the header goes here once the payload's size is known
  w.i64(d.variable_count);
  w.i64(d.constraint_count);
  w.f64s(d.problem.lower.data(), d.problem.lower.size());
  w.f64s(d.problem.upper.data(), d.problem.upper.size());
  for (int i = 0; i < d.variable_count; ++i)
    w.boolean(!d.problem.integer.empty() && d.problem.integer[static_cast<std::size_t>(i)]);
  save_settings(w, d.options);
  // A batch handed out is handed out again after loading; its points
  // outside the box are counted when it is told.
  w.i64(d.evaluations);
  w.i64(d.outside_box);
  w.i64(d.objective_calls);
  w.i64(d.constraint_calls);
  w.u8(static_cast<std::uint8_t>(d.status));
  w.i64(static_cast<std::int64_t>(d.history.best.size()));
  for (const auto* h : {&d.history.best, &d.history.conv, &d.history.fmean}) w.f64s(h->data(), h->size());
  if (d.method) {
    d.method->save_state(w);
  } else {
    w.i64(d.restarts);
    w.i64(d.iterations_before);
    w.boolean(d.failed_run);
    w.boolean(d.kept.found);
    if (d.kept.found) {
      w.f64s(d.kept.x.data(), d.kept.x.size());
      w.f64(d.kept.f);
      w.f64s(d.kept.constraints.data(), d.kept.constraints.size());
    }
    w.f64(d.ref_value);
    w.i64(d.ref_iteration);
    d.core->save_state(w);
  }

  std::string& bytes = w.bytes();
  const std::string_view payload = std::string_view(bytes).substr(head_size);
  core::StateWriter head;
  head.bytes().append(kMagic, sizeof kMagic);
  head.u32(kFormat);
  head.text(version());
  head.u64(payload.size());
  const std::uint32_t crc = crc32(payload);
  bytes.replace(0, head_size, head.bytes());
  w.u32(crc);
  return std::move(bytes);
}

}  // namespace

void Search::save(std::ostream& out) const {
  const std::string bytes = checkpoint_bytes(steady(impl_, "save()"));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("genet: checkpoint: the stream refused the write");
}

// See write_file_safely: the target is always either the previous
// checkpoint or this one, whole.
void Search::save(const std::string& path) const { write_file_safely(path, checkpoint_bytes(steady(impl_, "save()"))); }

namespace {

// The checked payload of a checkpoint's bytes, and its format (1 or 2).
std::string_view payload_of(std::string_view bytes, const std::string& source, std::uint32_t& format) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    refuse_file(source, "not a genet checkpoint");
  core::StateReader r(bytes.substr(sizeof kMagic));
  try {
    format = r.u32();
    std::string writer = r.text();
    if (writer.size() > 40) writer = writer.substr(0, 40) + "...";  // a foreign text is not shown whole
    if (format != kFormat && format != 1)
      refuse_file(source, "written in format " + std::to_string(format) + " by genet " + writer +
                              "; this genet (" + version() + ") reads formats 1 and " + std::to_string(kFormat));
    const std::uint64_t size = r.u64();
    const std::size_t start = sizeof kMagic + r.offset();
    if (bytes.size() - start < size || bytes.size() - start - size < 4) refuse_file(source, "truncated");
    if (bytes.size() - start - size > 4) refuse_file(source, "has bytes after its end");
    const std::string_view payload = bytes.substr(start, size);
    core::StateReader crc(bytes.substr(start + size));
    if (crc.u32() != crc32(payload)) refuse_file(source, "corrupted (its checksum does not match)");
    return payload;
  } catch (const core::StateError&) {
    refuse_file(source, "truncated");
  }
}

// A count of points or calls: none reaches it, and any batch added to it
// still fits.
constexpr std::int64_t kMaxCount = INT64_MAX / 2;

// Format 1 kept NVAR + 1 + NCON values in each row of the search's four
// tables: the coordinates, the value the search ranks the row by, the
// constraint values. Format 2 adds the objective value as the problem
// returned it. What a format-1 row held:
// - a feasible point (every constraint value a number >= 0, the objective
//   value a number) was ranked by its objective value itself, whatever its
//   size: below 1e100 that value is the objective value, exactly, and the
//   row is the same in format 2;
// - an infeasible point entered a table only ranked by its violation, from
//   1e100 up, and its objective value was not kept. Nothing reads the
//   objective value of an infeasible row (the result, the history and the
//   restarts take feasible rows only), so it is widened with NaN, and the
//   search goes on exactly as it would have;
// - a feasible point of objective value from 1e100 up (+inf included) was
//   ranked by that value, among the infeasible points. Format 2 ranks every
//   such value alike as the worst feasible value, ahead of every infeasible
//   point: the table would stand in an order this search cannot have, so
//   such a file is refused, naming the row. (A point whose objective value
//   was not a number was ranked 1e300 too, and its row does not tell it
//   from a feasible value of 1e300: refused as well.)
// Rows that the search does not use at the moment (stale rows of an earlier
// iteration, a batch's rows before it is told) are widened by the same rule;
// a batch's values are written again when it is told.
// Everything else is the same in both formats; the widened payload is then
// checked as every other (the counts read here are only walked over).
std::string text_of(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

std::string format1_widened(std::string_view payload, const std::string& source) {
  core::StateReader r(payload);
  core::StateWriter w;
  w.bytes().reserve(payload.size() + payload.size() / 4);
  const auto skip_f64s = [&r](std::uint64_t count, const char* what) {
    r.need(count, sizeof(double), what);
    for (std::uint64_t k = 0; k < count; ++k) r.f64();
  };
  const std::int64_t n = r.count(1, kMaxVariables, "the number of variables");
  r.need(static_cast<std::uint64_t>(n), 2 * sizeof(double) + 1, "the number of variables");  // bounds, integer flag
  const std::int64_t m = r.count(0, INT_MAX, "the number of constraints");
  r.need(static_cast<std::uint64_t>(m), 3 * sizeof(double), "the number of constraints");
  skip_f64s(2 * static_cast<std::uint64_t>(n), "the bounds");
  for (std::int64_t i = 0; i < n; ++i) r.boolean();
  // The settings as format 1 holds them.
  for (int k = 0; k < 10; ++k) r.i64();
  for (int k = 0; k < 10; ++k) r.f64();
  r.u8();
  skip_f64s(static_cast<std::uint64_t>(r.count(0, n, "the start point's size")), "the start point");
  r.i32();
  r.f64();
  r.boolean();
  r.u8();
  r.i64();
  r.f64();
  r.f64();
  r.i64();
  r.boolean();
  r.i64();
  // The run, its history, the restarts.
  for (int k = 0; k < 4; ++k) r.i64();
  r.u8();
  const std::int64_t history = r.count(0, INT_MAX, "entries of the history");
  skip_f64s(3 * static_cast<std::uint64_t>(history), "entries of the history");
  r.i64();
  r.i64();
  r.boolean();
  if (r.boolean()) skip_f64s(static_cast<std::uint64_t>(n + 1 + m), "values of the kept point");
  r.f64();
  r.i64();
  // The run in progress up to its tables.
  r.u8();
  for (int k = 0; k < 8; ++k) r.i64();
  for (int k = 0; k < 5; ++k) r.boolean();
  for (int k = 0; k < 9; ++k) r.f64();
  r.i32();
  r.f64();
  w.bytes().append(payload.substr(0, r.offset()));
  const auto narrow = static_cast<std::size_t>(n + 1 + m);
  std::vector<double> row(narrow + 1);
  const char* const tables[] = {"POP", "INTER", "the parents", "the batch"};
  for (const char* table : tables) {
    const std::int64_t rows = r.count(0, INT_MAX, "rows of a table");
    r.need(static_cast<std::uint64_t>(rows), narrow * sizeof(double), "rows of a table");
    w.i64(rows);
    for (std::int64_t k = 0; k < rows; ++k) {
      r.f64s(row.data(), narrow);
      const double key = row[static_cast<std::size_t>(n)];
      bool feasible = true;
      for (std::size_t j = static_cast<std::size_t>(n) + 1; j < narrow; ++j)
        if (!(row[j] >= 0.0)) feasible = false;
      if (key < kInfeasible)
        row[narrow] = key;
      else if (!feasible)
        row[narrow] = std::numeric_limits<double>::quiet_NaN();
      else
        refuse_file(source, "written in format 1, cannot be read exactly: row " + std::to_string(k) + " of " + table +
                                " holds constraint values that are met and the ranking value " + text_of(key) +
                                " (an objective value from 1e100 up, or one that was not a number), which this "
                                "genet ranks otherwise");
      w.f64s(row.data(), narrow + 1);
    }
  }
  w.bytes().append(payload.substr(r.offset()));
  return std::move(w.bytes());
}

}  // namespace

// The run's counters, history and restarts are read and held against the
// bytes that remain before the search is made; the search is made only once
// the bytes of its tables are known to be there. What it allocates is then in
// proportion to the file.
Search SearchLoader::make(const Problem& problem, const Options& options, core::StateReader& r) {
  const auto n = static_cast<std::size_t>(problem.dimension()), m = static_cast<std::size_t>(problem.constraint_count);
  const std::int64_t evaluations = r.count(0, kMaxCount, "evaluations");
  const std::int64_t outside_box = r.count(0, kMaxCount, "points outside the box");
  const std::int64_t objective_calls = r.count(0, kMaxCount, "objective calls");
  const std::int64_t constraint_calls = r.count(0, kMaxCount, "constraint calls");
  const std::uint8_t status = r.u8();
  // Converged is the adaptive method's own end; CheckpointFailed is only
  // ever a result's, never a search's.
  const bool adaptive = options.strategy == Strategy::AdaptiveDE;
  if (status > static_cast<std::uint8_t>(Status::NoFeasiblePoint) &&
      !(adaptive && status == static_cast<std::uint8_t>(Status::Converged)))
    r.fail("an unknown status");
  // One entry per iteration at most (a checkpoint of an earlier version
  // holds them all), three values each.
  const auto iterations = static_cast<std::size_t>(r.count(0, options.MAXITER, "entries of the history"));
  r.need(iterations, 3 * sizeof(double), "entries of the history");
  std::vector<double> history[3];
  for (auto& h : history) {
    h.resize(iterations);
    r.f64s(h.data(), iterations);
  }
  if (adaptive) {
    // The method's state follows the history; the method reads and checks it.
    Search search;
    search.impl_ = std::make_unique<Search::Impl>(problem, options);
    Search::Impl& d = *search.impl_;
    d.evaluations = evaluations;
    d.outside_box = outside_box;
    d.objective_calls = objective_calls;
    d.constraint_calls = constraint_calls;
    d.status = static_cast<Status>(status);
    d.history.best = std::move(history[0]);
    d.history.conv = std::move(history[1]);
    d.history.fmean = std::move(history[2]);
    d.history.reserve(options.MAXITER);
    d.method->load_state(r);
    if (!r.at_end()) r.fail("more bytes than the search holds");
    if (!d.method->done()) d.status = Status::Running;
    return search;
  }
  const auto restarts = static_cast<int>(r.count(0, INT_MAX, "restarts"));
  if (restarts > 0 && options.strategy != Strategy::Restarts) r.fail("restarts of a single run");
  const auto iterations_before = static_cast<int>(r.count(0, options.MAXITER, "iterations of the runs before"));
  const bool failed_run = r.boolean();
  KeptBest kept;
  kept.found = r.boolean();
  if (restarts == 0 && (iterations_before > 0 || failed_run || kept.found)) r.fail("a run before the first run");
  if (kept.found && options.MAX_TRIES == 0) r.fail("a point kept by runs that draw no candidate");
  if (kept.found) {
    r.need(n + 1 + m, sizeof(double), "values of the kept point");
    kept.x.resize(n);
    r.f64s(kept.x.data(), n);
    kept.f = r.f64();
    kept.constraints.resize(m);
    r.f64s(kept.constraints.data(), m);
  }
  const double ref_value = r.f64();
  const auto ref_iteration = static_cast<int>(r.count(0, INT_MAX, "the iteration of the last improvement"));
  {
    // The tables of the run that stands (its populations follow from its number).
    Options run = options;
    run.NPOP = population_of(options.NPOP, options, restarts);
    run.NPOP2 = population_of(options.NPOP2, options, restarts);
    const std::uint64_t least = core::Search::least_state_size(setup_of(problem, run));
    if (r.remaining() < least)
      r.fail("the search's tables need " + std::to_string(least) + " bytes; " + std::to_string(r.remaining()) +
             " remain");
  }

  Search search;
  search.impl_ = std::make_unique<Search::Impl>(problem, options);
  Search::Impl& d = *search.impl_;
  d.evaluations = evaluations;
  d.outside_box = outside_box;
  d.objective_calls = objective_calls;
  d.constraint_calls = constraint_calls;
  d.status = static_cast<Status>(status);
  d.history.best = std::move(history[0]);
  d.history.conv = std::move(history[1]);
  d.history.fmean = std::move(history[2]);
  d.history.reserve(options.MAXITER);  // the room a new search has
  // The run that stood: made as its restart made it, then its state.
  d.restarts = restarts;
  d.iterations_before = iterations_before;
  d.failed_run = failed_run;
  d.kept = std::move(kept);
  if (d.restarts > 0) d.start_run();
  d.ref_value = ref_value;
  d.ref_iteration = ref_iteration;
  d.core->load_state(r);
  if (!r.at_end()) r.fail("more bytes than the search holds");
  if (d.ref_iteration > std::max(d.core->last_iteration(), 0))
    r.fail("the last improvement (iteration " + std::to_string(d.ref_iteration) + ") after the run's iteration " +
           std::to_string(std::max(d.core->last_iteration(), 0)));
  if (!d.history.restore(d.iterations()))
    r.fail("a history of " + std::to_string(iterations) + " entries where the search's iterations (" +
           std::to_string(d.iterations()) + ") keep " + std::to_string(History::entries(d.iterations())));
  // A stop condition of the run that saved it does not hold for this one.
  if (!d.core->done()) d.status = Status::Running;
  return search;
}

namespace {

// The whole of a regular file. Opening a FIFO without a writer would wait
// for one: O_NONBLOCK lets the open return, and anything but a regular file
// is refused before it is read (a device such as /dev/zero never ends).
std::string file_bytes(const std::string& path, const std::string& source) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) refuse_file(source, std::string("cannot open: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) refuse_file(source, std::string("cannot read: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) refuse_file(source, std::string(file_kind(st.st_mode)) + ", not a regular file");
  std::string bytes;
  try {
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    refuse_file(source, "of " + std::to_string(st.st_size) + " bytes: too large to read");
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) refuse_file(source, std::string("cannot read: ") + std::strerror(errno));
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

Search load_bytes(std::string_view bytes, const Problem* given, const Options& run, const std::string& source) {
  std::uint32_t format = 0;
  std::string_view payload = payload_of(bytes, source, format);
  std::string widened;
  if (format == 1) {
    try {
      widened = format1_widened(payload, source);
    } catch (const core::StateError& e) {
      refuse_file(source, std::string("corrupted: ") + e.what());
    }
    payload = widened;
  }
  core::StateReader r(payload);
  try {
    Problem saved;
    const auto n = static_cast<int>(r.count(1, kMaxVariables, "the number of variables"));
    // Each variable has its bounds and integer flag in the file.
    r.need(static_cast<std::uint64_t>(n), 2 * sizeof(double) + 1, "the number of variables");
    // Each constraint has a value in every row of the tables that end the
    // file: three of them have a row at least.
    saved.constraint_count = static_cast<int>(r.count(0, INT_MAX, "the number of constraints"));
    r.need(static_cast<std::uint64_t>(saved.constraint_count), 3 * sizeof(double), "the number of constraints");
    saved.lower.resize(static_cast<std::size_t>(n));
    saved.upper.resize(static_cast<std::size_t>(n));
    saved.integer.resize(static_cast<std::size_t>(n));
    r.f64s(saved.lower.data(), saved.lower.size());
    r.f64s(saved.upper.data(), saved.upper.size());
    for (int i = 0; i < n; ++i) saved.integer[static_cast<std::size_t>(i)] = r.boolean();
    Options options = run;
    load_settings(r, options, n);
    if (given != nullptr) check_same_problem(saved, *given);
    try {
      check(saved, options);
    } catch (const std::invalid_argument& e) {
      refuse_file(source, std::string("holds an invalid search: ") + e.what());
    }
    return SearchLoader::make(saved, options, r);
  } catch (const core::StateError& e) {
    refuse_file(source, std::string("corrupted: ") + e.what());
  }
}

}  // namespace

Search Search::load(std::istream& in, const Options& run) {
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return load_bytes(bytes, nullptr, run, "");
}

Search Search::load(std::istream& in, const Problem& problem, const Options& run) {
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return load_bytes(bytes, &problem, run, "");
}

Search Search::load(const std::string& path, const Problem& problem, const Options& run) {
  const std::string source = " \"" + path + "\"";
  return load_bytes(file_bytes(path, source), &problem, run, source);
}

}  // namespace genet
