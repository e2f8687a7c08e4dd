// The two uniform generators of the search. Both are deterministic and start
// from fixed values, so a program repeats the same search on every run.
//
// The search draws up to five values per coordinate of every child. Both
// sequences are therefore produced ahead in blocks (several lanes advancing
// at once, which breaks the chain of dependent multiplications of the
// one-by-one recurrence), and the breeding loop reads them through a cursor
// that stays in a register: reserve() guarantees the next n values, release()
// says how many were taken. The values are exactly those of the recurrence.
#pragma once

#include <cstdint>

namespace genet {

// UNIRAND: minimal-standard Lehmer generator, multiplier 48271, modulus
// 2^31 - 1, single-precision values in (0, 1]. Never returns 0; returns
// exactly 1.0 for the 63 largest states.
class Unirand {
 public:
  static constexpr std::int32_t kModulus = 2147483647;
  static constexpr std::int32_t kMultiplier = 48271;
  static constexpr int kMaxReserve = 4096;

  Unirand() { set_state(1); }


  float next() {
    if (pos_ == end_) top_up(1);
    return values_[pos_++];
  }
  // The next n (<= kMaxReserve) values, in order.
  const float* reserve(int n) {
    if (end_ - pos_ < n) top_up(n);
    return values_ + pos_;
  }
  // The values before `cursor` (from the last reserve) have been drawn.
  void release(const float* cursor) { pos_ = static_cast<int>(cursor - values_); }

  // The state after the last value drawn.
  std::int32_t state() const { return jump(before_, pos_); }
  void set_state(std::int32_t s);

  // s * 48271^n mod (2^31 - 1): the state n steps after s.
  static std::int32_t jump(std::int32_t s, long n);

  // One step of the recurrence by Schrage's decomposition of
  // state * 48271 mod (2^31 - 1), with q = 44488 and r = 3399.
  static std::int32_t successor(std::int32_t s) {
    const std::int32_t hi = s / 44488;
    const std::int32_t lo = s % 44488;
    const std::int32_t t = kMultiplier * lo - 3399 * hi;
    return t > 0 ? t : t + kModulus;
  }
  // The value of a state: state * 2^-31 rounded to single precision.
  static float value(std::int32_t s) { return static_cast<float>(s) * 4.656612873077393e-10f; }

 private:
  static constexpr int kCapacity = 2 * kMaxReserve;
  static constexpr int kLanes = 32;  // kUnirandLanes (core/rng_lanes.hpp)
  // Keeps the values not yet drawn and fills the buffer up behind them.
  void top_up(int n);

  int pos_ = 0;               // next value to draw
  int end_ = 0;               // values produced
  std::int32_t before_ = 1;   // the state before values_[0]
  std::uint32_t lane_[kLanes];  // states of the next kLanes values to produce
  float values_[kCapacity];
};

// QND: multiplicative generator 5^k modulo 2^35 kept in a double. A call with
// INIT != 0 first seeds it from SEED; every call advances it once and returns
// (S / 2^35) * (B - A) + A. Seeded with a whole number below 2^35 (as the
// engine always is), blocks are produced with exact integer arithmetic in
// lanes; any other seed takes the one-by-one recurrence in double precision.
class Qnd {
 public:
  static constexpr int kMaxReserve = 2048;

  double operator()(int A, int B, int INIT, double SEED) {
    if (INIT != 0) seed(SEED);
    if (pos_ == end_) top_up(1);
    const double S = states_[pos_++];
    return (S / M35_) * static_cast<double>(B - A) + static_cast<double>(A);
  }
  // The values of the next n (<= kMaxReserve) calls QND(0, 1, 0, SEED).
  const double* reserve_unit(int n) {
    if (end_ - pos_ < n) top_up(n);
    return units_ + pos_;
  }
  void release(const double* cursor) { pos_ = static_cast<int>(cursor - units_); }

  // The state after the last call.
  double state() const { return pos_ == 0 ? before_ : states_[pos_ - 1]; }
  // Goes on from a state() taken earlier: the next calls give the values
  // that followed it.
  void set_state(double S) { seed(S); }

 private:
  static constexpr int kCapacity = 2 * kMaxReserve;
  void seed(double SEED);
  void top_up(int n);

  double M35_ = 0.0, M36_ = 0.0, M37_ = 0.0;
  bool whole_seed_ = false;  // the states are whole numbers below 2^35
  int pos_ = 0, end_ = 0;
  double before_ = 0.0;  // the state before states_[0]
  double last_ = 0.0;    // the state of the last value produced
  double states_[kCapacity];
  double units_[kCapacity];  // (S / 2^35) * 1 + 0 of each state
};

}  // namespace genet
