// libFuzzer target on the checkpoint loader (fuzz/run.sh builds and runs
// it under the address and undefined-behaviour sanitizers).
//
// Each input is loaded twice: as it is, which tries the header, the sizes
// and the checksum; and sealed (its payload's size and checksum set to
// match whatever it holds), which takes the mutations past the checksum to
// every count and value of the payload. A load may only succeed or throw
// std::runtime_error; anything else (another exception, a crash, undefined
// behaviour, an allocation beyond the limit, an input that takes too long)
// is a finding. A search that loads must save to bytes that load again to
// the same search, and so must it after a few batches more.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "genet/genet.hpp"
#include "library/impl.hpp"
#include "tests/checkpoint_fields.hpp"

namespace {

std::string saved(const genet::Search& s) {
  std::ostringstream out;
  s.save(out);
  return out.str();
}

// Iterations a driven search may make: one ask() makes as many as it
// takes while every child falls outside the box.
int iterations_left = 0;

std::optional<genet::Search> loaded(const std::string& bytes) {
  std::istringstream in(bytes);
  genet::Options run;
  run.progress = [](const genet::Progress&) { return --iterations_left < 0; };
  try {
    return genet::Search::load(in, run);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// The search's bytes load again, to the same search: the same bytes but for
// its status (a stop condition of the run that saved it does not hold for
// the loaded one) and so the checksum.
void round_trip(const genet::Search& s) {
  const std::string bytes = saved(s);
  std::optional<genet::Search> again = loaded(bytes);
  if (!again) __builtin_trap();
  std::string same = saved(*again);
  if (same.size() != bytes.size()) __builtin_trap();
  const std::size_t status = genet::testing_support::CheckpointFields(bytes)["status"];
  same[status] = bytes[status];
  if (same.compare(0, same.size() - 4, bytes, 0, bytes.size() - 4) != 0) __builtin_trap();
}

// Searches that are loaded and saved but not driven, for settings that are
// legitimate but costly: runs that may grow to large tables (their memory is
// taken when a run begins); more candidates than kDrivenTries per run (one
// ask() draws them all while every one falls outside the box); counters
// near the loader's limit (a few batches take them past it, and the
// checkpoint is then refused).
constexpr double kDrivenValues = 1 << 22;
constexpr int kDrivenTries = 100000;
constexpr long long kDrivenCount = 1LL << 61;

void drive(genet::Search& s) {
  const genet::Search::Impl& d = genet::SearchLoader::impl(s);
  const double width = d.variable_count + 1.0 + d.constraint_count;
  if (genet::largest_batch(d.options) * width > kDrivenValues || d.options.MAX_TRIES > kDrivenTries) return;
  for (const long long count : {d.evaluations, d.outside_box, d.objective_calls, d.constraint_calls,
                                d.core->evaluations()})
    if (count > kDrivenCount) return;
  const auto n = static_cast<std::size_t>(s.dimension()), m = static_cast<std::size_t>(s.constraint_count());
  std::vector<double> f, g;
  iterations_left = 64;
  for (int batch = 0; batch < 4; ++batch) {
    const std::span<const double> x = s.ask();
    if (x.empty()) break;
    const auto b = static_cast<std::size_t>(s.batch_size());
    f.assign(b, 0.0);
    g.assign(b * m, 0.0);
    for (std::size_t k = 0; k < b; ++k) {
      for (std::size_t i = 0; i < n; ++i) f[k] += x[k * n + i] * x[k * n + i];
      for (std::size_t j = 0; j < m; ++j) g[k * m + j] = std::sin(f[k] + static_cast<double>(j));
    }
    s.tell(f, g);
  }
  s.result();
  round_trip(s);
}

void load(const std::string& bytes) {
  std::optional<genet::Search> s = loaded(bytes);
  if (!s) return;
  round_trip(*s);
  drive(*s);
}

// Room for the header (magic, format, writer's length and text, size) and
// the checksum.
bool sealable(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "GENETCKP") != 0) return false;
  std::uint64_t writer = 0;
  for (int b = 0; b < 4; ++b) writer |= std::uint64_t{static_cast<unsigned char>(bytes[12 + b])} << (8 * b);
  return bytes.size() >= 24 + writer + 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  load(bytes);
  if (sealable(bytes)) {
    genet::testing_support::seal(bytes);
    load(bytes);
  }
  return 0;
}
