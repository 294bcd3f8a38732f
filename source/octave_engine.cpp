/*
 * Shifts the pitch of a spectrum: analyse turns each bin's phase change since the last hop into a
 * frequency and adds it, scaled by ratio and weighted by magnitude, to a target bin. synthesise
 * advances a running phase by those frequencies and writes a full conjugate-symmetric spectrum,
 * and overlapAdd windows time samples into an output ring. The entry points choose between scalar
 * libm loops and AVX2 loops by the BinMaths argument and a processor test made at load. The state
 * is in the caller's arrays: lastPhase and sumPhase must persist between hops, binMag and binFreq
 * must be zeroed before each analyse. Both sets of loops round in the same order, so a change to
 * one needs its match in the other.
 */
#include "octave_engine.h"

#include <cmath>
#include <cstring>
#include <math.h>

namespace glimmerdun::bins
{

namespace
{
    constexpr int lastBin = numBins - 1;

    // Takes sine and cosine ready-made so that the scalar and AVX2 paths share one set of rules
    // for special values. The sign bit is tested rather than magnitude < 0, so a magnitude of -0
    // also gives NaN in both parts.
    std::complex<float> polarFromSineCosine (float magnitude, float phase, float sine, float cosine) noexcept
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();

        if (std::isnan (magnitude) || std::signbit (magnitude))
            return { nan, nan };

        // An infinite magnitude survives in the real part even when the angle is unknown; a finite
        // one becomes NaN throughout.
        if (std::isnan (phase))
            return std::isinf (magnitude) ? std::complex<float> { magnitude, phase } : std::complex<float> { phase, phase };

        if (std::isinf (phase))
            return std::isinf (magnitude) ? std::complex<float> { magnitude, nan } : std::complex<float> { nan, nan };

        float re = magnitude * cosine;
        float im = magnitude * sine;

        // With NaN inputs already gone, a NaN here can only be infinity times zero. Magnitude
        // infinity at phase 0 gives re = infinity and im = infinity * 0 = NaN, which becomes 0.
        if (std::isnan (re)) re = 0.0f;
        if (std::isnan (im)) im = 0.0f;

        return { re, im };
    }

    //==============================================================================
    // Scalar libm, one bin at a time, in the order the voice defines.
    void analyseExact (float ratio, const std::complex<float>* spectrum,
                       float* lastPhase, float* binMag, float* binFreq) noexcept
    {
        for (int i = 0; i < numBins; ++i)
        {
            const float re = spectrum[i].real();
            const float im = spectrum[i].imag();
            const float phase = std::atan2 (im, re);
            const float delta = phase - lastPhase[i];
            // Stored after delta has read the old value, and before the bin can be dropped. A
            // dropped bin still needs its phase kept, or its next delta would span more than one
            // hop if the ratio then brings it back into range.
            lastPhase[i] = phase;

            // Only the upper end is checked below, so targetBin must not give a negative index for
            // the ratios passed in.
            const int k = targetBin (ratio, i);

            if (k > lastBin)
                continue;

            // Subtracts the advance expected of bin i over 256 samples and wraps what is left.
            // With a frameSize of 2048, bin 3 should advance 3 * 2 pi * 256 / 2048 = 3 pi / 4; a
            // delta of 3 pi / 4 + 0.1 leaves 0.1, and so does one that is a whole turn away from
            // it.
            const float binAngle = static_cast<float> (i) * twoPi;
            const float deviation = std::remainder (delta + (binAngle * -256.0f) * inverseFrameSize, twoPi);
            const float magnitude = std::hypot (re, im);
            const float omega = binAngle * inverseFrameSize + deviation * inverseHop;

            binMag[k] += magnitude;
            // Sums magnitude * frequency, not frequency, so that bins landing on one target are
            // averaged by strength when synthesise divides by binMag.
            binFreq[k] = std::fma (magnitude * omega, ratio, binFreq[k]);
        }
    }

