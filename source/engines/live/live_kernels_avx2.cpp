// The Live engine's loops on AVX2 (and FMA, for the mix's fused multiply-adds), eight lanes in
// one register. This file alone is built with -mavx2 -mfma (and no contraction, as the others);
// kernelsForThisProcessor() only hands its table to a processor that has both.
#define LIVE_KERNELS_TABLE avx2Kernels
#define LIVE_KERNELS_NAME "AVX2"
#include "live_kernels.inl"
