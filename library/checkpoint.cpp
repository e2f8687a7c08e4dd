// Checkpoints: the whole state of a search in a file that reads back bit for
// bit on any machine, written so that a crash never leaves it half done.
// The format is described in docs/checkpoint.md.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "core/state.hpp"
#include "library/impl.hpp"

namespace genet {
namespace {

constexpr char kMagic[8] = {'G', 'E', 'N', 'E', 'T', 'C', 'K', 'P'};
// Format 2 is format 1 with a method's own state in place of the engine's
// (Strategy::AdaptiveDE); a search of the engine is still written as 1.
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

// The settings that are part of the search's state.
void save_settings(core::StateWriter& w, const Options& o) {
  for (const int v : {o.NPOP, o.NPOP2, o.MAXITER, o.MAX_TRIES, o.TSIZE, o.HLEN, o.MUTMODE, o.USRC, o.GATE_ITER, o.NGRID})
    w.i64(v);
  for (const double v : {o.CROSS_GATE, o.MUT_GATE, o.PSTEP0, o.PSTEP1, o.EPS0, o.EPS1, o.PERC_LIMIT, o.MUT_SCALE,
                         o.MUT_GATE2, o.GATE_P})
    w.f64(v);
  w.u8(static_cast<std::uint8_t>(o.coordinates));
  w.i64(static_cast<std::int64_t>(o.start.size()));
  w.f64s(o.start.data(), o.start.size());
  w.i32(o.generators.unirand);
  w.f64(o.generators.qnd);
  w.boolean(o.enforce_bounds);
  w.u8(static_cast<std::uint8_t>(o.strategy));
  w.i64(o.restart_patience);
  w.f64(o.restart_tolerance);
  w.f64(o.restart_growth);
  w.i64(o.restart_growth_limit);
  w.boolean(o.restart_from_best);
  w.i64(o.rank_infeasible_after);
}

void load_settings(core::StateReader& r, Options& o, int n) {
  for (int* v : {&o.NPOP, &o.NPOP2, &o.MAXITER, &o.MAX_TRIES, &o.TSIZE, &o.HLEN, &o.MUTMODE, &o.USRC, &o.GATE_ITER,
                 &o.NGRID})
    *v = static_cast<int>(r.count(INT_MIN, INT_MAX, "a setting"));
  for (double* v : {&o.CROSS_GATE, &o.MUT_GATE, &o.PSTEP0, &o.PSTEP1, &o.EPS0, &o.EPS1, &o.PERC_LIMIT, &o.MUT_SCALE,
                    &o.MUT_GATE2, &o.GATE_P})
    *v = r.f64();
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
  o.restart_patience = static_cast<int>(r.count(INT_MIN, INT_MAX, "a setting"));
  o.restart_tolerance = r.f64();
  o.restart_growth = r.f64();
  o.restart_growth_limit = static_cast<int>(r.count(INT_MIN, INT_MAX, "a setting"));
  o.restart_from_best = r.boolean();
  o.rank_infeasible_after = static_cast<int>(r.count(INT_MIN, INT_MAX, "a setting"));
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
             : 4 * static_cast<std::size_t>(d.batch_capacity()) * static_cast<std::size_t>(d.n + 2);
  core::StateWriter w;
  w.bytes().reserve(64 + 8 * (tables + 4 * d.history.best.size() +
                              static_cast<std::size_t>(d.o.HLEN + 8) * static_cast<std::size_t>(d.n)) +
                    4096);
  const std::size_t head_size = sizeof kMagic + 4 + 4 + std::strlen(version()) + 8;
  w.bytes().assign(head_size, '\0');  // the header goes here once the payload's size is known
  w.i64(d.n);
  w.i64(d.m);
  w.f64s(d.p.lower.data(), d.p.lower.size());
  w.f64s(d.p.upper.data(), d.p.upper.size());
  for (int i = 0; i < d.n; ++i) w.boolean(!d.p.integer.empty() && d.p.integer[static_cast<std::size_t>(i)]);
  save_settings(w, d.o);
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
  head.u32(d.method ? kFormat : 1);
  head.text(version());
  head.u64(payload.size());
  const std::uint32_t crc = crc32(payload);
  bytes.replace(0, head_size, head.bytes());
  w.u32(crc);
  return std::move(bytes);
}

}  // namespace

void Search::save(std::ostream& out) const {
  const std::string bytes = checkpoint_bytes(*impl_);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("genet: checkpoint: the stream refused the write");
}

// Written beside the target under a fresh name, flushed to disk, renamed
// over the target, and the directory flushed: the target is always either
// the previous checkpoint or this one, whole.
void Search::save(const std::string& path) const {
  const std::string bytes = checkpoint_bytes(*impl_);
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) refuse_file(" \"" + path + "\"", std::string("cannot create a file beside it: ") + std::strerror(errno));
  auto fail = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    refuse_file(" \"" + path + "\"", std::string(what) + ": " + std::strerror(err));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail("cannot write");
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) fail("cannot flush to disk");
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    refuse_file(" \"" + path + "\"", std::string("cannot write: ") + std::strerror(errno));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    refuse_file(" \"" + path + "\"", std::string("cannot replace it: ") + std::strerror(err));
  }
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

