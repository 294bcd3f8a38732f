// The loops on 64-bit ARM, 4 bins at a time, with SLEEF's AdvSIMD routines (at most 1 ulp).
// AdvSIMD is part of every AArch64 processor, so this file needs no flags of its own and
// kernelsFor() hands its table to every processor this build runs on.
#include "bin_kernels.h"

#include <arm_neon.h>
#include <sleef.h>

namespace glimmerdun::bins
{

namespace
{
    // Declared ahead because remainderTwoPi below names it with a template argument, while its
    // body comes with bin_loops.h after the struct.
    template <class L> inline typename L::V remainderTwoPiLanes (typename L::V) noexcept;  // bin_loops.h

    // Masks are integer vectors here, a different type from V, so the loops hold them in auto
    // variables and combine them only through the mask helpers.
    struct Lanes
    {
        using V = float32x4_t;
        using M = uint32x4_t;
        // synthesiseLoop takes two vectors of bins at a time, so lastBin must be a multiple of 8
        // for this table. No tail loop would pick up a remainder.
        static constexpr int width = 4;

        static V zero() noexcept                            { return vdupq_n_f32 (0.0f); }
        static V splat (float x) noexcept                   { return vdupq_n_f32 (x); }
        static V load (const float* p) noexcept             { return vld1q_f32 (p); }
        static void store (float* p, V x) noexcept          { vst1q_f32 (p, x); }

        static void loadPairs (const float* p, V& even, V& odd) noexcept
        {
            // vld2q splits as it loads: r0 i0 r1 i1 r2 i2 r3 i3 becomes r0 r1 r2 r3 and i0 i1 i2
            // i3.
            const float32x4x2_t pairs = vld2q_f32 (p);
            even = pairs.val[0];
            odd = pairs.val[1];
        }

        static void storePairs (float* p, V a, V b) noexcept
        {
            float32x4x2_t pairs;
            pairs.val[0] = a;
            pairs.val[1] = b;
            // The inverse of loadPairs, writing 8 floats as a0 b0 a1 b1 and so on.
            vst2q_f32 (p, pairs);
        }

        // 8 bins: (re[j], im[j]) for bin 2j, (0, 0) for bin 2j + 1.
        static void storeEvenBins (float* p, V re, V im) noexcept
        {
            const float64x2_t zero = vdupq_n_f64 (0.0);
            // Viewed as doubles, low holds bins 0 and 1 of the input as two whole (re, im) pieces,
            // and high holds bins 2 and 3.
            const float64x2_t low = vreinterpretq_f64_f32 (vzip1q_f32 (re, im));
            const float64x2_t high = vreinterpretq_f64_f32 (vzip2q_f32 (re, im));
            // Zipping with zero sets an empty bin after each piece: (P0, 0), (P1, 0), (P2, 0),
            // (P3, 0), 16 floats in all.
            vst1q_f32 (p, vreinterpretq_f32_f64 (vzip1q_f64 (low, zero)));
            vst1q_f32 (p + 4, vreinterpretq_f32_f64 (vzip2q_f64 (low, zero)));
            vst1q_f32 (p + 8, vreinterpretq_f32_f64 (vzip1q_f64 (high, zero)));
            vst1q_f32 (p + 12, vreinterpretq_f32_f64 (vzip2q_f64 (high, zero)));
        }

        // These work across the whole register, so no step between halves is needed: a0 b0 a1 b1
        // here, a2 b2 a3 b3 from zipHigh.
        static V zipLow (V a, V b) noexcept                 { return vzip1q_f32 (a, b); }
        static V zipHigh (V a, V b) noexcept                { return vzip2q_f32 (a, b); }
        // For lo = 0 1 2 3 and hi = 4 5 6 7 this gives 0 2 4 6, and odds gives 1 3 5 7.
        static V evens (V lo, V hi) noexcept                { return vuzp1q_f32 (lo, hi); }
        static V odds (V lo, V hi) noexcept                 { return vuzp2q_f32 (lo, hi); }


        static V add (V a, V b) noexcept            { return vaddq_f32 (a, b); }
        static V sub (V a, V b) noexcept            { return vsubq_f32 (a, b); }
        static V mul (V a, V b) noexcept            { return vmulq_f32 (a, b); }
        static V div (V a, V b) noexcept            { return vdivq_f32 (a, b); }
        // The intrinsic takes the addend first: vfmaq_f32 (c, a, b) is c + a * b, and vfmsq_f32 is
        // c - a * b. Passing a, b, c in order would compile and compute something else.
        static V fma (V a, V b, V c) noexcept       { return vfmaq_f32 (c, a, b); }
        static V fnma (V a, V b, V c) noexcept      { return vfmsq_f32 (c, a, b); }
        static V abs (V x) noexcept                 { return vabsq_f32 (x); }
        // vminq and vmaxq return NaN if either operand is NaN, so the limiter has to zero NaN
        // lanes before it clamps, as crossfadeAndLimitLoop does.
        static V min (V a, V b) noexcept            { return vminq_f32 (a, b); }
        static V max (V a, V b) noexcept            { return vmaxq_f32 (a, b); }
        // Ties go to the even integer: 2.5 to 2 and 3.5 to 4.
        static V roundEven (V x) noexcept           { return vrndnq_f32 (x); }

        static V signOf (V x) noexcept
        {
            return vreinterpretq_f32_u32 (vandq_u32 (vreinterpretq_u32_f32 (x), vdupq_n_u32 (0x80000000u)));
        }

