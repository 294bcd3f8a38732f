// The Live engine's loops on AVX2, eight lanes in one register. This file alone is built with
// -mavx2; kernelsForThisProcessor() only hands its table to a processor that has it.
#define LIVE_KERNELS_TABLE avx2Kernels
#define LIVE_KERNELS_NAME "AVX2"
#include "live_kernels.inl"
