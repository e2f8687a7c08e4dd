// The fields of a checkpoint file (format 2, docs/checkpoint.md), found by
// walking its layout, so that a test can change one count and seal the file
// again with a matching checksum: a file the loader must refuse by its
// contents, not by its checksum. Shared by the tests and the fuzzer's seed
// corpus.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace genet::testing_support {

class CheckpointFields {
 public:
  // Walks the file: every field gets its byte offset under the name below;
  // throws std::logic_error unless the walk ends exactly at the checksum.
  explicit CheckpointFields(const std::string& file) : file_(file) {
    at_ = 8;  // the magic word
    skip("format", 4);
    const std::uint64_t writer = take("writer", 4);
    at_ += writer;
    skip("size", 8);
    payload_ = at_;
    const std::uint64_t n = take("NVAR", 8), m = take("NCON", 8);
    skip("lower", 8 * n);
    skip("upper", 8 * n);
    skip("integer", n);
    for (const char* s : {"NPOP", "NPOP2", "MAXITER", "MAX_TRIES", "TSIZE", "HLEN", "MUTMODE", "USRC", "GATE_ITER",
                          "NGRID"})
      settings_[s] = take(std::string("settings.") + s, 8);
    for (const char* s : {"CROSS_GATE", "MUT_GATE", "PSTEP0", "PSTEP1", "EPS0", "EPS1", "PERC_LIMIT", "MUT_SCALE",
                          "MUT_GATE2", "GATE_P"})
      skip(std::string("settings.") + s, 8);
    skip("settings.coordinates", 1);
    skip("settings.start", 8 * take("settings.start.size", 8));
    skip("settings.unirand", 4);
    skip("settings.qnd", 8);
    skip("settings.enforce_bounds", 1);
    skip("settings.strategy", 1);
    skip("settings.restart_patience", 8);
    skip("settings.restart_tolerance", 8);
    skip("settings.restart_growth", 8);
    skip("settings.restart_growth_limit", 8);
    skip("settings.restart_from_best", 1);
    skip("settings.rank_infeasible_after", 8);

    for (const char* s : {"evaluations", "outside_box", "objective_calls", "constraint_calls"}) skip(s, 8);
    skip("status", 1);
    const std::uint64_t history = take("history.size", 8);
    skip("history", 3 * 8 * history);
    skip("restarts", 8);
    skip("iterations_before", 8);
    skip("failed_run", 1);
    if (take("kept.found", 1) == 1) skip("kept", 8 * (n + 1 + m));
    skip("ref_value", 8);
    skip("ref_iteration", 8);

    skip("core.phase", 1);
    for (const char* s : {"NPOP", "NGEN", "NSEL", "ITER", "attempts", "batch_size", "S.NPOP", "evaluations"})
      skip(std::string("core.") + s, 8);
    for (const char* s : {"batch_out", "stopping", "iterated", "completed", "inter_in_order"})
      skip(std::string("core.") + s, 1);
    for (const char* s : {"EPS", "SEED", "FMEAN", "PERC", "CONV", "PSTEP", "UMUT", "MUT_SCALE", "MUT_GATE_W"})
      skip(std::string("core.") + s, 8);
    skip("core.unirand", 4);
    skip("core.qnd", 8);
    for (const char* s : {"POP", "INTER", "parents", "batch"}) {
      const std::uint64_t rows = take(std::string("core.") + s + ".rows", 8);
      // A row: the point, its ranking value, its constraint values and the
      // objective as the problem returned it.
      skip(std::string("core.") + s, 8 * rows * (n + 2 + m));
    }
    skip("core.HIST", 8 * n * settings_["HLEN"]);
    for (const char* s : {"RANGE", "DEV", "BESTX"}) skip(std::string("core.") + s, 8 * n);
    if (at_ + 4 != file_.size()) throw std::logic_error("the walk ends at byte " + std::to_string(at_));
    end_ = at_;
  }

  std::size_t operator[](const std::string& name) const { return at_of_.at(name); }
  std::size_t payload() const { return payload_; }
  std::size_t end() const { return end_; }  // where the checksum begins
  std::uint64_t setting(const std::string& name) const { return settings_.at(name); }

 private:
  std::uint64_t take(const std::string& name, int width) {
    at_of_[name] = at_;
    std::uint64_t v = 0;
    for (int b = 0; b < width; ++b) v |= std::uint64_t{static_cast<unsigned char>(file_.at(at_ + b))} << (8 * b);
    at_ += static_cast<std::size_t>(width);
    return v;
  }
  void skip(const std::string& name, std::uint64_t bytes) {
    at_of_[name] = at_;
    if (bytes > file_.size() - at_) throw std::logic_error(name + " runs past the end");
    at_ += bytes;
  }

  const std::string& file_;
  std::map<std::string, std::size_t> at_of_;
  std::map<std::string, std::uint64_t> settings_;
  std::size_t at_ = 0, payload_ = 0, end_ = 0;
};

// Little-endian bytes of v, `width` of them, at `at`.
inline void put(std::string& file, std::size_t at, std::uint64_t v, int width) {
  for (int b = 0; b < width; ++b) file.at(at + static_cast<std::size_t>(b)) = static_cast<char>((v >> (8 * b)) & 0xFF);
}

// Sets the payload's size in the header and its checksum (CRC-32, IEEE,
// reflected) after it: the checksum of the file matches whatever it holds.
inline void seal(std::string& file) {
  std::uint64_t writer = 0;
  for (int b = 0; b < 4; ++b) writer |= std::uint64_t{static_cast<unsigned char>(file.at(12 + b))} << (8 * b);
  const std::size_t payload = 8 + 4 + 4 + writer + 8;
  put(file, payload - 8, file.size() - 4 - payload, 8);
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = payload; i < file.size() - 4; ++i) {
    c ^= static_cast<unsigned char>(file[i]);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  put(file, file.size() - 4, c ^ 0xFFFFFFFFu, 4);
}

}  // namespace genet::testing_support
