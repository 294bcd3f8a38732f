#pragma once

// atan2, sine and cosine of 8 floats at a time on AVX2 and FMA, for builds that have no
// SLEEF (Windows): bin_kernels_avx2.cpp includes this in place of <sleef.h>, and the names
// at the end are the four SLEEF routines it calls. Include it only in a file built with
// -mavx2 -mfma; like that file it uses nothing inline but the intrinsics.
//
// Each result is worked out in double precision (polynomials within 1e-10 of the true
// value, relative) and rounded once to float, so it is the correctly rounded result but
// where the true value lies within about 1e-10 of a midpoint between two floats; then it is
// one of the two. Any faithful libm (within an ulp) is thus at most one ulp away.

#include <immintrin.h>

namespace glimmerdun::vector_maths
{

namespace detail
{
    inline __m256d set4 (double x) noexcept     { return _mm256_set1_pd (x); }

    // atan(u) / u as a polynomial in s = u * u, for |u| <= tan (pi / 8): a Chebyshev fit of
    // degree 7, within 7.3e-13 relative.
    inline __m256d atanOverU (__m256d s) noexcept
    {
        __m256d p = set4 (-0.03770183470946465);
        p = _mm256_fmadd_pd (p, s, set4 (0.0697701055181841));
        p = _mm256_fmadd_pd (p, s, set4 (-0.08993218419768628));
        p = _mm256_fmadd_pd (p, s, set4 (0.11103535036430918));
        p = _mm256_fmadd_pd (p, s, set4 (-0.14285391265906688));
        p = _mm256_fmadd_pd (p, s, set4 (0.19999993189055565));
        p = _mm256_fmadd_pd (p, s, set4 (-0.33333333278386307));
        return _mm256_fmadd_pd (p, s, set4 (0.999999999999269));
    }

    // atan2 (|y|, |x|) of 4 lanes in [0, pi / 2], finite or not; NaN where either is NaN.
    inline __m256d atan2Quadrant (__m256d ay, __m256d ax) noexcept
    {
        const double pi = 3.141592653589793;
        const __m256d num = _mm256_min_pd (ay, ax);
        const __m256d den = _mm256_max_pd (ay, ax);

        // Above tan (pi / 8), atan (t) = pi / 4 + atan ((t - 1) / (t + 1)), with
        // t = num / den; num - den and num + den are exact there. One division either way.
        const __m256d reduce = _mm256_cmp_pd (num, _mm256_mul_pd (den, set4 (0.41421356237309503)), _CMP_GT_OQ);
        const __m256d top = _mm256_blendv_pd (num, _mm256_sub_pd (num, den), reduce);
        const __m256d bottom = _mm256_blendv_pd (den, _mm256_add_pd (num, den), reduce);
        __m256d u = _mm256_div_pd (top, bottom);
        u = _mm256_blendv_pd (u, _mm256_setzero_pd(), _mm256_cmp_pd (num, _mm256_setzero_pd(), _CMP_EQ_OQ));   // 0 / 0

        __m256d a = _mm256_fmadd_pd (u, atanOverU (_mm256_mul_pd (u, u)), _mm256_and_pd (reduce, set4 (0.25 * pi)));

        // Both infinite: pi / 4.
        const __m256d infinity = set4 (__builtin_inf());
        const __m256d bothInfinite = _mm256_and_pd (_mm256_cmp_pd (num, infinity, _CMP_EQ_OQ),
                                                    _mm256_cmp_pd (den, infinity, _CMP_EQ_OQ));
        a = _mm256_blendv_pd (a, set4 (0.25 * pi), bothInfinite);

        // |y| > |x|: the angle from the other axis.
        a = _mm256_blendv_pd (a, _mm256_sub_pd (set4 (0.5 * pi), a), _mm256_cmp_pd (ay, ax, _CMP_GT_OQ));

        // min and max drop a NaN in their first operand.
        return _mm256_blendv_pd (a, _mm256_add_pd (ay, ax), _mm256_cmp_pd (ay, ax, _CMP_UNORD_Q));
    }

