#pragma once

// The real FFT of the Live engine's analysis: a power-of-two size N >= 16, single precision,
// unnormalised (X[k] = sum x[n] e^{-2 pi i k n / N}), standard C++ only. It transforms the N / 2
// complex values z[m] = x[2m] + i x[2m + 1] with a radix-2 decimation in frequency and unpacks
// the real spectrum from them. prepare allocates; forward neither allocates nor locks.
#include <cstdint>
#include <vector>

namespace glimmerdun::live
{

class RealFFT
{
public:
    void prepare (int size);
    int size() const noexcept { return n; }

    // re[m] = x[2m], im[m] = x[2m + 1] for m < N / 2 on input, scratch afterwards; outRe and
    // outIm receive X[0] to X[N / 2] (N / 2 + 1 values each). No array may overlap another.
    void forward (float* re, float* im, float* outRe, float* outIm) const noexcept;

private:
    int n = 0, half = 0;
    std::vector<float> twiddleRe, twiddleIm;    // per stage of span s >= 8: e^{-2 pi i j / s}, j < s / 2
    std::vector<uint32_t> reversed;             // bit reversal of m < N / 2
    std::vector<float> unpackRe, unpackIm;      // e^{-2 pi i k / N}, k <= N / 2
};

} // namespace glimmerdun::live
