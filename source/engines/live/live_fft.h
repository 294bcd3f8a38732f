#pragma once

// The tables of the Live engine's real FFT: a power-of-two size N from 128 to 32768, single
// precision, unnormalised (X[k] = sum x[n] e^{-2 pi i k n / N}). The transform itself is a
// kernel (Kernels::realFFT in live_kernels.h): it takes the N / 2 complex values
// z[m] = x[2m] + i x[2m + 1] through radix-4 passes (and one radix-2 where N / 2 is not a
// power of 4 times 8), a last radix-8 pass into natural order, and unpacks the real spectrum. prepare allocates; the transform neither allocates nor locks. One RealFFT holds
// the scratch of one transform at a time.
#include "live_kernels.h"

#include <cstdint>
#include <vector>

namespace glimmerdun::live
{

class RealFFT
{
public:
    void prepare (int size);
    int size() const noexcept               { return n; }
    const FFTArrays& arrays() const noexcept { return tables; }

private:
    int n = 0;
    std::vector<float> twiddleRe, twiddleIm, twiddle16Re, twiddle16Im, unpackRe, unpackIm;
    std::vector<int32_t> reversed;
    std::vector<float> zRe, zIm;
    FFTArrays tables;
};

} // namespace glimmerdun::live