    inline __m256d lowHalf (__m256 x) noexcept   { return _mm256_cvtps_pd (_mm256_castps256_ps128 (x)); }
    inline __m256d highHalf (__m256 x) noexcept  { return _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)); }

    inline __m256 join (__m256d low, __m256d high) noexcept
    {
        return _mm256_set_m128 (_mm256_cvtpd_ps (high), _mm256_cvtpd_ps (low));
    }

    // sin (r) / r and cos (r) as polynomials in s = r * r, for |r| <= pi / 4: Chebyshev fits
    // of degree 4, within 4.8e-12 and 6.7e-11 relative.
    inline __m256d sinOverR (__m256d s) noexcept
    {
        __m256d p = set4 (2.7173494548452837e-06);
        p = _mm256_fmadd_pd (p, s, set4 (-0.00019839202675764854));
        p = _mm256_fmadd_pd (p, s, set4 (0.008333328784239495));
        p = _mm256_fmadd_pd (p, s, set4 (-0.166666666316131));
        return _mm256_fmadd_pd (p, s, set4 (0.999999999995679));
    }

    inline __m256d cosOf (__m256d s) noexcept
    {
        __m256d p = set4 (2.4379880227461335e-05);
        p = _mm256_fmadd_pd (p, s, set4 (-0.0013886618603963026));
        p = _mm256_fmadd_pd (p, s, set4 (0.04166661671583604));
        p = _mm256_fmadd_pd (p, s, set4 (-0.4999999961514515));
        return _mm256_fmadd_pd (p, s, set4 (0.9999999999525446));
    }

    struct SineCosine4 { __m256d sine, cosine; };

    // x reduced by the nearest multiple n of pi / 2 (pi / 2 in two parts, good for the
    // |x| <= 2^17 this is used for), then the quadrant n mod 4 picks and signs the results.
    inline SineCosine4 sineCosine4 (__m256d x) noexcept
    {
        const __m256d n = _mm256_round_pd (_mm256_mul_pd (x, set4 (0.6366197723675814)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        __m256d r = _mm256_fnmadd_pd (n, set4 (1.5707963267948966), x);
        r = _mm256_fnmadd_pd (n, set4 (6.123233995736766e-17), r);

        const __m256d s = _mm256_mul_pd (r, r);
        const __m256d sine = _mm256_mul_pd (r, sinOverR (s));
        const __m256d cosine = cosOf (s);

        // Quadrant q: (sin, cos) = (s, c), (c, -s), (-s, -c), (-c, s) for q = 0, 1, 2, 3.
        const __m128i q = _mm256_cvtpd_epi32 (n);
        const __m256i q64 = _mm256_cvtepi32_epi64 (q);
        const __m256d swap = _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (q64, _mm256_set1_epi64x (1)), _mm256_set1_epi64x (1)));
        const __m256d signBit = set4 (-0.0);
        const __m256d negateSine = _mm256_and_pd (signBit, _mm256_castsi256_pd (_mm256_cmpeq_epi64 (
            _mm256_and_si256 (q64, _mm256_set1_epi64x (2)), _mm256_set1_epi64x (2))));
        const __m256d negateCosine = _mm256_and_pd (signBit, _mm256_castsi256_pd (_mm256_cmpeq_epi64 (
            _mm256_and_si256 (_mm256_add_epi64 (q64, _mm256_set1_epi64x (1)), _mm256_set1_epi64x (2)), _mm256_set1_epi64x (2))));

        return { _mm256_xor_pd (_mm256_blendv_pd (sine, cosine, swap), negateSine),
                 _mm256_xor_pd (_mm256_blendv_pd (cosine, sine, swap), negateCosine) };
    }
} // namespace detail

