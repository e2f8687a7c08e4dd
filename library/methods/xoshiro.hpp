// The methods' random generator: xoshiro256** seeded by splitmix64, written
// out so that its state can live in registers inside a loop and every
// machine gives the same draws.
#pragma once

#include <cstdint>

#include "genet/genet.hpp"

namespace genet::methods {

// splitmix64's next word from its state (the seeding of the generator).
inline std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

inline std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// xoshiro256**'s step on a state that may live in registers.
inline std::uint64_t step(std::uint64_t (&s)[4]) {
  const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

// A method's generator state from the search's generator start and the
// method's stream (0 for the first; another member of a portfolio draws
// from its own).
inline void seed_state(std::uint64_t (&s)[4], const GeneratorStart& start, std::uint64_t stream = 0) {
  std::uint64_t seed = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(start.unirand)) << 35) ^
                       static_cast<std::uint64_t>(start.qnd) ^ stream;
  for (auto& word : s) word = splitmix(seed);
}

}  // namespace genet::methods
