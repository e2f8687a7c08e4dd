// The two uniform generators of the search. Both are deterministic and start
// from fixed values, so a program repeats the same search on every run.
#pragma once

#include <cstdint>

namespace genet {

// UNIRAND: minimal-standard Lehmer generator, multiplier 48271, modulus
// 2^31 - 1, single-precision values in (0, 1]. Never returns 0; returns
// exactly 1.0 for the 63 largest states.
class Unirand {
 public:
  static constexpr std::int32_t kModulus = 2147483647;

  float next() {
    // Schrage's decomposition of state * 48271 mod (2^31 - 1).
    const std::int32_t hi = state_ / 44488;
    const std::int32_t lo = state_ % 44488;
    const std::int32_t t = 48271 * lo - 3399 * hi;
    state_ = t > 0 ? t : t + kModulus;
    return static_cast<float>(state_) * 4.656612873077393e-10f;  // 2^-31
  }

  std::int32_t state() const { return state_; }
  void set_state(std::int32_t s) { state_ = s; }

 private:
  std::int32_t state_ = 1;
};

// QND: multiplicative generator 5^k modulo 2^35 kept in a double. A call with
// INIT != 0 first seeds it from SEED; every call advances it once and returns
// a value between A and B.
class Qnd {
 public:
  double operator()(int A, int B, int INIT, double SEED) {
    if (INIT != 0) {
      S_ = SEED;
      M35_ = 34359738368.0;
      M36_ = 68719476736.0;
      M37_ = 137438953472.0;
    }
    S_ = S_ * 5.0;
    if (S_ >= M37_) S_ = S_ - M37_;
    if (S_ >= M36_) S_ = S_ - M36_;
    if (S_ >= M35_) S_ = S_ - M35_;
    return (S_ / M35_) * static_cast<double>(B - A) + static_cast<double>(A);
  }

  double state() const { return S_; }

 private:
  double S_ = 0.0, M35_ = 0.0, M36_ = 0.0, M37_ = 0.0;
};

}  // namespace genet
