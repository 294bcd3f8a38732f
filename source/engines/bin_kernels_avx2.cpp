// The loops on AVX2 and FMA, 8 bins at a time, with SLEEF's AVX2 routines (at most 1 ulp).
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
    // Lanes calls this with an explicit template argument before bin_loops.h, included below it,
    // gives the body, so the name must already be known as a template.
    template <class L> inline typename L::V remainderTwoPiLanes (typename L::V) noexcept;  // bin_loops.h

    // AVX2 shuffles mostly work inside the two 128-bit halves of a register, so the helpers that
    // reorder lanes need a second step across the halves. The loops count on plain memory order,
    // lane 0 first.
    struct Lanes
    {
        using V = __m256;
        using M = __m256;       // all ones or all zeros in each lane
        // The loops over bins step by this without a tail, and synthesiseLoop by twice this, so
        // lastBin has to be a multiple of 16. The Nyquist bin is done apart with the one-lane
        // helpers.
        static constexpr int width = 8;

        static V zero() noexcept                            { return _mm256_setzero_ps(); }
        static V splat (float x) noexcept                   { return _mm256_set1_ps (x); }
        // The unaligned form is needed: for an octave down, moveLoop loads from 2 * k0 - 1, an odd
        // index.
        static V load (const float* p) noexcept             { return _mm256_loadu_ps (p); }
        static void store (float* p, V x) noexcept          { _mm256_storeu_ps (p, x); }

        // In-lane shuffles leave the halves' pairs in the order (0, 2, 1, 3) of 64-bit pieces.
        static V evens (V lo, V hi) noexcept
        {
            // With lo = 0..7 and hi = 8..15 this gives 0 2 8 10 | 4 6 12 14.
            const V e = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
            // Swapping the two middle 64-bit pieces puts the lanes in order: 0 2 4 6 8 10 12 14.
            // The casts to double only relabel the bits.
            return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (e), _MM_SHUFFLE (3, 1, 2, 0)));
        }

        static V odds (V lo, V hi) noexcept
        {
            // The same input gives 1 3 9 11 | 5 7 13 15 here, and the permute below sorts it to 1
            // 3 5 .. 15.
            const V o = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
            return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (o), _MM_SHUFFLE (3, 1, 2, 0)));
        }

        static void loadPairs (const float* p, V& even, V& odd) noexcept
        {
            const V lo = load (p), hi = load (p + 8);
            even = evens (lo, hi);
            odd = odds (lo, hi);
        }

        // The unpacks give a0 b0 a1 b1 | a4 b4 a5 b5 and a2 b2 a3 b3 | a6 b6 a7 b7. 0x20 joins the
        // two lower halves into a0 b0 .. a3 b3, and 0x31 in zipHigh the two upper ones into a4 b4
        // .. a7 b7.
        static V zipLow (V a, V b) noexcept     { return _mm256_permute2f128_ps (_mm256_unpacklo_ps (a, b), _mm256_unpackhi_ps (a, b), 0x20); }
        static V zipHigh (V a, V b) noexcept    { return _mm256_permute2f128_ps (_mm256_unpacklo_ps (a, b), _mm256_unpackhi_ps (a, b), 0x31); }

        static void storePairs (float* p, V a, V b) noexcept
        {
            store (p, zipLow (a, b));
            store (p + 8, zipHigh (a, b));
        }

        // 16 bins: (re[j], im[j]) for bin 2j, (0, 0) for bin 2j + 1.
        static void storeEvenBins (float* p, V re, V im) noexcept
        {
            const V zero = _mm256_setzero_ps();
            for (int h = 0; h < 2; ++h)
            {
                // A (re, im) pair is handled as one 64-bit piece, so that whole bins can be
                // interleaved with zero. No arithmetic is done on these doubles.
                const __m256d pairs = _mm256_castps_pd (h == 0 ? zipLow (re, im) : zipHigh (re, im));
                const __m256d lo = _mm256_unpacklo_pd (pairs, _mm256_castps_pd (zero));
                const __m256d hi = _mm256_unpackhi_pd (pairs, _mm256_castps_pd (zero));
                // For pairs P0 P1 | P2 P3, lo is P0 0 | P2 0 and hi is P1 0 | P3 0; joining halves
                // gives P0 0 P1 0, then P2 0 P3 0.
                store (p + 16 * h, _mm256_castpd_ps (_mm256_permute2f128_pd (lo, hi, 0x20)));
                store (p + 16 * h + 8, _mm256_castpd_ps (_mm256_permute2f128_pd (lo, hi, 0x31)));
            }
        }


        static V add (V a, V b) noexcept            { return _mm256_add_ps (a, b); }
        static V sub (V a, V b) noexcept            { return _mm256_sub_ps (a, b); }
        static V mul (V a, V b) noexcept            { return _mm256_mul_ps (a, b); }
        static V div (V a, V b) noexcept            { return _mm256_div_ps (a, b); }
        static V fma (V a, V b, V c) noexcept       { return _mm256_fmadd_ps (a, b, c); }
        static V fnma (V a, V b, V c) noexcept      { return _mm256_fnmadd_ps (a, b, c); }
        // -0.0f has the sign bit alone set, so this keeps the sign, and the andnot in abs clears
        // it.
        static V signOf (V x) noexcept              { return _mm256_and_ps (x, splat (-0.0f)); }
        static V abs (V x) noexcept                 { return _mm256_andnot_ps (splat (-0.0f), x); }
        // The instruction returns b when either operand is NaN. crossfadeAndLimitLoop has already
        // put zero in place of NaN when it calls min and max.
        static V min (V a, V b) noexcept            { return _mm256_min_ps (a, b); }
        static V max (V a, V b) noexcept            { return _mm256_max_ps (a, b); }
        static V orBits (V a, V b) noexcept         { return _mm256_or_ps (a, b); }
        static V roundEven (V x) noexcept           { return _mm256_round_ps (x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }

        // The ordered comparisons (OQ) are false for NaN; notLess and nonZero are unordered (UQ)
        // and true for it. polarLanes needs that to catch a NaN phase, and binsFromPhases so as
        // not to take a NaN magnitude for silence.
        static M less (V a, V b) noexcept           { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
        static M greater (V a, V b) noexcept        { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
        static M greaterEq (V a, V b) noexcept      { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
        static M equal (V a, V b) noexcept          { return _mm256_cmp_ps (a, b, _CMP_EQ_OQ); }
        static M notLess (V a, V b) noexcept        { return _mm256_cmp_ps (a, b, _CMP_NLT_UQ); }
        static M nonZero (V x) noexcept             { return _mm256_cmp_ps (x, zero(), _CMP_NEQ_UQ); }
        static M isNaN (V x) noexcept               { return _mm256_cmp_ps (x, x, _CMP_UNORD_Q); }
        // The arithmetic shift copies the sign bit over the whole lane, so -0.0 counts as set too.
        static M signBitSet (V x) noexcept          { return _mm256_castsi256_ps (_mm256_srai_epi32 (_mm256_castps_si256 (x), 31)); }

        static M isOddInteger (V n) noexcept
        {
            // A value too large for an int32 converts to 0x80000000 and reads as even. That does
            // no harm in remainderTwoPiRareLanes, which replaces lanes beyond 2^20 by libm's
            // result.
            const __m256i odd = _mm256_and_si256 (_mm256_cvtps_epi32 (n), _mm256_set1_epi32 (1));
            return _mm256_castsi256_ps (_mm256_cmpeq_epi32 (odd, _mm256_set1_epi32 (1)));
        }

        static M none() noexcept                    { return zero(); }
        static M maskOr (M a, M b) noexcept         { return _mm256_or_ps (a, b); }
        static M maskAnd (M a, M b) noexcept        { return _mm256_and_ps (a, b); }
        static bool any (M m) noexcept              { return _mm256_movemask_ps (m) != 0; }
        // blendv takes its second operand where the mask's sign bit is set, hence b before a.
        static V select (M m, V a, V b) noexcept    { return _mm256_blendv_ps (b, a, m); }

        static V atan2 (V y, V x) noexcept          { return Sleef_atan2f8_u10avx2 (y, x); }
        static V remainderTwoPi (V x) noexcept      { return remainderTwoPiLanes<Lanes> (x); }

        static void sincos (V x, V& s, V& c) noexcept
        {
            const Sleef___m256_2 sc = Sleef_sincosf8_u10avx2 (x);
            s = sc.x;
            c = sc.y;
        }

        // |re + i im|, rounded once from double precision (within half an ulp and a hair, as
        // hypot, and never overflowing); an infinite part gives infinity, as hypot does.
        static V magnitude (V re, V im) noexcept
        {
            const auto half = [] (__m128 r, __m128 i)
            {
                const __m256d rd = _mm256_cvtps_pd (r), id = _mm256_cvtps_pd (i);
                // In double even the smallest float's square, about 2e-90, is kept, so tiny parts
                // do not vanish. For 3 and 4: 9 + 16 = 25, and the root is 5.
                return _mm256_cvtpd_ps (_mm256_sqrt_pd (_mm256_fmadd_pd (rd, rd, _mm256_mul_pd (id, id))));
            };

            // Four doubles fill a register, so the halves are done apart; _mm256_set_m128 takes
            // the upper one first.
            const V m = _mm256_set_m128 (half (_mm256_extractf128_ps (re, 1), _mm256_extractf128_ps (im, 1)),
                                         half (_mm256_castps256_ps128 (re), _mm256_castps256_ps128 (im)));

            if (! any (isNaN (m)))  // an infinite part with a NaN one gives NaN here
                return m;

            const V infinity = splat (__builtin_inff());
            // (-inf, NaN) becomes infinity, while (NaN, 1) stays NaN.
            return select (maskOr (equal (abs (re), infinity), equal (abs (im), infinity)), infinity, m);
        }

        static float atan2One (float y, float x) noexcept   { return Sleef_atan2f_u10 (y, x); }
        // The IEEE remainder is exact, so this agrees with remainderTwoPiLanes bit for bit. A
        // builtin is used because an inline function from <cmath> would be built here with AVX2.
        static float remainderOne (float x) noexcept        { return __builtin_remainderf (x, twoPi); }
        static float fmaOne (float a, float b, float c) noexcept    { return __builtin_fmaf (a, b, c); }

        static void sincosOne (float x, float& s, float& c) noexcept
        {
            const Sleef_float2 sc = Sleef_sincosf_u10 (x);
            s = sc.x;
            c = sc.y;
        }

        static float magnitudeOne (float re, float im) noexcept
        {
            // Tested first, since the sum below would turn an infinite and a NaN part into NaN.
            if (__builtin_isinf (re) || __builtin_isinf (im))
                return __builtin_inff();

            return (float) __builtin_sqrt (__builtin_fma ((double) re, (double) re, (double) im * (double) im));
        }
    };

   #include "bin_loops.h"
}

// kernelsOf is constexpr and gets a literal, so the table is filled while compiling and no AVX2
// instruction runs at load time.
const Kernels avx2Kernels = kernelsOf<Lanes> ("AVX2 and FMA (SLEEF)");

} // namespace glimmerdun::bins
