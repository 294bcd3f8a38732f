#pragma once

namespace glimmerdun
{

// Stand-in for the low-latency engine: the dry path alone, undelayed.
class LiveOctaveDSP
{
public:
    void prepare (double) { reset(); }
    void reset() noexcept {}

    int latencySamples() const noexcept   { return 0; }
    double tailSeconds() const noexcept   { return 0.0; }

    void process (float* const* channels, int numChannels, int numSamples,
                  const float* dryGain, const float*, const float*) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < numSamples; ++j)
                channels[c][j] *= dryGain[j];
    }
};

} // namespace glimmerdun
