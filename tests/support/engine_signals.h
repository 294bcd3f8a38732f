#pragma once

#include "octave_engine.h"

#include <complex>
#include <cstdint>
#include <vector>

// Test signals and measurements shared by the voice and engine tests.
namespace engine_signals
{
constexpr double pi = 3.14159265358979323846;

// Repeatable white noise in -amplitude..amplitude.
inline std::vector<float> noise (size_t n, uint32_t seed, float amplitude = 0.5f)
{
    std::vector<float> x (n);

    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
    }

    return x;
}

// Amplitude of the component at the centre of `bin`, over 2048 samples from `start`.
inline double binAmplitude (const std::vector<float>& y, size_t start, int bin)
{
    std::complex<double> sum;

    for (size_t n = 0; n < (size_t) glimmerdun::frameSize; ++n)
        sum += (double) y[start + n] * std::polar (1.0, -2.0 * pi * bin * (double) n / glimmerdun::frameSize);

    return 2.0 * std::abs (sum) / glimmerdun::frameSize;
}

// A unit sine at the centre of `bin`, after `silenceBefore` zeros.
inline std::vector<float> binCentreSine (int bin, size_t n, size_t silenceBefore = 0)
{
    std::vector<float> x (n, 0.0f);

    for (size_t i = silenceBefore; i < n; ++i)
        x[i] = (float) std::sin (2.0 * pi * bin * (double) (i - silenceBefore) / glimmerdun::frameSize);

    return x;
}

// One voice's output for the whole input.
template <typename Voice>
std::vector<float> run (Voice& voice, const std::vector<float>& x)
{
    std::vector<float> y (x.size());

    for (size_t i = 0; i < x.size(); ++i)
        y[i] = voice.process (x[i]);

    return y;
}

// Names a bin maths as a type, for typed tests over both paths.
template <glimmerdun::BinMaths maths>
struct Path { static constexpr glimmerdun::BinMaths value = maths; };
} // namespace engine_signals
