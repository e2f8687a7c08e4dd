#include "core/rng.hpp"

#include <array>
#include <cstring>

#include "core/rng_lanes.hpp"


namespace genet {
namespace {

constexpr std::uint64_t kM = static_cast<std::uint64_t>(Unirand::kModulus);
constexpr int kLanes = kUnirandLanes;

// a * s mod (2^31 - 1) for a, s < 2^31, by folding the high bits
// (2^31 = 1 modulo the modulus).
constexpr std::uint32_t mul_mod(std::uint64_t a, std::uint64_t s) {
  const std::uint64_t p = a * s;
  std::uint64_t x = (p & kM) + (p >> 31);
  if (x >= kM) x -= kM;
  return static_cast<std::uint32_t>(x);
}

// 48271^j mod (2^31 - 1) for j = 0..kLanes.
constexpr std::array<std::uint32_t, kLanes + 1> powers() {
  std::array<std::uint32_t, kLanes + 1> p{};
  p[0] = 1;
  for (int j = 1; j <= kLanes; ++j) p[j] = mul_mod(p[j - 1], Unirand::kMultiplier);
  return p;
}
constexpr auto kPow = powers();

// The form of the block generator for this processor, chosen once.
const UnirandLanes generate_block = unirand_lanes_builds().front();

// 48271^n mod (2^31 - 1).
std::uint32_t power(long n) {
  std::uint64_t result = 1, base = Unirand::kMultiplier;
  for (; n > 0; n >>= 1) {
    if (n & 1) result = mul_mod(result, base);
    base = mul_mod(base, base);
  }
  return static_cast<std::uint32_t>(result);
}

// Moves the values not yet drawn to the front of the buffer.
template <class Value>
void keep_undrawn(int& pos, int& end, Value* values) {
  const auto left = static_cast<std::size_t>(end - pos);
  std::memmove(values, values + pos, left * sizeof(Value));
  end -= pos;
  pos = 0;
}

}  // namespace

std::int32_t Unirand::jump(std::int32_t s, long n) {
  return static_cast<std::int32_t>(mul_mod(power(n), static_cast<std::uint32_t>(s)));
}

void Unirand::set_state(std::int32_t s) {
  static_assert(kLanes == kUnirandLanes);
  pos_ = end_ = 0;
  before_ = s;
  for (int j = 0; j < kLanes; ++j) lane_[j] = mul_mod(kPow[j + 1], static_cast<std::uint32_t>(s));
}

void Unirand::top_up(int /*n*/) {
  before_ = jump(before_, pos_);
  keep_undrawn(pos_, end_, values_);
  const int count = (kCapacity - end_) / kLanes * kLanes;
  generate_block(lane_, values_ + end_, count, kPow[kLanes]);
  end_ += count;
}

void Qnd::seed(double SEED) {
  M35_ = 34359738368.0;
  M36_ = 68719476736.0;
  M37_ = 137438953472.0;
  whole_seed_ = SEED >= 0.0 && SEED < M35_ && SEED == static_cast<double>(static_cast<std::int64_t>(SEED));
  pos_ = end_ = 0;
  before_ = last_ = SEED;
}

void Qnd::top_up(int /*n*/) {
  if (pos_ > 0) before_ = states_[pos_ - 1];
  std::memmove(states_, states_ + pos_, static_cast<std::size_t>(end_ - pos_) * sizeof(double));
  keep_undrawn(pos_, end_, units_);
  constexpr int kLanes = 8;  // 5^8 * S stays below 2^54
  const int count = (kCapacity - end_) / kLanes * kLanes;
  double* states = states_ + end_;
  if (whole_seed_) {
    // For a whole S below 2^35 the subtractions reduce 5 S modulo 2^35, and
    // 5^8 S < 2^54 is exact in 64-bit integers.
    constexpr std::uint64_t kMask = (std::uint64_t{1} << 35) - 1;
    constexpr std::uint64_t kPow8 = 390625;  // 5^8
    std::uint64_t lane[kLanes];
    std::uint64_t s = static_cast<std::uint64_t>(last_);
    for (int j = 0; j < kLanes; ++j) lane[j] = s = (s * 5) & kMask;
    for (int i = 0; i < count; i += kLanes) {
      for (int j = 0; j < kLanes; ++j) {
        states[i + j] = static_cast<double>(lane[j]);
        lane[j] = (lane[j] * kPow8) & kMask;
      }
    }
  } else {
    double S = last_;
    for (int i = 0; i < count; ++i) {
      S = S * 5.0;
      if (S >= M37_) S = S - M37_;
      if (S >= M36_) S = S - M36_;
      if (S >= M35_) S = S - M35_;
      states[i] = S;
    }
  }
  for (int i = 0; i < count; ++i) units_[end_ + i] = (states[i] / M35_) * 1.0 + 0.0;
  end_ += count;
  last_ = states_[end_ - 1];
}

}  // namespace genet
