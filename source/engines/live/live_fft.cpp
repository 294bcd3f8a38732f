#include "live_fft.h"

#include <cassert>
#include <cmath>

namespace glimmerdun::live
{

void RealFFT::prepare (int size)
{
    assert (size >= 16 && (size & (size - 1)) == 0);
    n = size;
    half = size / 2;
    twiddleRe.clear();
    twiddleIm.clear();
    for (int span = half; span >= 8; span /= 2)
        for (int j = 0; j < span / 2; ++j)
        {
            const double a = -2.0 * 3.14159265358979323846 * j / span;
            twiddleRe.push_back ((float) std::cos (a));
            twiddleIm.push_back ((float) std::sin (a));
        }

    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    reversed.assign ((size_t) half, 0);
    for (int m = 0; m < half; ++m)
    {
        uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= (uint32_t) ((m >> b) & 1) << (bits - 1 - b);
        reversed[(size_t) m] = r;
    }

    unpackRe.resize ((size_t) half + 1);
    unpackIm.resize ((size_t) half + 1);
    for (int k = 0; k <= half; ++k)
    {
        const double a = -2.0 * 3.14159265358979323846 * k / n;
        unpackRe[(size_t) k] = (float) std::cos (a);
        unpackIm[(size_t) k] = (float) std::sin (a);
    }
}

void RealFFT::forward (float* __restrict re, float* __restrict im, float* __restrict outRe, float* __restrict outIm) const noexcept
{
    // Stages of span 8 and more: butterflies of a[j] and a[j + span / 2], the difference turned.
    const float* wr = twiddleRe.data();
    const float* wi = twiddleIm.data();
    for (int span = half; span >= 8; span /= 2)
    {
        const int h = span / 2;
        for (int b = 0; b < half; b += span)
        {
            float* __restrict ar = re + b;
            float* __restrict ai = im + b;
            float* __restrict br = re + b + h;
            float* __restrict bi = im + b + h;
            for (int j = 0; j < h; ++j)
            {
                const float sr = ar[j] + br[j], si = ai[j] + bi[j];
                const float dr = ar[j] - br[j], di = ai[j] - bi[j];
                ar[j] = sr;
                ai[j] = si;
                br[j] = dr * wr[j] - di * wi[j];
                bi[j] = dr * wi[j] + di * wr[j];
            }
        }
        wr += h;
        wi += h;
    }

    // The last two stages (spans 4 and 2) as one radix-4 step on each group of four.
    for (int b = 0; b < half; b += 4)
    {
        const float x0r = re[b], x0i = im[b], x1r = re[b + 1], x1i = im[b + 1];
        const float x2r = re[b + 2], x2i = im[b + 2], x3r = re[b + 3], x3i = im[b + 3];
        const float ar = x0r + x2r, ai = x0i + x2i, cr = x0r - x2r, ci = x0i - x2i;
        const float br = x1r + x3r, bi = x1i + x3i;
        const float dr = x1i - x3i, di = x3r - x1r;    // (x1 - x3) * -i
        re[b] = ar + br;
        im[b] = ai + bi;
        re[b + 1] = ar - br;
        im[b + 1] = ai - bi;
        re[b + 2] = cr + dr;
        im[b + 2] = ci + di;
        re[b + 3] = cr - dr;
        im[b + 3] = ci - di;
    }

    // Z[k] sits at reversed[k]. X[k] = E[k] + e^{-2 pi i k / N} O[k], with
    // E = (Z[k] + conj Z[N/2 - k]) / 2 and O = -i (Z[k] - conj Z[N/2 - k]) / 2.
    const uint32_t* rev = reversed.data();
    outRe[0] = re[0] + im[0];
    outIm[0] = 0.0f;
    outRe[half] = re[0] - im[0];
    outIm[half] = 0.0f;
    for (int k = 1; k < half; ++k)
    {
        const uint32_t p = rev[k], q = rev[half - k];
        const float zr = re[p], zi = im[p], cr = re[q], ci = -im[q];
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        const float or_ = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
        const float tr = unpackRe[(size_t) k], ti = unpackIm[(size_t) k];
        outRe[k] = er + (or_ * tr - oi * ti);
        outIm[k] = ei + (or_ * ti + oi * tr);
    }
}

} // namespace glimmerdun::live
