/*
 * Computes the twiddle factors, index order and scratch space that the realFFT kernel reads
 * through FFTArrays. Angles are evaluated in double and stored as float. The views point into this
 * object's own vectors, so each prepare sets them again.
 */
#include "live_fft.h"

#include <cassert>
#include <cmath>

namespace glimmerdun::live
{

void RealFFT::prepare (int size)
{
    assert (size >= 128 && size <= 32768 && (size & (size - 1)) == 0);
    n = size;
    const int half = size / 2;
    constexpr double pi = 3.14159265358979323846;
    const auto turn = [] (double fraction, float& re, float& im)
    {
        re = (float) std::cos (-2.0 * pi * fraction);
        im = (float) std::sin (-2.0 * pi * fraction);
    };

    twiddleRe.clear();
    twiddleIm.clear();
    int span = half, passes = 0;
    // Ends at span 16 or 8: half 64 takes one pass and leaves 16, half 128 takes two (128, 32) and
    // leaves 8. Stopping below 32 keeps q a multiple of 8.
    for (; span >= 32; span /= 4, ++passes)
    {
        const int q = span / 4;
        for (int power = 1; power <= 3; ++power)
            for (int j = 0; j < q; ++j)
            {
                float re, im;
                turn ((double) (power * j) / span, re, im);
                twiddleRe.push_back (re);
                twiddleIm.push_back (im);
            }
    }

    twiddle16Re.resize (8);
    twiddle16Im.resize (8);
    for (int j = 0; j < 8; ++j)
        turn (j / 16.0, twiddle16Re[(size_t) j], twiddle16Im[(size_t) j]);

    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    reversed.assign ((size_t) half, 0);
    for (int m = 0; m < half; ++m)
    {
        int r = 0;
        // Bit b moves to bits - 1 - b: with half 64, m = 3 gives 48.
        for (int b = 0; b < bits; ++b)
            r |= ((m >> b) & 1) << (bits - 1 - b);
        reversed[(size_t) m] = r;
    }

    const auto padded = (size_t) half + 8;
    unpackRe.assign (padded, 0.0f);
    unpackIm.assign (padded, 0.0f);
    for (int k = 0; k <= half; ++k)
        turn ((double) k / n, unpackRe[(size_t) k], unpackIm[(size_t) k]);
    zRe.assign (padded + 8, 0.0f);
    zIm.assign (padded + 8, 0.0f);

    // Taken last, since growing a vector may move its data.
    tables.half = half;
    tables.passes = passes;
    tables.twiddleRe = twiddleRe.data();
    tables.twiddleIm = twiddleIm.data();
    tables.radix2 = span == 16;
    tables.twiddle16Re = twiddle16Re.data();
    tables.twiddle16Im = twiddle16Im.data();
    tables.reversed = reversed.data();
    // Offset by 8 so that indices -8 to half + 7 fit the half + 16 values.
    tables.zRe = zRe.data() + 8;
    tables.zIm = zIm.data() + 8;
    tables.unpackRe = unpackRe.data();
    tables.unpackIm = unpackIm.data();
}

} // namespace glimmerdun::live