    void synthesiseExact (const float* binMag, const float* binFreq,
                          float* sumPhase, std::complex<float>* spectrum) noexcept
    {
        for (int k = 0; k < numBins; ++k)
        {
            const float m = binMag[k];
            // At or below the floor the quotient would be noise or 0 / 0, so the bin's centre
            // frequency stands in. A NaN magnitude fails the comparison too, which keeps it out of
            // the running phase.
            const float f = m > magnitudeFloor ? binFreq[k] / m
                                               : (static_cast<float> (k) * twoPi) * inverseFrameSize;

            // Wrapping on each hop keeps the sum small enough to hold its precision. An empty bin
            // 1 advances by 2 pi * 256 / 2048 = pi / 4 a hop; starting from 0, the fifth hop
            // reaches 5 pi / 4 and is stored as about -3 pi / 4.
            sumPhase[k] = std::remainder (std::fma (f, 256.0f, sumPhase[k]), twoPi);

            const auto y = polar (m, sumPhase[k]);
            spectrum[k] = y;

            // Bins 0 and lastBin are their own mirror images, so writing a conjugate there would
            // overwrite the value just stored.
            if (k != 0 && k != lastBin)
                spectrum[frameSize - k] = std::conj (y);
        }
    }

    void overlapAddExact (const std::complex<float>* timeData, const float* window,
                          float* output, int start) noexcept
    {
        for (int j = 0; j < frameSize; ++j)
        {
            // The mask wraps the index, which needs outputRingSize to be a power of two. Only real
            // parts are read, so imaginary residue from the transform is dropped.
            auto& out = output[(start + j) & (outputRingSize - 1)];
            out = std::fma (timeData[j].real() * window[j], overlapAddGain, out);
        }
    }

    // Both features are required because the fast functions are compiled for both; running one
    // with either absent could hit an illegal instruction.
    bool cpuHasFastLoops() noexcept
    {
       #if defined (__x86_64__) || defined (__i386__)
        __builtin_cpu_init();   // this runs during static initialisation
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
       #else
        return false;
       #endif
    }
}

} // namespace glimmerdun::bins

//==============================================================================
// The fast loops: AVX2 and FMA for these functions only, chosen at run time, so the
// plug-in still loads on older processors. Nothing inline from other headers is used
// inside this region, so no AVX2 copy of a shared inline function can leak out of it.
#if defined (__x86_64__)
#include <immintrin.h>
#include <sleef.h>
#pragma GCC push_options
#pragma GCC target ("avx2,fma")

// sleef.h declares its AVX2 routines only where the whole file is built for AVX.
#ifndef Sleef___m256_2_DEFINED
typedef struct { __m256 x, y; } Sleef___m256_2;
#define Sleef___m256_2_DEFINED
#endif

#ifndef __AVX__
// C linkage makes these match the library's unmangled symbols. The single-lane routines used for
// the last bin are not declared here and come from sleef.h.
extern "C"
{
    __m256 Sleef_atan2f8_u10avx2 (__m256, __m256);
    __m256 Sleef_hypotf8_u05avx2 (__m256, __m256);
    Sleef___m256_2 Sleef_sincosf8_u10avx2 (__m256);
}
#endif

