// Body of the UNIRAND block kernel, included by rng_lanes_avx2.cpp (built with
// -mavx2) and rng_lanes_sse2.cpp (baseline). Nothing here may be an inline
// function shared with other files: each build keeps its code to itself.
//
// jump * s mod (2^31 - 1): 64-bit products of the even and the odd 32-bit
// lanes, the high bits folded onto the low 31 (2^31 = 1 modulo 2^31 - 1),
// then one conditional subtraction on the 32-bit sums, done as a signed test
// since the sums stay below 2^32. int32 to float rounds to nearest, as a
// single conversion does, and the scaling by 2^-31 is exact.
#include <immintrin.h>

#include <cstdint>

#if defined(__AVX2__)
#define V(name) _mm256_##name
#define VSI(name) _mm256_##name##_si256
typedef __m256i Int;
typedef __m256 Float;
#else
#define V(name) _mm_##name
#define VSI(name) _mm_##name##_si128
typedef __m128i Int;
typedef __m128 Float;
#endif

namespace {

constexpr int kLanes = 16;
constexpr int kWidth = sizeof(Int) / sizeof(std::uint32_t);
constexpr int kVectors = kLanes / kWidth;

void lanes_kernel(std::uint32_t* lanes, float* values, int count, std::uint32_t jump) {
  Int lane[kVectors];
  for (int j = 0; j < kVectors; ++j) lane[j] = VSI(loadu)(reinterpret_cast<const Int*>(lanes + j * kWidth));
  const Int k = V(set1_epi64x)(jump);
  const Int m31_64 = V(set1_epi64x)(0x7FFFFFFF);
  const Int m31 = V(set1_epi32)(0x7FFFFFFF);
  const Float scale = V(set1_ps)(4.656612873077393e-10f);  // 2^-31
  for (int i = 0; i < count; i += kLanes) {
    for (int j = 0; j < kVectors; ++j) {
      const Int s = lane[j];
      V(storeu_ps)(values + i + j * kWidth, V(mul_ps)(V(cvtepi32_ps)(s), scale));
      const Int p_even = V(mul_epu32)(s, k);
      const Int p_odd = V(mul_epu32)(V(srli_epi64)(s, 32), k);
      const Int x_even = V(add_epi64)(VSI(and)(p_even, m31_64), V(srli_epi64)(p_even, 31));
      const Int x_odd = V(add_epi64)(VSI(and)(p_odd, m31_64), V(srli_epi64)(p_odd, 31));
      const Int x = VSI(or)(x_even, V(slli_epi64)(x_odd, 32));
      const Int y = V(sub_epi32)(x, m31);
      lane[j] = V(add_epi32)(y, VSI(and)(V(srai_epi32)(y, 31), m31));
    }
  }
  for (int j = 0; j < kVectors; ++j) VSI(storeu)(reinterpret_cast<Int*>(lanes + j * kWidth), lane[j]);
}

}  // namespace

#undef V
#undef VSI
