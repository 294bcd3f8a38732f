#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <utility>

namespace glimmerdun
{

// Placeholder engine: the dry path only, with the engine's fixed latency.
class OctaveDSP
{
public:
    static constexpr int latency = 2048;

    OctaveDSP() { reset(); }

    std::pair<float, float> tick (float inL, float inR, float dryGain, float, float)
    {
        const auto p = dryIndex;
        const auto d1 = dryLine[0][(size_t) p];
        dryLine[0][(size_t) p] = inL;
        const auto d2 = dryLine[1][(size_t) p];
        dryLine[1][(size_t) p] = inR;
        dryIndex = (p + 1) % latency;
        return { d1 * dryGain, d2 * dryGain };
    }

    void reset()
    {
        for (auto& line : dryLine)
            line.fill (0.0f);
        dryIndex = 0;
    }

private:
    std::array<std::array<float, latency>, 2> dryLine {};
    int dryIndex = 0;
};

} // namespace glimmerdun
