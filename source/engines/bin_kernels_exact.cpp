// The portable bin loops: scalar libm, one bin at a time, in the order the voice defines.
#include "bin_kernels.h"

#include <cmath>
#include <limits>

namespace glimmerdun::bins
{

void polarFromSineCosine (float magnitude, float phase, float sine, float cosine, float* re, float* im) noexcept
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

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
        const float x = magnitude * cosine;
        const float y = magnitude * sine;
        *re = std::isnan (x) ? 0.0f : x;
        *im = std::isnan (y) ? 0.0f : y;
    }
}

namespace
{
    int targetBin (float ratio, int i) noexcept
    {
        // ratio * i is exact for the ratios used here, and so is adding 0.5.
        return static_cast<int> (ratio * static_cast<float> (i) + 0.5f);
    }

    bool analyse (float ratio, const float* spectrum, float* lastPhase, float* binMag, float* binFreq) noexcept
    {
        bool finite = true;

        for (int i = 0; i < numBins; ++i)
        {
            const float re = spectrum[2 * i];
            const float im = spectrum[2 * i + 1];
            const float phase = std::atan2 (im, re);
            const float delta = phase - lastPhase[i];
            lastPhase[i] = phase;
            finite = finite && std::isfinite (phase);

            const int k = targetBin (ratio, i);

            if (k > lastBin)
                continue;

            const float binAngle = static_cast<float> (i) * twoPi;
            const float deviation = std::remainder (delta + (binAngle * -256.0f) * inverseFrameSize, twoPi);
            const float magnitude = std::hypot (re, im);
            const float omega = binAngle * inverseFrameSize + deviation * inverseHop;

            binMag[k] += magnitude;
            binFreq[k] = std::fma (magnitude * omega, ratio, binFreq[k]);
        }

        return finite;
    }

    bool synthesise (const float* binMag, const float* binFreq, float* sumPhase, float* spectrum) noexcept
    {
        bool finite = true;

        for (int k = 0; k < numBins; ++k)
        {
            const float m = binMag[k];
            const float f = m > magnitudeFloor ? binFreq[k] / m
                                               : (static_cast<float> (k) * twoPi) * inverseFrameSize;

            const float phase = std::remainder (std::fma (f, 256.0f, sumPhase[k]), twoPi);
            sumPhase[k] = phase;
            finite = finite && std::isfinite (phase);

            // One joint sine and cosine where the C library has one (the compiler pairs them).
            polarFromSineCosine (m, phase, std::sin (phase), std::cos (phase), spectrum + 2 * k, spectrum + 2 * k + 1);
        }

        return finite;
    }

    void overlapAdd (const float* frame, const float* window, float* output, int start) noexcept
    {
        for (int j = 0; j < frameSize; ++j)
        {
            auto& out = output[(start + j) & (outputRingSize - 1)];
            out = std::fma (frame[j] * window[j], overlapAddGain, out);
        }
    }

    void remainderTwoPi (float* x, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            x[i] = std::remainder (x[i], twoPi);
    }
}

const Kernels exactKernels { analyse, synthesise, overlapAdd, remainderTwoPi, "exact (scalar libm)" };

} // namespace glimmerdun::bins
