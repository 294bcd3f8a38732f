// The bin loops on 64-bit ARM, 4 bins at a time, with SLEEF's AdvSIMD routines (at most 1 ulp).
// AdvSIMD is part of every AArch64 processor, so this file needs no flags of its own and
// kernelsFor() hands its table to every processor this build runs on.
#include "bin_kernels.h"

#include <arm_neon.h>
#include <sleef.h>

namespace glimmerdun::bins
{

namespace
{
    constexpr int groups = lastBin / 4;     // 256 groups of 4 bins; the Nyquist bin on its own

    inline float32x4_t set4 (float x) noexcept  { return vdupq_n_f32 (x); }

    inline float32x4_t binIndices4 (int first) noexcept
    {
        const int32_t offsets[4] = { 0, 1, 2, 3 };
        return vcvtq_f32_s32 (vaddq_s32 (vdupq_n_s32 (first), vld1q_s32 (offsets)));
    }

    inline bool anyLane (uint32x4_t mask) noexcept    { return vmaxvq_u32 (mask) != 0; }
    inline uint32x4_t isNaN (float32x4_t x) noexcept  { return vmvnq_u32 (vceqq_f32 (x, x)); }

    // The IEEE remainder with respect to twoPi, exactly: with the right quotient n the
    // remainder is representable, so one fused x - n * twoPi gives it without rounding.
    // n from x / twoPi can be one off near a half; then the neighbour is tried and the
    // smaller result kept (the even quotient on a tie). Beyond 2^20, where that estimate
    // is no longer good to one, the lanes go to libm.
    inline float32x4_t remainderTwoPi4 (float32x4_t x) noexcept
    {
        const uint32x4_t signMask = vdupq_n_u32 (0x80000000u);
        const float32x4_t y = set4 (twoPi);

        const float32x4_t n = vrndnq_f32 (vmulq_f32 (x, set4 (1.0f / twoPi)));   // to nearest, ties to even
        const float32x4_t r = vfmsq_f32 (x, n, y);
        const float32x4_t absR = vabsq_f32 (r);
        const uint32x4_t suspect = vcgeq_f32 (absR, set4 (0.5f * twoPi));

        const float32x4_t step = vreinterpretq_f32_u32 (vorrq_u32 (vandq_u32 (vreinterpretq_u32_f32 (r), signMask),
                                                                   vreinterpretq_u32_f32 (set4 (1.0f))));
        const float32x4_t r2 = vfmsq_f32 (x, vaddq_f32 (n, step), y);
        const float32x4_t absR2 = vabsq_f32 (r2);
        const uint32x4_t nIsOdd = vceqq_s32 (vandq_s32 (vcvtq_s32_f32 (n), vdupq_n_s32 (1)), vdupq_n_s32 (1));
        const uint32x4_t better = vorrq_u32 (vcltq_f32 (absR2, absR), vandq_u32 (vceqq_f32 (absR2, absR), nIsOdd));
        float32x4_t result = vbslq_f32 (vandq_u32 (suspect, better), r2, r);

        // An exact zero takes the sign of x.
        const float32x4_t signOfX = vreinterpretq_f32_u32 (vandq_u32 (vreinterpretq_u32_f32 (x), signMask));
        result = vbslq_f32 (vceqq_f32 (result, vdupq_n_f32 (0.0f)), signOfX, result);

        const uint32x4_t large = vcgtq_f32 (vabsq_f32 (x), set4 (1048576.0f));

        if (anyLane (large))    // never for the phases of finite input
        {
            float xs[4], rs[4];
            vst1q_f32 (xs, x);
            vst1q_f32 (rs, result);

            for (int j = 0; j < 4; ++j)
                if (__builtin_fabsf (xs[j]) > 1048576.0f)
                    rs[j] = __builtin_remainderf (xs[j], twoPi);

            result = vld1q_f32 (rs);
        }

        return result;
    }

    int targetBin (float ratio, int i) noexcept
    {
        return static_cast<int> (ratio * static_cast<float> (i) + 0.5f);
    }

    // |re + i im|, rounded once from double precision (within half an ulp and a hair, as
    // hypot, and never overflowing); an infinite part gives infinity, as hypot does.
    inline float32x4_t magnitude4 (float32x4_t re, float32x4_t im) noexcept
    {
        const auto squares = [] (float64x2_t r, float64x2_t i) { return vfmaq_f64 (vmulq_f64 (i, i), r, r); };
        const float64x2_t low = vsqrtq_f64 (squares (vcvt_f64_f32 (vget_low_f32 (re)), vcvt_f64_f32 (vget_low_f32 (im))));
        const float64x2_t high = vsqrtq_f64 (squares (vcvt_high_f64_f32 (re), vcvt_high_f64_f32 (im)));
        const float32x4_t m = vcvt_high_f32_f64 (vcvt_f32_f64 (low), high);
        const float32x4_t infinity = set4 (__builtin_inff());
        const uint32x4_t infinitePart = vorrq_u32 (vceqq_f32 (vabsq_f32 (re), infinity), vceqq_f32 (vabsq_f32 (im), infinity));
        return vbslq_f32 (infinitePart, infinity, m);
    }

