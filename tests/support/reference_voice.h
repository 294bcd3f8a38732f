#pragma once

#include "octave_engine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// One octave voice as it is defined, alone: its own input ring, which it clears when it drops
// a frame, and one transform after the other. A channel's two voices share their frames while
// they are in step; they must give this voice's bits all the same.
template <glimmerdun::BinMaths maths>
class ReferenceVoice
{
public:
    explicit ReferenceVoice (float frequencyRatio) : ratio (frequencyRatio) {}

    float process (float x) noexcept
    {
        using namespace glimmerdun;
        auto& slot = output[(size_t) (count & (outputRingSize - 1))];
        const float y = slot;
        slot = 0.0f;
        input[(size_t) (count & (frameSize - 1))] = x;

        if ((count & (hopSize - 1)) == hopSize - 1)
            transform();

        ++count;
        return y;
    }

    std::vector<float> run (const std::vector<float>& x)
    {
        std::vector<float> y (x.size());

        for (size_t i = 0; i < x.size(); ++i)
            y[i] = process (x[i]);

        return y;
    }

    const std::array<float, glimmerdun::numBins>& getSumPhase() const noexcept   { return sumPhase; }

    std::vector<uint64_t> drops;    // the samples after which a frame was dropped

private:
    void transform() noexcept
    {
        using namespace glimmerdun;
        const auto oldest = (int) ((count + 1) & (frameSize - 1));

        for (int i = 0; i < frameSize; ++i)
            frame[(size_t) i] = input[(size_t) ((oldest + i) & (frameSize - 1))] * window[(size_t) i];

        fft.forward (frame.data(), spectrum.data());
        const bool phasesFinite = kernels.analyse (spectrum.data(), lastPhase.data(), magnitude.data(), weighted.data());
        kernels.move (ratio, magnitude.data(), weighted.data(), binMag.data(), binFreq.data());
        const bool sumsFinite = kernels.synthesise (binMag.data(), binFreq.data(), sumPhase.data(), spectrum.data())
                                != bins::Spectrum::notFinite;
        spectrum[1] = 0.0f;
        spectrum[2 * lastBin + 1] = 0.0f;
        fft.inverse (spectrum.data(), frame.data());

        if (! (phasesFinite && sumsFinite
               && kernels.overlapAdd (frame.data(), RealFFT::inverseGain(), window.data(), output.data(),
                                      (int) ((count + 1) & (outputRingSize - 1)), true)))
        {
            drops.push_back (count);
            input.fill (0.0f);
            lastPhase.fill (0.0f);
            sumPhase.fill (0.0f);
        }
    }

    float ratio;
    const glimmerdun::bins::Kernels& kernels = glimmerdun::bins::kernelsFor (maths);
    const std::array<float, glimmerdun::frameSize>& window = glimmerdun::hannWindow();
    glimmerdun::RealFFT fft;
    uint64_t count = 0;
    std::array<float, glimmerdun::frameSize> input {};
    alignas (64) std::array<float, glimmerdun::frameSize> frame {};     // the transforms want 64-byte alignment
    alignas (64) std::array<float, 2 * glimmerdun::numBins> spectrum {};
    std::array<float, glimmerdun::outputRingSize> output {};
    std::array<float, glimmerdun::numBins> lastPhase {}, sumPhase {}, magnitude {}, weighted {}, binMag {}, binFreq {};
};
