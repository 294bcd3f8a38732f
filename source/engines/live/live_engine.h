#pragma once

#include <array>
#include <cstring>

namespace glimmerdun
{

// Stand-in for the low-latency engine: the dry path alone, 64 samples late.
class LiveOctaveDSP
{
public:
    LiveOctaveDSP() = default;

    void prepare (double sampleRate) { rate = sampleRate; reset(); }

    void reset() noexcept
    {
        for (auto& line : lines)
            line.fill (0.0f);
        index = 0;
    }

    int latencySamples() const noexcept   { return delay; }
    double tailSeconds() const noexcept   { return delay / rate; }

    void process (float* const* channels, int numChannels, int numSamples,
                  const float* dryGain, const float*, const float*) noexcept
    {
        for (int j = 0; j < numSamples; ++j)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                const float d = lines[(size_t) c][(size_t) index];
                lines[(size_t) c][(size_t) index] = channels[c][j];
                channels[c][j] = d * dryGain[j];
            }
            index = (index + 1) % delay;
        }
    }

private:
    static constexpr int delay = 64;
    std::array<std::array<float, delay>, 2> lines {};
    int index = 0;
    double rate = 48000.0;
};

} // namespace glimmerdun