    inline float magnitude (float re, float im) noexcept
    {
        if (__builtin_isinf (re) || __builtin_isinf (im))
            return __builtin_inff();

        return (float) __builtin_sqrt (__builtin_fma ((double) re, (double) re, (double) im * (double) im));
    }

    //==============================================================================
    // First every bin's phase, and magnitude and weighted frequency where the bin is kept;
    // then the sums into the target bins, in bin order, for an octave up or down as whole
    // vectors (no gathers), for any other ratio one bin at a time.
    bool analyse (float ratio, const float* spectrum, float* lastPhase, float* binMag, float* binFreq) noexcept
    {
        alignas (16) float m[numBins + 3], mw[numBins + 3];
        uint32x4_t nan = vdupq_n_u32 (0);

        int keptGroups = 0;
        while (keptGroups < groups && targetBin (ratio, 4 * keptGroups) <= lastBin)
            ++keptGroups;

        for (int g = 0; g < groups; ++g)
        {
            const int i0 = 4 * g;
            const float32x4x2_t bin = vld2q_f32 (spectrum + 2 * i0);
            const float32x4_t re = bin.val[0];
            const float32x4_t im = bin.val[1];
            const float32x4_t phase = Sleef_atan2f4_u10advsimd (im, re);
            const float32x4_t delta = vsubq_f32 (phase, vld1q_f32 (lastPhase + i0));
            vst1q_f32 (lastPhase + i0, phase);
            nan = vorrq_u32 (nan, isNaN (phase));   // atan2 gives no infinities

            if (g >= keptGroups)
                continue;

            const float32x4_t binAngle = vmulq_f32 (binIndices4 (i0), set4 (twoPi));
            const float32x4_t nominal = vmulq_f32 (vmulq_f32 (binAngle, set4 (-256.0f)), set4 (inverseFrameSize));
            const float32x4_t deviation = remainderTwoPi4 (vaddq_f32 (delta, nominal));
            const float32x4_t magnitude = magnitude4 (re, im);
            const float32x4_t omega = vaddq_f32 (vmulq_f32 (binAngle, set4 (inverseFrameSize)),
                                                 vmulq_f32 (deviation, set4 (inverseHop)));
            vst1q_f32 (m + i0, magnitude);
            vst1q_f32 (mw + i0, vmulq_f32 (magnitude, omega));
        }

        // The Nyquist bin, with the same routines.
        {
            const float re = spectrum[2 * lastBin];
            const float im = spectrum[2 * lastBin + 1];
            const float phase = Sleef_atan2f_u10 (im, re);
            const float delta = phase - lastPhase[lastBin];
            lastPhase[lastBin] = phase;

            if (__builtin_isnan (phase))
                nan = vdupq_n_u32 (~0u);

            const float binAngle = static_cast<float> (lastBin) * twoPi;
            const float deviation = __builtin_remainderf (delta + (binAngle * -256.0f) * inverseFrameSize, twoPi);
            const float mag = magnitude (re, im);
            m[lastBin] = mag;
            mw[lastBin] = mag * (binAngle * inverseFrameSize + deviation * inverseHop);
        }

        if (ratio == 2.0f)
        {
            // Bin i to bin 2i for i = 0 to 512; the odd bins are left as they are.
            for (int i0 = 0; i0 < lastBin / 2; i0 += 4)
            {
                float32x4x2_t mag = vld2q_f32 (binMag + 2 * i0);
                float32x4x2_t freq = vld2q_f32 (binFreq + 2 * i0);
                mag.val[0] = vaddq_f32 (mag.val[0], vld1q_f32 (m + i0));
                freq.val[0] = vfmaq_f32 (freq.val[0], vld1q_f32 (mw + i0), set4 (2.0f));
                vst2q_f32 (binMag + 2 * i0, mag);
                vst2q_f32 (binFreq + 2 * i0, freq);
            }

            binMag[lastBin] += m[lastBin / 2];
            binFreq[lastBin] = __builtin_fmaf (mw[lastBin / 2], 2.0f, binFreq[lastBin]);
        }
        else if (ratio == 0.5f)
        {
            // Bin 0 to bin 0; bins 2k - 1 and then 2k to bin k, for k = 1 to 512.
            binMag[0] += m[0];
            binFreq[0] = __builtin_fmaf (mw[0], 0.5f, binFreq[0]);

            for (int k0 = 1; k0 <= lastBin / 2; k0 += 4)
            {
                const float32x4x2_t pairs = vld2q_f32 (m + 2 * k0 - 1);
                const float32x4x2_t weighted = vld2q_f32 (mw + 2 * k0 - 1);
                const float32x4_t half = set4 (0.5f);
                const float32x4_t sum = vaddq_f32 (vaddq_f32 (vld1q_f32 (binMag + k0), pairs.val[0]), pairs.val[1]);
                const float32x4_t freq = vfmaq_f32 (vfmaq_f32 (vld1q_f32 (binFreq + k0), weighted.val[0], half),
                                                    weighted.val[1], half);
                vst1q_f32 (binMag + k0, sum);
                vst1q_f32 (binFreq + k0, freq);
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

        return ! anyLane (nan);
    }

    bool synthesise (const float* binMag, const float* binFreq, float* sumPhase, float* spectrum) noexcept
    {
        const float32x4_t infinity = set4 (__builtin_inff());
        uint32x4_t nan = vdupq_n_u32 (0);

        for (int k0 = 0; k0 < lastBin; k0 += 4)
        {
            const float32x4_t m = vld1q_f32 (binMag + k0);
            const float32x4_t centre = vmulq_f32 (vmulq_f32 (binIndices4 (k0), set4 (twoPi)), set4 (inverseFrameSize));
            const uint32x4_t aboveFloor = vcgtq_f32 (m, set4 (magnitudeFloor));
            const float32x4_t f = vbslq_f32 (aboveFloor, vdivq_f32 (vld1q_f32 (binFreq + k0), m), centre);
            const float32x4_t phase = remainderTwoPi4 (vfmaq_f32 (vld1q_f32 (sumPhase + k0), f, set4 (256.0f)));
            vst1q_f32 (sumPhase + k0, phase);
            nan = vorrq_u32 (nan, isNaN (phase));   // a remainder is finite or NaN

            const Sleef_float32x4_t_2 sc = Sleef_sincosf4_u10advsimd (phase);
            float32x4x2_t bin;
            bin.val[0] = vmulq_f32 (m, sc.y);
            bin.val[1] = vmulq_f32 (m, sc.x);
            vst2q_f32 (spectrum + 2 * k0, bin);

            // Lanes with special values (NaN, negative or infinite magnitudes, infinite
            // phases, a product that came out NaN) follow the scalar rules.
            const uint32x4_t special = vorrq_u32 (
                vorrq_u32 (isNaN (bin.val[0]), isNaN (bin.val[1])),
                vorrq_u32 (isNaN (m),
                           vorrq_u32 (vreinterpretq_u32_s32 (vshrq_n_s32 (vreinterpretq_s32_f32 (m), 31)),
                                      vmvnq_u32 (vcltq_f32 (vabsq_f32 (phase), infinity)))));

            if (anyLane (special))  // never for finite input
            {
                float ms[4], ps[4], ss[4], cs[4];
                vst1q_f32 (ms, m);
                vst1q_f32 (ps, phase);
                vst1q_f32 (ss, sc.x);
                vst1q_f32 (cs, sc.y);

                for (int j = 0; j < 4; ++j)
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
        return ! anyLane (nan) && ! __builtin_isnan (phase);
    }

    void overlapAdd (const float* frame, const float* window, float* output, int start) noexcept
    {
        const float32x4_t gain = set4 (overlapAddGain);

        // start is a multiple of the hop, so the ring splits into whole groups of 4.
        for (int j = 0; j < frameSize; j += 4)
        {
            float* out = output + ((start + j) & (outputRingSize - 1));
            const float32x4_t product = vmulq_f32 (vld1q_f32 (frame + j), vld1q_f32 (window + j));
            vst1q_f32 (out, vfmaq_f32 (vld1q_f32 (out), product, gain));
        }
    }

    void remainderTwoPi (float* x, int n) noexcept
    {
        int i = 0;

        for (; i + 4 <= n; i += 4)
            vst1q_f32 (x + i, remainderTwoPi4 (vld1q_f32 (x + i)));

        if (i < n)
        {
            float rest[4] = {};

            for (int j = i; j < n; ++j)
                rest[j - i] = x[j];

            vst1q_f32 (rest, remainderTwoPi4 (vld1q_f32 (rest)));

            for (int j = i; j < n; ++j)
                x[j] = rest[j - i];
        }
    }
}

const Kernels neonKernels { analyse, synthesise, overlapAdd, remainderTwoPi, "AdvSIMD (SLEEF)" };

} // namespace glimmerdun::bins
