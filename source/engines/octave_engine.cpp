#include "octave_engine.h"

#include <cmath>
#include <cstring>

namespace glimmerdun::bins
{

void analyse (BinMaths maths, float ratio, const std::complex<float>* spectrum,
              float* lastPhase, float* binMag, float* binFreq) noexcept
{
    kernelsFor (maths).analyse (ratio, reinterpret_cast<const float*> (spectrum), lastPhase, binMag, binFreq);
}

void synthesise (BinMaths maths, const float* binMag, const float* binFreq,
                 float* sumPhase, std::complex<float>* spectrum) noexcept
{
    kernelsFor (maths).synthesise (binMag, binFreq, sumPhase, reinterpret_cast<float*> (spectrum));
}

void remainderTwoPi (BinMaths maths, float* x, int n) noexcept
{
    kernelsFor (maths).remainderTwoPi (x, n);
}

std::complex<float> polar (float magnitude, float phase) noexcept
{
    float re = 0.0f, im = 0.0f;
    polarFromSineCosine (magnitude, phase, std::sin (phase), std::cos (phase), &re, &im);
    return { re, im };
}

bool allFinite (const float* x, int n) noexcept
{
    // An all-ones exponent (infinity or NaN) carries into the top bit.
    uint32_t flags = 0;

    for (int i = 0; i < n; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, x + i, sizeof bits);
        flags |= (bits & 0x7f800000u) + 0x00800000u;
    }

    return (flags & 0x80000000u) == 0;
}

bool fastLoopsAvailable() noexcept
{
    return &kernelsFor (BinMaths::fast) != &kernelsFor (BinMaths::exact);
}

} // namespace glimmerdun::bins
