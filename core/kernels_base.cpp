#include "core/kernels.inl"

const genet::Kernels genet::kernels_base = kKernels;

std::span<const genet::Kernels* const> genet::kernel_builds() {
#if defined(__x86_64__)
  static const Kernels* const builds[] = {&kernels_avx2, &kernels_base};
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2 ? std::span(builds) : std::span(builds).last(1);
#else
  static const Kernels* const builds[] = {&kernels_base};
  return builds;
#endif
}