        static V orBits (V a, V b) noexcept
        {
            return vreinterpretq_f32_u32 (vorrq_u32 (vreinterpretq_u32_f32 (a), vreinterpretq_u32_f32 (b)));
        }

        static M less (V a, V b) noexcept           { return vcltq_f32 (a, b); }
        static M greater (V a, V b) noexcept        { return vcgtq_f32 (a, b); }
        static M greaterEq (V a, V b) noexcept      { return vcgeq_f32 (a, b); }
        static M equal (V a, V b) noexcept          { return vceqq_f32 (a, b); }
        // Inverting the less-than makes NaN lanes true, which vcgeq_f32 would not. polarLanes
        // relies on this to find NaN phases as well as infinite ones.
        static M notLess (V a, V b) noexcept        { return vmvnq_u32 (vcltq_f32 (a, b)); }
        // A NaN equals nothing, so after the inversion it counts as non-zero and its bin is not
        // skipped as silent.
        static M nonZero (V x) noexcept             { return vmvnq_u32 (vceqq_f32 (x, zero())); }
        static M isNaN (V x) noexcept               { return vmvnq_u32 (vceqq_f32 (x, x)); }
        // The signed shift by 31 fills the lane with its sign bit, giving a full mask for negative
        // values and for -0.0.
        static M signBitSet (V x) noexcept          { return vreinterpretq_u32_s32 (vshrq_n_s32 (vreinterpretq_s32_f32 (x), 31)); }

        static M isOddInteger (V n) noexcept
        {
            // The conversion truncates, which loses nothing for an integral n, and the test holds
            // for negatives: -3 & 1 is 1. Values beyond int32 saturate, but the remainder code
            // overwrites lanes that large with libm's result.
            return vceqq_s32 (vandq_s32 (vcvtq_s32_f32 (n), vdupq_n_s32 (1)), vdupq_n_s32 (1));
        }

        static M none() noexcept                    { return vdupq_n_u32 (0); }
        static M maskOr (M a, M b) noexcept         { return vorrq_u32 (a, b); }
        static M maskAnd (M a, M b) noexcept        { return vandq_u32 (a, b); }
        // The largest lane is non-zero exactly when some lane is set.
        static bool any (M m) noexcept              { return vmaxvq_u32 (m) != 0; }
        // vbslq picks bit by bit, so a mask lane has to be all ones or all zeros; anything else
        // would mix the bits of a and b.
        static V select (M m, V a, V b) noexcept    { return vbslq_f32 (m, a, b); }

        static V atan2 (V y, V x) noexcept          { return Sleef_atan2f4_u10advsimd (y, x); }
        static V remainderTwoPi (V x) noexcept      { return remainderTwoPiLanes<Lanes> (x); }

        static void sincos (V x, V& s, V& c) noexcept
        {
            const Sleef_float32x4_t_2 sc = Sleef_sincosf4_u10advsimd (x);
            s = sc.x;
            c = sc.y;
        }

        // |re + i im|, rounded once from double precision (within half an ulp and a hair, as
        // hypot, and never overflowing); an infinite part gives infinity, as hypot does.
        static V magnitude (V re, V im) noexcept
        {
            // Only re * re is fused; im * im is rounded first. magnitudeOne keeps the same order,
            // so the two agree on finite input.
            const auto squares = [] (float64x2_t r, float64x2_t i) { return vfmaq_f64 (vmulq_f64 (i, i), r, r); };
            const float64x2_t low = vsqrtq_f64 (squares (vcvt_f64_f32 (vget_low_f32 (re)), vcvt_f64_f32 (vget_low_f32 (im))));
            const float64x2_t high = vsqrtq_f64 (squares (vcvt_high_f64_f32 (re), vcvt_high_f64_f32 (im)));
            // The two low results are narrowed first, then the high pair is narrowed into the
            // upper half, which restores lane order.
            const V m = vcvt_high_f32_f64 (vcvt_f32_f64 (low), high);

            if (! any (isNaN (m)))  // an infinite part with a NaN one gives NaN here
                return m;

            const V infinity = splat (__builtin_inff());
            // Taking abs first lets -inf match too. Lanes that are NaN with no infinite part keep
            // their NaN.
            return select (maskOr (equal (abs (re), infinity), equal (abs (im), infinity)), infinity, m);
        }

        static float atan2One (float y, float x) noexcept   { return Sleef_atan2f_u10 (y, x); }
        static float remainderOne (float x) noexcept        { return __builtin_remainderf (x, twoPi); }
        // Fused like the vector form, so the tail samples of a block are rounded as those in whole
        // vectors are.
        static float fmaOne (float a, float b, float c) noexcept    { return __builtin_fmaf (a, b, c); }

        static void sincosOne (float x, float& s, float& c) noexcept
        {
            const Sleef_float2 sc = Sleef_sincosf_u10 (x);
            s = sc.x;
            c = sc.y;
        }

        static float magnitudeOne (float re, float im) noexcept
        {
            // This must come before the sum: with one part infinite and the other NaN, the root
            // below would be NaN.
            if (__builtin_isinf (re) || __builtin_isinf (im))
                return __builtin_inff();

            return (float) __builtin_sqrt (__builtin_fma ((double) re, (double) re, (double) im * (double) im));
        }
    };

   #include "bin_loops.h"
}

// Names each loop template with this Lanes, which instantiates them here. The table itself is a
// compile-time constant.
const Kernels neonKernels = kernelsOf<Lanes> ("AdvSIMD (SLEEF)");

} // namespace glimmerdun::bins
