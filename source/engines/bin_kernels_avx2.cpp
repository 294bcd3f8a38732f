// The bin loops on AVX2 and FMA, 8 bins at a time, with SLEEF's AVX2 routines (at most 1 ulp).
// This file alone is built with -mavx2 -mfma; kernelsFor() only hands its table to a
// processor that has both. It uses nothing inline from other headers but the intrinsics,
// so no AVX2 copy of a shared inline function can leak into the rest of the program.
#include "bin_kernels.h"

#include <immintrin.h>
#if TARNWICK_OWN_VECTOR_MATHS
 #include "vector_maths_avx2.h"     // the same routines, ours, where there is no SLEEF (Windows)
#else
 #include <sleef.h>
#endif

namespace glimmerdun::bins
{

namespace
{
    constexpr int groups = lastBin / 8;     // 128 groups of 8 bins; the Nyquist bin on its own

    inline __m256 set8 (float x) noexcept   { return _mm256_set1_ps (x); }

    // Even and odd floats of 16 in a row, in order: the real and imaginary parts of 8 bins.
    inline __m256 evens16 (const float* x) noexcept
    {
        const __m256 e = _mm256_shuffle_ps (_mm256_loadu_ps (x), _mm256_loadu_ps (x + 8), _MM_SHUFFLE (2, 0, 2, 0));
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (e), _MM_SHUFFLE (3, 1, 2, 0)));
    }

    inline __m256 odds16 (const float* x) noexcept
    {
        const __m256 o = _mm256_shuffle_ps (_mm256_loadu_ps (x), _mm256_loadu_ps (x + 8), _MM_SHUFFLE (3, 1, 3, 1));
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (o), _MM_SHUFFLE (3, 1, 2, 0)));
    }

    // Stores a and b interleaved (a0, b0, a1, b1, ...) as 16 floats.
    inline void storeInterleaved (float* x, __m256 a, __m256 b) noexcept
    {
        const __m256 lo = _mm256_unpacklo_ps (a, b);
        const __m256 hi = _mm256_unpackhi_ps (a, b);
        _mm256_storeu_ps (x, _mm256_permute2f128_ps (lo, hi, 0x20));
        _mm256_storeu_ps (x + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
    }

    inline __m256 binIndices8 (int first) noexcept
    {
        return _mm256_cvtepi32_ps (_mm256_add_epi32 (_mm256_set1_epi32 (first), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7)));
    }

    inline __m256 absolute (__m256 x) noexcept  { return _mm256_andnot_ps (set8 (-0.0f), x); }

    // The IEEE remainder with respect to twoPi, exactly: with the right quotient n the
    // remainder is representable, so one fused x - n * twoPi gives it without rounding.
    // n from x / twoPi can be one off near a half; then the neighbour is tried and the
    // smaller result kept (the even quotient on a tie). Beyond 2^20, where that estimate
    // is no longer good to one, the lanes go to libm.
    inline __m256 remainderTwoPi8 (__m256 x) noexcept
    {
        const __m256 signMask = set8 (-0.0f);
        const __m256 y = set8 (twoPi);

        const __m256 n = _mm256_round_ps (_mm256_mul_ps (x, set8 (1.0f / twoPi)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256 r = _mm256_fnmadd_ps (n, y, x);
        const __m256 absR = absolute (r);
        const __m256 suspect = _mm256_cmp_ps (absR, set8 (0.5f * twoPi), _CMP_GE_OQ);

        const __m256 step = _mm256_or_ps (_mm256_and_ps (r, signMask), set8 (1.0f));
        const __m256 r2 = _mm256_fnmadd_ps (_mm256_add_ps (n, step), y, x);
        const __m256 absR2 = absolute (r2);
        const __m256i oddN = _mm256_and_si256 (_mm256_cvtps_epi32 (n), _mm256_set1_epi32 (1));
        const __m256 nIsOdd = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (oddN, _mm256_set1_epi32 (1)));
        const __m256 better = _mm256_or_ps (_mm256_cmp_ps (absR2, absR, _CMP_LT_OQ),
                                            _mm256_and_ps (_mm256_cmp_ps (absR2, absR, _CMP_EQ_OQ), nIsOdd));
        __m256 result = _mm256_blendv_ps (r, r2, _mm256_and_ps (suspect, better));

        // An exact zero takes the sign of x.
        result = _mm256_blendv_ps (result, _mm256_and_ps (x, signMask), _mm256_cmp_ps (result, _mm256_setzero_ps(), _CMP_EQ_OQ));

        const __m256 large = _mm256_cmp_ps (absolute (x), set8 (1048576.0f), _CMP_GT_OQ);

        if (_mm256_movemask_ps (large) != 0)    // never for the phases of finite input
        {
            alignas (32) float xs[8], rs[8];
            _mm256_store_ps (xs, x);
            _mm256_store_ps (rs, result);

            for (int j = 0; j < 8; ++j)
                if (__builtin_fabsf (xs[j]) > 1048576.0f)
                    rs[j] = __builtin_remainderf (xs[j], twoPi);

            result = _mm256_load_ps (rs);
        }

        return result;
    }

    int targetBin (float ratio, int i) noexcept
    {
        return static_cast<int> (ratio * static_cast<float> (i) + 0.5f);
    }

    //==============================================================================
    // First every bin's phase, and magnitude and weighted frequency where the bin is kept;
    // then the sums into the target bins, in bin order, for an octave up or down as whole
    // vectors (no gathers), for any other ratio one bin at a time.
    // |re + i im|, rounded once from double precision (within half an ulp and a hair, as
    // hypot, and never overflowing); an infinite part gives infinity, as hypot does.
    inline __m256 magnitude8 (__m256 re, __m256 im) noexcept
    {
        const auto half = [] (__m128 r, __m128 i)
        {
            const __m256d rd = _mm256_cvtps_pd (r), id = _mm256_cvtps_pd (i);
            return _mm256_cvtpd_ps (_mm256_sqrt_pd (_mm256_fmadd_pd (rd, rd, _mm256_mul_pd (id, id))));
        };

        const __m256 m = _mm256_set_m128 (half (_mm256_extractf128_ps (re, 1), _mm256_extractf128_ps (im, 1)),
                                          half (_mm256_castps256_ps128 (re), _mm256_castps256_ps128 (im)));
        const __m256 infinity = set8 (__builtin_inff());
        const __m256 infinitePart = _mm256_or_ps (_mm256_cmp_ps (absolute (re), infinity, _CMP_EQ_OQ),
                                                  _mm256_cmp_ps (absolute (im), infinity, _CMP_EQ_OQ));
        return _mm256_blendv_ps (m, infinity, infinitePart);
    }

    inline float magnitude (float re, float im) noexcept
    {
        if (__builtin_isinf (re) || __builtin_isinf (im))
            return __builtin_inff();

        return (float) __builtin_sqrt (__builtin_fma ((double) re, (double) re, (double) im * (double) im));
    }

    bool analyse (float ratio, const float* spectrum, float* lastPhase, float* binMag, float* binFreq) noexcept
    {
        alignas (32) float m[numBins + 7], mw[numBins + 7];
        __m256 nan = _mm256_setzero_ps();

        int keptGroups = 0;
        while (keptGroups < groups && targetBin (ratio, 8 * keptGroups) <= lastBin)
            ++keptGroups;

        for (int g = 0; g < groups; ++g)
        {
            const int i0 = 8 * g;
            const __m256 re = evens16 (spectrum + 2 * i0);
            const __m256 im = odds16 (spectrum + 2 * i0);
            const __m256 phase = Sleef_atan2f8_u10avx2 (im, re);
            const __m256 delta = _mm256_sub_ps (phase, _mm256_loadu_ps (lastPhase + i0));
            _mm256_storeu_ps (lastPhase + i0, phase);
            nan = _mm256_or_ps (nan, _mm256_cmp_ps (phase, phase, _CMP_UNORD_Q));   // atan2 gives no infinities

            if (g >= keptGroups)
                continue;

            const __m256 binAngle = _mm256_mul_ps (binIndices8 (i0), set8 (twoPi));
            const __m256 nominal = _mm256_mul_ps (_mm256_mul_ps (binAngle, set8 (-256.0f)), set8 (inverseFrameSize));
            const __m256 deviation = remainderTwoPi8 (_mm256_add_ps (delta, nominal));
            const __m256 magnitude = magnitude8 (re, im);
            const __m256 omega = _mm256_add_ps (_mm256_mul_ps (binAngle, set8 (inverseFrameSize)),
                                                _mm256_mul_ps (deviation, set8 (inverseHop)));
            _mm256_store_ps (m + i0, magnitude);
            _mm256_store_ps (mw + i0, _mm256_mul_ps (magnitude, omega));
        }

        // The Nyquist bin, with the same routines.
        {
            const float re = spectrum[2 * lastBin];
            const float im = spectrum[2 * lastBin + 1];
            const float phase = Sleef_atan2f_u10 (im, re);
            const float delta = phase - lastPhase[lastBin];
            lastPhase[lastBin] = phase;

            if (__builtin_isnan (phase))
                nan = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));

            const float binAngle = static_cast<float> (lastBin) * twoPi;
            const float deviation = __builtin_remainderf (delta + (binAngle * -256.0f) * inverseFrameSize, twoPi);
            const float mag = magnitude (re, im);
            m[lastBin] = mag;
            mw[lastBin] = mag * (binAngle * inverseFrameSize + deviation * inverseHop);
        }

        if (ratio == 2.0f)
        {
            // Bin i to bin 2i for i = 0 to 512; the odd bins are left as they are.
            for (int i0 = 0; i0 < lastBin / 2; i0 += 8)
            {
                const __m256 zero = _mm256_setzero_ps();
                const __m256 mLo = _mm256_unpacklo_ps (_mm256_load_ps (m + i0), zero);
                const __m256 mHi = _mm256_unpackhi_ps (_mm256_load_ps (m + i0), zero);
                const __m256 wLo = _mm256_unpacklo_ps (_mm256_load_ps (mw + i0), zero);
                const __m256 wHi = _mm256_unpackhi_ps (_mm256_load_ps (mw + i0), zero);
                const __m256 addMag[2] = { _mm256_permute2f128_ps (mLo, mHi, 0x20), _mm256_permute2f128_ps (mLo, mHi, 0x31) };
                const __m256 addFreq[2] = { _mm256_permute2f128_ps (wLo, wHi, 0x20), _mm256_permute2f128_ps (wLo, wHi, 0x31) };

                for (int half = 0; half < 2; ++half)
                {
                    float* magOut = binMag + 2 * i0 + 8 * half;
                    float* freqOut = binFreq + 2 * i0 + 8 * half;
                    const __m256 oldMag = _mm256_loadu_ps (magOut);
                    const __m256 oldFreq = _mm256_loadu_ps (freqOut);
                    _mm256_storeu_ps (magOut, _mm256_blend_ps (_mm256_add_ps (oldMag, addMag[half]), oldMag, 0xaa));
                    _mm256_storeu_ps (freqOut, _mm256_blend_ps (_mm256_fmadd_ps (addFreq[half], set8 (2.0f), oldFreq), oldFreq, 0xaa));
                }
            }

            binMag[lastBin] += m[lastBin / 2];
            binFreq[lastBin] = __builtin_fmaf (mw[lastBin / 2], 2.0f, binFreq[lastBin]);
        }
        else if (ratio == 0.5f)
        {
            // Bin 0 to bin 0; bins 2k - 1 and then 2k to bin k, for k = 1 to 512.
            binMag[0] += m[0];
            binFreq[0] = __builtin_fmaf (mw[0], 0.5f, binFreq[0]);

            for (int k0 = 1; k0 <= lastBin / 2; k0 += 8)
            {
                const float* pairs = m + 2 * k0 - 1;
                const float* weighted = mw + 2 * k0 - 1;
                const __m256 sum = _mm256_add_ps (_mm256_add_ps (_mm256_loadu_ps (binMag + k0), evens16 (pairs)), odds16 (pairs));
                const __m256 half = set8 (0.5f);
                const __m256 freq = _mm256_fmadd_ps (odds16 (weighted), half,
                                                     _mm256_fmadd_ps (evens16 (weighted), half, _mm256_loadu_ps (binFreq + k0)));
                _mm256_storeu_ps (binMag + k0, sum);
                _mm256_storeu_ps (binFreq + k0, freq);
            }
        }
        else
        {
            for (int i = 0; i < numBins; ++i)
            {
                const int k = targetBin (ratio, i);

                if (k > lastBin)
                    break;

                binMag[k] += m[i];
                binFreq[k] = __builtin_fmaf (mw[i], ratio, binFreq[k]);
            }
        }

        return _mm256_movemask_ps (nan) == 0;
    }

    bool synthesise (const float* binMag, const float* binFreq, float* sumPhase, float* spectrum) noexcept
    {
        const __m256 infinity = set8 (__builtin_inff());
        __m256 nan = _mm256_setzero_ps();

        for (int k0 = 0; k0 < lastBin; k0 += 8)
        {
            const __m256 m = _mm256_loadu_ps (binMag + k0);
            const __m256 centre = _mm256_mul_ps (_mm256_mul_ps (binIndices8 (k0), set8 (twoPi)), set8 (inverseFrameSize));
            const __m256 aboveFloor = _mm256_cmp_ps (m, set8 (magnitudeFloor), _CMP_GT_OQ);
            const __m256 f = _mm256_blendv_ps (centre, _mm256_div_ps (_mm256_loadu_ps (binFreq + k0), m), aboveFloor);
            const __m256 phase = remainderTwoPi8 (_mm256_fmadd_ps (f, set8 (256.0f), _mm256_loadu_ps (sumPhase + k0)));
            _mm256_storeu_ps (sumPhase + k0, phase);
            nan = _mm256_or_ps (nan, _mm256_cmp_ps (phase, phase, _CMP_UNORD_Q));   // a remainder is finite or NaN

            const Sleef___m256_2 sc = Sleef_sincosf8_u10avx2 (phase);
            const __m256 re = _mm256_mul_ps (m, sc.y);
            const __m256 im = _mm256_mul_ps (m, sc.x);
            storeInterleaved (spectrum + 2 * k0, re, im);

            // Lanes with special values (NaN, negative or infinite magnitudes, infinite
            // phases, a product that came out NaN) follow the scalar rules.
            const __m256 special = _mm256_or_ps (
                _mm256_or_ps (_mm256_cmp_ps (re, re, _CMP_UNORD_Q), _mm256_cmp_ps (im, im, _CMP_UNORD_Q)),
                _mm256_or_ps (_mm256_cmp_ps (m, m, _CMP_UNORD_Q),
                              _mm256_or_ps (_mm256_castsi256_ps (_mm256_srai_epi32 (_mm256_castps_si256 (m), 31)),
                                            _mm256_cmp_ps (absolute (phase), infinity, _CMP_NLT_UQ))));

            if (_mm256_movemask_ps (special) != 0)  // never for finite input
            {
                alignas (32) float ms[8], ps[8], ss[8], cs[8];
                _mm256_store_ps (ms, m);
                _mm256_store_ps (ps, phase);
                _mm256_store_ps (ss, sc.x);
                _mm256_store_ps (cs, sc.y);

                for (int j = 0; j < 8; ++j)
                    polarFromSineCosine (ms[j], ps[j], ss[j], cs[j], spectrum + 2 * (k0 + j), spectrum + 2 * (k0 + j) + 1);
            }
        }

        const float m = binMag[lastBin];
        const float f = m > magnitudeFloor ? binFreq[lastBin] / m
                                           : (static_cast<float> (lastBin) * twoPi) * inverseFrameSize;
        const float phase = __builtin_remainderf (__builtin_fmaf (f, 256.0f, sumPhase[lastBin]), twoPi);
        sumPhase[lastBin] = phase;
        const Sleef_float2 sc = Sleef_sincosf_u10 (phase);
        polarFromSineCosine (m, phase, sc.x, sc.y, spectrum + 2 * lastBin, spectrum + 2 * lastBin + 1);
        return _mm256_movemask_ps (nan) == 0 && ! __builtin_isnan (phase);
    }

    void overlapAdd (const float* frame, const float* window, float* output, int start) noexcept
    {
        const __m256 gain = set8 (overlapAddGain);

        // start is a multiple of the hop, so the ring splits into whole groups of 8.
        for (int j = 0; j < frameSize; j += 8)
        {
            float* out = output + ((start + j) & (outputRingSize - 1));
            const __m256 product = _mm256_mul_ps (_mm256_loadu_ps (frame + j), _mm256_loadu_ps (window + j));
            _mm256_storeu_ps (out, _mm256_fmadd_ps (product, gain, _mm256_loadu_ps (out)));
        }
    }

    void remainderTwoPi (float* x, int n) noexcept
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

const Kernels avx2Kernels { analyse, synthesise, overlapAdd, remainderTwoPi, "AVX2 and FMA (SLEEF)" };

} // namespace glimmerdun::bins
