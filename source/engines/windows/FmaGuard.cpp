// Windows builds only (-Wl,--wrap=fmaf, see cmake/windows.cmake): fmaf correctly rounded.
//
// The MinGW-w64 C runtime's fmaf (Debian 12's, libmingwex) rounds twice: a third of random
// arguments come out an ulp from the fused result, so std::fma and __builtin_fmaf in code
// built without -mfma (the portable bin loops, the Live engine's portable kernels) disagreed
// with the hardware's fused multiply-add that the AVX2 loops use. Here the product of two
// floats is exact in double; their sum with the third is rounded to odd (Boldo and Melquiond),
// so the one rounding to float is that of the exact result.
#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" float __wrap_fmaf (float x, float y, float z);

extern "C" float __wrap_fmaf (float x, float y, float z)
{
    const double p = (double) x * (double) y;              // exact
    const double s = p + (double) z;
    const double back = s - (double) z;
    const double error = (p - back) + ((double) z - (s - back));   // s + error == p + z, exactly

    double result = s;

    if (error != 0.0 && std::isfinite (s))
    {
        std::uint64_t bits;
        std::memcpy (&bits, &result, sizeof bits);

        if ((bits & 1) == 0)
        {
            bits += (error > 0.0) == (s > 0.0) ? 1 : std::uint64_t (-1);
            std::memcpy (&result, &bits, sizeof bits);
        }
    }

    return (float) result;
}
