// Built with -mavx2, on x86-64 only; called only where the processor has AVX2.
#include "core/kernels.inl"

const genet::Kernels genet::kernels_avx2 = kKernels;
