// The state of a search as bytes: fixed widths, little-endian, doubles as
// their IEEE 754 bit patterns, so that a state written on one machine reads
// back bit for bit on any other. Memory only; files are the caller's.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace genet::core {

class StateWriter {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { little(v, 4); }
  void u64(std::uint64_t v) { little(v, 8); }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void f64s(const double* v, std::size_t n) {
    if (n == 0) return;
    if constexpr (std::endian::native == std::endian::little) {
      bytes_.append(reinterpret_cast<const char*>(v), n * sizeof(double));
    } else {
      for (std::size_t i = 0; i < n; ++i) f64(v[i]);
    }
  }
  void text(std::string_view t) {
    u32(static_cast<std::uint32_t>(t.size()));
    bytes_.append(t);
  }
  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }

 private:
  void little(std::uint64_t v, int width) {
    char b[8];
    for (int k = 0; k < width; ++k) b[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    bytes_.append(b, static_cast<std::size_t>(width));
  }
  std::string bytes_;
};

// Reading past the end, or a value out of its range, throws StateError
// with the offset; nothing read so far is trusted by then.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StateReader {
 public:
  explicit StateReader(std::string_view bytes) : bytes_(bytes) {}
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
  std::uint64_t u64() { return little(8); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  double f64() { return std::bit_cast<double>(u64()); }
  bool boolean() {
    const std::uint8_t v = u8();
    if (v > 1) fail("a flag that is neither 0 nor 1");
    return v == 1;
  }
  void f64s(double* v, std::size_t n) {
    if (n == 0) return;
    if constexpr (std::endian::native == std::endian::little) {
      if ((bytes_.size() - at_) / sizeof(double) < n) fail("the state ends too early");
      std::memcpy(v, take(n * sizeof(double)), n * sizeof(double));
    } else {
      for (std::size_t i = 0; i < n; ++i) v[i] = f64();
    }
  }
  std::string text() {
    const std::uint32_t n = u32();
    return std::string(take(n), n);
  }
  // A count that must lie in [lo, hi].
  std::int64_t count(std::int64_t lo, std::int64_t hi, const char* what) {
    const std::int64_t v = i64();
    if (v < lo || v > hi) fail(std::string(what) + " out of range: " + std::to_string(v));
    return v;
  }
  // Fails unless `count` items of `size` bytes each are still to be read:
  // a count is held against the bytes that carry its items before anything
  // is made for them.
  void need(std::uint64_t count, std::uint64_t size, const std::string& what) const {
    if (count > (bytes_.size() - at_) / size)
      fail(what + " = " + std::to_string(count) + ": more than the " + std::to_string(bytes_.size() - at_) +
           " bytes left hold");
  }
  std::size_t offset() const { return at_; }
  std::size_t remaining() const { return bytes_.size() - at_; }
  bool at_end() const { return at_ == bytes_.size(); }
  [[noreturn]] void fail(const std::string& what) const {
    throw StateError(what + " (at byte " + std::to_string(at_) + ")");
  }

 private:
  const char* take(std::size_t n) {
    if (bytes_.size() - at_ < n) fail("the state ends too early");
    const char* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }
  std::uint64_t little(int width) {
    const char* p = take(static_cast<std::size_t>(width));
    std::uint64_t v = 0;
    for (int b = 0; b < width; ++b) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[b])) << (8 * b);
    return v;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace genet::core