namespace glimmerdun::bins
{

namespace
{
    // Reads 16 floats and keeps the even ones. The shuffle works within 128-bit halves and yields
    // r0 r1 r4 r5 | r2 r3 r6 r7; the permute then swaps the middle pairs to give r0 to r7 in
    // order.
    inline __m256 loadReal8 (const float* interleaved) noexcept
    {
        const __m256 a = _mm256_loadu_ps (interleaved);
        const __m256 b = _mm256_loadu_ps (interleaved + 8);
        const __m256 evens = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (evens), _MM_SHUFFLE (3, 1, 2, 0)));
    }

    inline __m256 loadImag8 (const float* interleaved) noexcept
    {
        const __m256 a = _mm256_loadu_ps (interleaved);
        const __m256 b = _mm256_loadu_ps (interleaved + 8);
        const __m256 odds = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (odds), _MM_SHUFFLE (3, 1, 2, 0)));
    }

    inline __m256 binIndices8 (int first) noexcept
    {
        return _mm256_cvtepi32_ps (_mm256_add_epi32 (_mm256_set1_epi32 (first), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7)));
    }

    // The IEEE remainder with respect to twoPi, exactly: with the right quotient n the
    // remainder is representable, so one fused x - n * twoPi gives it without rounding.
    // n from x / twoPi can be one off near a half; then the neighbour is tried and the
    // smaller result kept (the even quotient on a tie). Beyond 2^20, where that estimate
    // is no longer good to one, the lanes go to libm.
    inline __m256 remainderTwoPi8 (__m256 x) noexcept
    {
        const __m256 signMask = _mm256_set1_ps (-0.0f);
        const __m256 y = _mm256_set1_ps (twoPi);
        const __m256 half = _mm256_set1_ps (0.5f * twoPi);

        const __m256 n = _mm256_round_ps (_mm256_mul_ps (x, _mm256_set1_ps (1.0f / twoPi)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        __m256 r = _mm256_fnmadd_ps (n, y, x);
        const __m256 absR = _mm256_andnot_ps (signMask, r);
        const __m256 suspect = _mm256_cmp_ps (absR, half, _CMP_GE_OQ);

        if (_mm256_movemask_ps (suspect) != 0)
        {
            // Moves n one further from zero on the side of r's sign, which brings r back by one
            // period: an r just above pi becomes one just above -pi.
            const __m256 step = _mm256_or_ps (_mm256_and_ps (r, signMask), _mm256_set1_ps (1.0f));
            const __m256 r2 = _mm256_fnmadd_ps (_mm256_add_ps (n, step), y, x);
            const __m256 absR2 = _mm256_andnot_ps (signMask, r2);
            const __m256i oddN = _mm256_and_si256 (_mm256_cvtps_epi32 (n), _mm256_set1_epi32 (1));
            const __m256 nIsOdd = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (oddN, _mm256_set1_epi32 (1)));
            const __m256 better = _mm256_or_ps (_mm256_cmp_ps (absR2, absR, _CMP_LT_OQ),
                                                _mm256_and_ps (_mm256_cmp_ps (absR2, absR, _CMP_EQ_OQ), nIsOdd));
            r = _mm256_blendv_ps (r, r2, _mm256_and_ps (suspect, better));
        }

        // An exact zero takes the sign of x.
        r = _mm256_blendv_ps (r, _mm256_and_ps (x, signMask), _mm256_cmp_ps (r, _mm256_setzero_ps(), _CMP_EQ_OQ));

        // Infinity counts as large and gets its NaN from remainderf. A NaN fails this comparison
        // but has already passed through the fused step as NaN.
        const __m256 large = _mm256_cmp_ps (_mm256_andnot_ps (signMask, x), _mm256_set1_ps (1048576.0f), _CMP_GT_OQ);

        if (_mm256_movemask_ps (large) != 0)
        {
            alignas (32) float xs[8], rs[8];
            _mm256_store_ps (xs, x);
            _mm256_store_ps (rs, r);

            for (int j = 0; j < 8; ++j)
                if (std::fabs (xs[j]) > 1048576.0f)
                    rs[j] = remainderf (xs[j], twoPi);

            r = _mm256_load_ps (rs);
        }

        return r;
    }

    void analyseFast (float ratio, const std::complex<float>* spectrum,
                      float* lastPhase, float* binMag, float* binFreq) noexcept
    {
        const float* interleaved = reinterpret_cast<const float*> (spectrum);
        const __m256 twoPi8 = _mm256_set1_ps (twoPi);

        // The groups cover bins 0 to lastBin - 1, which needs lastBin to be a multiple of 8; the
        // last bin is handled after the loop.
        for (int i0 = 0; i0 < lastBin; i0 += 8)
        {
            const __m256 re = loadReal8 (interleaved + 2 * i0);
            const __m256 im = loadImag8 (interleaved + 2 * i0);
            const __m256 phase = Sleef_atan2f8_u10avx2 (im, re);
            const __m256 delta = _mm256_sub_ps (phase, _mm256_loadu_ps (lastPhase + i0));
            _mm256_storeu_ps (lastPhase + i0, phase);

            // Testing the first lane alone is enough only while targetBin never decreases as the
            // bin rises; the break further down relies on the same. The phases are already stored,
            // so skipping loses no state.
            if (targetBin (ratio, i0) > lastBin)
                continue;   // the whole group is dropped

            const __m256 binAngle = _mm256_mul_ps (binIndices8 (i0), twoPi8);
            const __m256 nominal = _mm256_mul_ps (_mm256_mul_ps (binAngle, _mm256_set1_ps (-256.0f)),
                                                  _mm256_set1_ps (inverseFrameSize));
            const __m256 deviation = remainderTwoPi8 (_mm256_add_ps (delta, nominal));
            const __m256 magnitude = Sleef_hypotf8_u05avx2 (re, im);
            const __m256 omega = _mm256_add_ps (_mm256_mul_ps (binAngle, _mm256_set1_ps (inverseFrameSize)),
                                                _mm256_mul_ps (deviation, _mm256_set1_ps (inverseHop)));

            // Spilled to arrays because several lanes may share a target bin; a vector scatter
            // would keep just one of their additions.
            alignas (32) float m[8], mw[8];
            _mm256_store_ps (m, magnitude);
            _mm256_store_ps (mw, _mm256_mul_ps (magnitude, omega));

            // In bin order, as the sums into one target bin must be formed.
            for (int j = 0; j < 8; ++j)
            {
                const int k = targetBin (ratio, i0 + j);

                if (k > lastBin)
                    break;

                binMag[k] += m[j];
                binFreq[k] = __builtin_fmaf (mw[j], ratio, binFreq[k]);
            }
        }

        // The Nyquist bin on its own, with the same routines.
        const float re = spectrum[lastBin].real();
        const float im = spectrum[lastBin].imag();
        const float phase = Sleef_atan2f_u10 (im, re);
        const float delta = phase - lastPhase[lastBin];
        lastPhase[lastBin] = phase;
        const int k = targetBin (ratio, lastBin);

        if (k <= lastBin)
        {
            const float binAngle = static_cast<float> (lastBin) * twoPi;
            const float deviation = remainderf (delta + (binAngle * -256.0f) * inverseFrameSize, twoPi);
            const float magnitude = Sleef_hypotf_u05 (re, im);
            const float omega = binAngle * inverseFrameSize + deviation * inverseHop;
            binMag[k] += magnitude;
            binFreq[k] = __builtin_fmaf (magnitude * omega, ratio, binFreq[k]);
        }
    }

    void synthesiseFast (const float* binMag, const float* binFreq,
                         float* sumPhase, std::complex<float>* spectrum) noexcept
    {
        float* interleaved = reinterpret_cast<float*> (spectrum);
        const __m256 signMask = _mm256_set1_ps (-0.0f);
        const __m256 infinity = _mm256_set1_ps (std::numeric_limits<float>::infinity());

        for (int k0 = 0; k0 < lastBin; k0 += 8)
        {
            const __m256 m = _mm256_loadu_ps (binMag + k0);
            const __m256 centre = _mm256_mul_ps (_mm256_mul_ps (binIndices8 (k0), _mm256_set1_ps (twoPi)),
                                                 _mm256_set1_ps (inverseFrameSize));
            const __m256 aboveFloor = _mm256_cmp_ps (m, _mm256_set1_ps (magnitudeFloor), _CMP_GT_OQ);
            // The division runs in all lanes, even for 0 / 0, and the blend discards the quotients
            // at or below the floor.
            const __m256 f = _mm256_blendv_ps (centre, _mm256_div_ps (_mm256_loadu_ps (binFreq + k0), m), aboveFloor);
            const __m256 phase = remainderTwoPi8 (_mm256_fmadd_ps (f, _mm256_set1_ps (256.0f), _mm256_loadu_ps (sumPhase + k0)));
            _mm256_storeu_ps (sumPhase + k0, phase);

            const Sleef___m256_2 sc = Sleef_sincosf8_u10avx2 (phase);
            const __m256 re = _mm256_mul_ps (m, sc.y);
            const __m256 im = _mm256_mul_ps (m, sc.x);

            alignas (32) float res[8], ims[8];
            _mm256_store_ps (res, re);
            _mm256_store_ps (ims, im);

            // Lanes with special values follow the scalar rules.
            const __m256 special = _mm256_or_ps (
                _mm256_or_ps (_mm256_cmp_ps (re, re, _CMP_UNORD_Q), _mm256_cmp_ps (im, im, _CMP_UNORD_Q)),
                _mm256_or_ps (_mm256_cmp_ps (m, m, _CMP_UNORD_Q),
                              _mm256_or_ps (_mm256_castsi256_ps (_mm256_srai_epi32 (_mm256_castps_si256 (m), 31)),
                                            _mm256_cmp_ps (_mm256_andnot_ps (signMask, phase), infinity, _CMP_NLT_UQ))));

            // A set sign bit counts as special because the plain products would let a negative
            // magnitude, or -0, through as ordinary numbers, where polarFromSineCosine gives NaN.
            if (_mm256_movemask_ps (special) != 0)
            {
                alignas (32) float ms[8], ps[8], ss[8], cs[8];
                _mm256_store_ps (ms, m);
                _mm256_store_ps (ps, phase);
                _mm256_store_ps (ss, sc.x);
                _mm256_store_ps (cs, sc.y);

                for (int j = 0; j < 8; ++j)
                {
                    const auto y = polarFromSineCosine (ms[j], ps[j], ss[j], cs[j]);
                    res[j] = y.real();
                    ims[j] = y.imag();
                }
            }

            for (int j = 0; j < 8; ++j)
            {
                const int k = k0 + j;
                interleaved[2 * k] = res[j];
                interleaved[2 * k + 1] = ims[j];

                // lastBin never comes up in this loop, so bin 0 is the only one without a separate
                // mirror.
                if (k != 0)
                {
                    interleaved[2 * (frameSize - k)] = res[j];
                    interleaved[2 * (frameSize - k) + 1] = -ims[j];
                }
            }
        }

        const float m = binMag[lastBin];
        const float f = m > magnitudeFloor ? binFreq[lastBin] / m
                                           : (static_cast<float> (lastBin) * twoPi) * inverseFrameSize;
        const float phase = remainderf (__builtin_fmaf (f, 256.0f, sumPhase[lastBin]), twoPi);
        sumPhase[lastBin] = phase;
        const Sleef_float2 sc = Sleef_sincosf_u10 (phase);
        const auto y = polarFromSineCosine (m, phase, sc.x, sc.y);
        interleaved[2 * lastBin] = y.real();
        interleaved[2 * lastBin + 1] = y.imag();
    }

    void overlapAddFast (const std::complex<float>* timeData, const float* window,
                         float* output, int start) noexcept
    {
        const float* time = reinterpret_cast<const float*> (timeData);
        const __m256 gain = _mm256_set1_ps (overlapAddGain);

        // start is a multiple of the hop, so the ring splits into whole groups of 8.
        for (int j = 0; j < frameSize; j += 8)
        {
            float* out = output + ((start + j) & (outputRingSize - 1));
            // The windowed sample is rounded before the fused step, as in overlapAddExact; folding
            // the gain into the window first would change the last bits.
            const __m256 product = _mm256_mul_ps (loadReal8 (time + 2 * j), _mm256_loadu_ps (window + j));
            _mm256_storeu_ps (out, _mm256_fmadd_ps (product, gain, _mm256_loadu_ps (out)));
        }
    }

    // Works in place on any length. The tail is padded with zeros to a full group, so its values
    // go through the same arithmetic, and only the real elements are copied back; n of 0 touches
    // nothing.
    void remainderFast (float* x, int n) noexcept
    {
        int i = 0;

        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps (x + i, remainderTwoPi8 (_mm256_loadu_ps (x + i)));

        if (i < n)
        {
            alignas (32) float rest[8] = {};

            for (int j = i; j < n; ++j)
                rest[j - i] = x[j];

            _mm256_store_ps (rest, remainderTwoPi8 (_mm256_load_ps (rest)));

            for (int j = i; j < n; ++j)
                x[j] = rest[j - i];
        }
    }
}

} // namespace glimmerdun::bins

