// Built with -mavx2, on x86-64 only; called only where the processor has AVX2.
#include "core/rng_lanes.hpp"

#include "core/rng_lanes.inl"

void genet::unirand_lanes_avx2(std::uint32_t* lanes, float* values, int count, std::uint32_t jump) {
  lanes_kernel(lanes, values, count, jump);
}
