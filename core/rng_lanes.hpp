// The vector kernel that produces UNIRAND values in blocks, built twice: for
// AVX2 and for the x86-64 baseline (SSE2). Both give the same integers.
#pragma once

#include <cstdint>

namespace genet {

// Writes `count` values (a multiple of 16) of 16 lanes of states, each lane
// advancing by `jump` (48271^16 mod (2^31 - 1)) per step, and leaves the
// lanes at the states of the next values.
void unirand_lanes_avx2(std::uint32_t* lanes, float* values, int count, std::uint32_t jump);
void unirand_lanes_sse2(std::uint32_t* lanes, float* values, int count, std::uint32_t jump);

}  // namespace genet