#pragma GCC pop_options
#define GLIMMERDUN_HAS_FAST_LOOPS 1
#else
#define GLIMMERDUN_HAS_FAST_LOOPS 0
#endif

//==============================================================================
namespace glimmerdun::bins
{

namespace
{
    // Decided at load time, so the audio thread never meets a first-use guard.
    const bool fastLoopsOnThisCpu = GLIMMERDUN_HAS_FAST_LOOPS && cpuHasFastLoops();
}

// If another static initialiser calls this before the flag is set, it reads false and the scalar
// loops run.
bool fastLoopsAvailable() noexcept
{
    return fastLoopsOnThisCpu;
}

#if GLIMMERDUN_HAS_FAST_LOOPS
 // The return leaves the function that uses the macro, so the scalar call written after it runs
 // only when the fast path was not taken.
 #define GLIMMERDUN_FAST(maths, call) if ((maths) == BinMaths::fast && fastLoopsAvailable()) { call; return; }
#else
 #define GLIMMERDUN_FAST(maths, call)
#endif

// Adds into binMag and binFreq without clearing them, and replaces all numBins entries of
// lastPhase, whatever the ratio.
void analyse (BinMaths maths, float ratio, const std::complex<float>* spectrum,
              float* lastPhase, float* binMag, float* binFreq) noexcept
{
    GLIMMERDUN_FAST (maths, analyseFast (ratio, spectrum, lastPhase, binMag, binFreq))
    analyseExact (ratio, spectrum, lastPhase, binMag, binFreq);
}

// Fills all frameSize entries of spectrum, the upper half by mirroring, and leaves binMag and
// binFreq unchanged.
void synthesise (BinMaths maths, const float* binMag, const float* binFreq,
                 float* sumPhase, std::complex<float>* spectrum) noexcept
{
    GLIMMERDUN_FAST (maths, synthesiseFast (binMag, binFreq, sumPhase, spectrum))
    synthesiseExact (binMag, binFreq, sumPhase, spectrum);
}

// Adds to what the ring already holds, so samples that have been played must be cleared before a
// later frame reaches them. The fast loop also needs start to be a multiple of 8, or a group could
// run past the end of the ring.
void overlapAdd (BinMaths maths, const std::complex<float>* timeData, const float* window,
                 float* output, int start) noexcept
{
    GLIMMERDUN_FAST (maths, overlapAddFast (timeData, window, output, start))
    overlapAddExact (timeData, window, output, start);
}

// Both paths compute the exact IEEE remainder, so here maths affects speed and not the values.
void remainderTwoPi (BinMaths maths, float* x, int n) noexcept
{
    GLIMMERDUN_FAST (maths, remainderFast (x, n))

    for (int i = 0; i < n; ++i)
        x[i] = std::remainder (x[i], twoPi);
}

#undef GLIMMERDUN_FAST

std::complex<float> polar (float magnitude, float phase) noexcept
{
    // One joint call where the C library has one: the compiler pairs these two.
    return polarFromSineCosine (magnitude, phase, std::sin (phase), std::cos (phase));
}

// Returns true for an empty array. The test is done on integer bits, so it does not depend on how
// the compiler treats NaN comparisons.
bool allFinite (const float* x, int n) noexcept
{
    // An all-ones exponent (infinity or NaN) carries into the top bit.
    uint32_t flags = 0;

    for (int i = 0; i < n; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, x + i, sizeof bits);
        // The largest finite exponent gives 0x7f000000 + 0x00800000 = 0x7f800000, with the top bit
        // clear; all ones gives 0x7f800000 + 0x00800000 = 0x80000000. Collecting with OR keeps the
        // loop free of branches.
        flags |= (bits & 0x7f800000u) + 0x00800000u;
    }

    return (flags & 0x80000000u) == 0;
}

} // namespace glimmerdun::bins
