// The portable loops: scalar libm, one bin at a time, in the order the voice defines.
#include "bin_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace glimmerdun::bins
{

// Sets one bin, testing the special cases in a fixed order. The vector tables come here too,
// through polarLanes for groups with a special value and through synthesiseLoop for the Nyquist
// bin, so a change to these rules reaches all the tables.
void polarFromSineCosine (float magnitude, float phase, float sine, float cosine, float* re, float* im) noexcept
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // signbit is also true for -0.0, so a magnitude of -0.0 gives NaN in both parts, where a test
    // for < 0 would let it through.
    if (std::isnan (magnitude) || std::signbit (magnitude))
    {
        *re = nan;
        *im = nan;
    }
    else if (std::isnan (phase))
    {
        *re = std::isinf (magnitude) ? magnitude : phase;
        *im = phase;
    }
    else if (std::isinf (phase))
    {
        *re = std::isinf (magnitude) ? magnitude : nan;
        *im = nan;
    }
    else
    {
        // An infinite magnitude times a zero sine or cosine is NaN, and that part becomes 0. With
        // magnitude infinity and phase 0, x is infinity and y is inf * 0, so the bin is (inf, 0).
        const float x = magnitude * cosine;
        const float y = magnitude * sine;
        *re = std::isnan (x) ? 0.0f : x;
        *im = std::isnan (y) ? 0.0f : y;
    }
}

namespace
{
    // One lane: plain floats, and libm for the routines.
    struct Lanes
    {
        using V = float;
        using M = bool;
        // With one lane the loops' vector parts take all the elements and their scalar tails do
        // not run. binsFromPhases still works on two bins at a time, an even and an odd one.
        static constexpr int width = 1;

        static V zero() noexcept                            { return 0.0f; }
        static V splat (float x) noexcept                   { return x; }
        static V load (const float* p) noexcept             { return *p; }
        static void store (float* p, V x) noexcept          { *p = x; }
        static void loadPairs (const float* p, V& even, V& odd) noexcept    { even = p[0]; odd = p[1]; }
        static void storePairs (float* p, V a, V b) noexcept                { p[0] = a; p[1] = b; }
        // Two bins, four floats: the even bin, then the silent odd one.
        static void storeEvenBins (float* p, V re, V im) noexcept           { p[0] = re; p[1] = im; p[2] = p[3] = 0.0f; }
        // Zipping two single floats gives the row a, b, whose lower vector is a and upper one b.
        static V zipLow (V a, V) noexcept                   { return a; }
        static V zipHigh (V, V b) noexcept                  { return b; }
        // Of two floats in a row, lo is at the even place and hi at the odd one, so in
        // binsFromPhases odds picks the odd bin's magnitude.
        static V evens (V lo, V) noexcept                   { return lo; }
        static V odds (V, V hi) noexcept                    { return hi; }

        static V add (V a, V b) noexcept                    { return a + b; }
        static V sub (V a, V b) noexcept                    { return a - b; }
        static V mul (V a, V b) noexcept                    { return a * b; }
        static V div (V a, V b) noexcept                    { return a / b; }
        // The single rounding matters: a * b + c rounded twice could differ in the last bit from
        // the vector tables' fused results.
        static V fma (V a, V b, V c) noexcept               { return std::fma (a, b, c); }
        static V abs (V x) noexcept                         { return std::fabs (x); }
        // Gives b when either value is NaN, since the comparison is then false.
        static V min (V a, V b) noexcept            { return a < b ? a : b; }
        static V max (V a, V b) noexcept            { return a > b ? a : b; }
        static V orBits (V a, V b) noexcept
        {
            // The bits are reached through memcpy, as reading a float through an integer pointer
            // is undefined. synthesiseLoop gathers sign bits this way: 0.0 or'ed with -1.0 keeps
            // the sign set.
            uint32_t x, y;
            std::memcpy (&x, &a, sizeof x);
            std::memcpy (&y, &b, sizeof y);
            x |= y;
            std::memcpy (&a, &x, sizeof a);
            return a;
        }

        static M less (V a, V b) noexcept                   { return a < b; }
        static M greater (V a, V b) noexcept                { return a > b; }
        static M equal (V a, V b) noexcept                  { return a == b; }
        // Written as a negated equality so that NaN counts as non-zero; -0.0 counts as zero.
        static M nonZero (V x) noexcept                     { return ! (x == 0.0f); }
        static M isNaN (V x) noexcept                       { return std::isnan (x); }
        static M signBitSet (V x) noexcept                  { return std::signbit (x); }
        // Not the same as a >= b: this is true when either value is NaN.
        static M notLess (V a, V b) noexcept                { return ! (a < b); }
        static M none() noexcept                            { return false; }
        static M maskOr (M a, M b) noexcept                 { return a || b; }
        static bool any (M m) noexcept                      { return m; }
        static V select (M m, V a, V b) noexcept            { return m ? a : b; }

        static V atan2 (V y, V x) noexcept                  { return std::atan2 (y, x); }
        // The vector tables' magnitude follows hypot's rule that an infinite part outweighs a NaN
        // one.
        static V magnitude (V re, V im) noexcept            { return std::hypot (re, im); }
        // Going straight to libm leaves remainderTwoPiLanes uninstantiated for these lanes. That
        // is why roundEven, signOf, fnma, greaterEq, maskAnd and isOddInteger can be absent from
        // this struct.
        static V remainderTwoPi (V x) noexcept              { return std::remainder (x, twoPi); }

        // One joint sine and cosine where the C library has one (the compiler pairs them).
        static void sincos (V x, V& s, V& c) noexcept       { s = std::sin (x); c = std::cos (x); }

        // The one-lane forms pass on to the functions above, so the Nyquist bin is computed just
        // as the other bins are.
        static float atan2One (float y, float x) noexcept               { return atan2 (y, x); }
        static float magnitudeOne (float re, float im) noexcept         { return magnitude (re, im); }
        static float remainderOne (float x) noexcept                    { return remainderTwoPi (x); }
        static void sincosOne (float x, float& s, float& c) noexcept    { sincos (x, s, c); }
        static float fmaOne (float a, float b, float c) noexcept        { return fma (a, b, c); }
    };

   #include "bin_loops.h"
}

// The loop bodies are the same templates the vector tables use and only Lanes differs, so an edit
// to bin_loops.h changes these results as well.
const Kernels exactKernels = kernelsOf<Lanes> ("exact (scalar libm)");

} // namespace glimmerdun::bins
