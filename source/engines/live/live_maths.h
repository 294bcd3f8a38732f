#pragma once

// Elementary functions for the Live engine's audio thread: IEEE operations only, no libm and
// no branches, so they give the same bits on every processor and compiler setting that keeps
// the roundings written (no contraction into fused multiply-adds), and vectorise in loops.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace glimmerdun::live
{

constexpr float pi = 3.14159265358979323846f;
constexpr float twoPi = 6.28318530717958647692f;
constexpr float halfPi = 1.57079632679489661923f;

// atan2 (y, x) in [-pi, pi], within 2e-7 rad; 0 for (0, 0).
inline float atan2Approx (float y, float x) noexcept
{
    const float ax = std::fabs (x), ay = std::fabs (y);
    const float big = std::max (ax, ay), small = std::min (ax, ay);
    const float a = big > 0.0f ? small / big : 0.0f;
    // Below tan (pi / 8) the series directly, above it about pi / 4.
    const bool upper = a > 0.41421356237f;
    const float t = upper ? (a - 1.0f) / (a + 1.0f) : a;
    const float z = t * t;
    float r = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t;
    r = upper ? r + 0.78539816339f : r;
    r = ay > ax ? halfPi - r : r;
    r = x < 0.0f ? pi - r : r;
    return std::copysign (r, y);
}

// sin and cos of x, |x| < 1e4, within 2e-7 of each.
inline void sinCosApprox (float x, float& s, float& c) noexcept
{
    const float q = x * 0.63661977236f;
    const int n = (int) (q + (q >= 0.0f ? 0.5f : -0.5f));
    const float fn = (float) n;
    const float r = ((x - fn * 1.5703125f) - fn * 4.837512969970703125e-4f) - fn * 7.54978995489188216e-8f;
    const float z = r * r;
    const float sr = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * r + r;
    const float cr = ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z - 0.5f * z + 1.0f;
    const int quadrant = n & 3;
    const float sa = (quadrant & 1) != 0 ? cr : sr;
    const float ca = (quadrant & 1) != 0 ? sr : cr;
    s = (quadrant & 2) != 0 ? -sa : sa;
    c = ((quadrant + 1) & 2) != 0 ? -ca : ca;
}

// The principal square root of a unit phasor (re, im): its real part is >= 0.
inline void halfAngle (float re, float im, float& hr, float& hi) noexcept
{
    hr = std::sqrt (std::max (0.0f, 0.5f + 0.5f * re));
    hi = std::copysign (std::sqrt (std::max (0.0f, 0.5f - 0.5f * re)), im);
}

} // namespace glimmerdun::live