namespace {

// The checked payload of a checkpoint's bytes.
std::string_view payload_of(std::string_view bytes, const std::string& source) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    refuse_file(source, "not a genet checkpoint");
  core::StateReader r(bytes.substr(sizeof kMagic));
  try {
    const std::uint32_t format = r.u32();
    const std::string writer = r.text();
    if (format > kFormat)
      refuse_file(source, "written in format " + std::to_string(format) + " by genet " + writer +
                              "; this genet (" + version() + ") reads format " + std::to_string(kFormat));
    if (format == 0) refuse_file(source, "format 0 does not exist");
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

Search load_bytes(std::string_view bytes, const Problem* given, const Options& run, const std::string& source);

}  // namespace

Search SearchLoader::make(const Problem& problem, const Options& options, core::StateReader& r) {
    Search search;
    search.impl_ = std::make_unique<Search::Impl>(problem, options);
    Search::Impl& d = *search.impl_;
    d.evaluations = r.count(0, INT64_MAX, "evaluations");
    d.outside_box = r.count(0, INT64_MAX, "points outside the box");
    d.objective_calls = r.count(0, INT64_MAX, "objective calls");
    d.constraint_calls = r.count(0, INT64_MAX, "constraint calls");
    const std::uint8_t status = r.u8();
    if (status > static_cast<std::uint8_t>(Status::Converged)) r.fail("an unknown status");
    d.status = static_cast<Status>(status);
    const auto iterations = static_cast<std::size_t>(r.count(0, INT_MAX, "iterations of the history"));
    for (auto* h : {&d.history.best, &d.history.conv, &d.history.fmean}) {
      h->resize(iterations);
      r.f64s(h->data(), iterations);
    }
    if (d.method) {
      d.method->load_state(r);
      if (!r.at_end()) r.fail("more bytes than the search holds");
      if (!d.method->done()) d.status = Status::Running;
      return search;
    }
    // The run that stood: made as its restart made it, then its state.
    d.restarts = static_cast<int>(r.count(0, INT_MAX, "restarts"));
    d.iterations_before = static_cast<int>(r.count(0, options.MAXITER, "iterations of the runs before"));
    d.failed_run = r.boolean();
    d.kept.found = r.boolean();
    if (d.kept.found) {
      d.kept.x.resize(static_cast<std::size_t>(d.n));
      r.f64s(d.kept.x.data(), d.kept.x.size());
      d.kept.f = r.f64();
      d.kept.constraints.resize(static_cast<std::size_t>(d.m));
      r.f64s(d.kept.constraints.data(), d.kept.constraints.size());
    }
    if (d.restarts > 0 && options.strategy != Strategy::Restarts) r.fail("restarts of a single run");
    if (d.restarts > 0) d.start_run();
    d.ref_value = r.f64();
    d.ref_iteration = static_cast<int>(r.count(0, INT_MAX, "the iteration of the last improvement"));
    d.core->load_state(r);
    if (!r.at_end()) r.fail("more bytes than the search holds");
    // A stop condition of the run that saved it does not hold for this one.
    if (!d.core->done()) d.status = Status::Running;
    return search;
}

namespace {

Search load_bytes(std::string_view bytes, const Problem* given, const Options& run, const std::string& source) {
  const std::string_view payload = payload_of(bytes, source);
  core::StateReader r(payload);
  try {
    Problem saved;
    const auto n = static_cast<int>(r.count(1, kMaxVariables, "the number of variables"));
    saved.constraint_count = static_cast<int>(r.count(0, INT_MAX, "the number of constraints"));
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
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse_file(" \"" + path + "\"", std::string("cannot open: ") + std::strerror(errno));
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) refuse_file(" \"" + path + "\"", "cannot read");
  return load_bytes(bytes, &problem, run, " \"" + path + "\"");
}

}  // namespace genet