// atan2 (y, x) of 8 lanes, with IEEE's special values (signed zeros, infinities, NaN).
inline __m256 atan2f8 (__m256 y, __m256 x) noexcept
{
    using namespace detail;
    const double pi = 3.141592653589793;
    const __m256 signMask = _mm256_set1_ps (-0.0f);
    const __m256 ay = _mm256_andnot_ps (signMask, y);
    const __m256 ax = _mm256_andnot_ps (signMask, x);

    const auto half = [pi] (__m256d ayd, __m256d axd, __m256d xd)
    {
        const __m256d a = atan2Quadrant (ayd, axd);
        // x negative (-0 included): the angle from the negative axis.
        const __m256d xNegative = _mm256_castsi256_pd (_mm256_cmpgt_epi64 (_mm256_setzero_si256(), _mm256_castpd_si256 (xd)));
        return _mm256_blendv_pd (a, _mm256_sub_pd (set4 (pi), a), xNegative);
    };

    const __m256 angle = join (half (lowHalf (ay), lowHalf (ax), lowHalf (x)),
                               half (highHalf (ay), highHalf (ax), highHalf (x)));

    // The sign of y, onto zeros and NaNs too.
    return _mm256_or_ps (angle, _mm256_and_ps (y, signMask));
}

struct SineCosine8 { __m256 sine, cosine; };

// Sine and cosine of 8 lanes. Lanes beyond 2^17 (never a phase here) go to libm; NaN and
// infinities give NaN.
inline SineCosine8 sincosf8 (__m256 x) noexcept
{
    using namespace detail;
    const auto low = sineCosine4 (lowHalf (x));
    const auto high = sineCosine4 (highHalf (x));
    SineCosine8 result { join (low.sine, high.sine), join (low.cosine, high.cosine) };

    const __m256 large = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x), _mm256_set1_ps (131072.0f), _CMP_GT_OQ);

    if (_mm256_movemask_ps (large) != 0)
    {
        alignas (32) float xs[8], ss[8], cs[8];
        _mm256_store_ps (xs, x);
        _mm256_store_ps (ss, result.sine);
        _mm256_store_ps (cs, result.cosine);

        for (int j = 0; j < 8; ++j)
        {
            if (__builtin_fabsf (xs[j]) > 131072.0f)
            {
                ss[j] = __builtin_sinf (xs[j]);
                cs[j] = __builtin_cosf (xs[j]);
            }
        }

        result = { _mm256_load_ps (ss), _mm256_load_ps (cs) };
    }

    return result;
}

// One lane, with the same arithmetic.
inline float atan2f1 (float y, float x) noexcept
{
    return _mm256_cvtss_f32 (atan2f8 (_mm256_set1_ps (y), _mm256_set1_ps (x)));
}

inline void sincosf1 (float x, float* sine, float* cosine) noexcept
{
    const auto r = sincosf8 (_mm256_set1_ps (x));
    *sine = _mm256_cvtss_f32 (r.sine);
    *cosine = _mm256_cvtss_f32 (r.cosine);
}

} // namespace glimmerdun::vector_maths

// The SLEEF routines that bin_kernels_avx2.cpp calls, under their names, in its place.
struct Sleef___m256_2 { __m256 x, y; };                 // sine, cosine
struct Sleef_float2 { float x, y; };

inline __m256 Sleef_atan2f8_u10avx2 (__m256 y, __m256 x) noexcept  { return glimmerdun::vector_maths::atan2f8 (y, x); }
inline float Sleef_atan2f_u10 (float y, float x) noexcept          { return glimmerdun::vector_maths::atan2f1 (y, x); }

inline Sleef___m256_2 Sleef_sincosf8_u10avx2 (__m256 x) noexcept
{
    const auto r = glimmerdun::vector_maths::sincosf8 (x);
    return { r.sine, r.cosine };
}

inline Sleef_float2 Sleef_sincosf_u10 (float x) noexcept
{
    Sleef_float2 r;
    glimmerdun::vector_maths::sincosf1 (x, &r.x, &r.y);
    return r;
}
