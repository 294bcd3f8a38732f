#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

namespace glimmerdun
{

//==============================================================================
// What the processor asks of an octave engine: per channel, the dry input delayed by the
// engine's latency, a voice an octave below and a voice an octave above, mixed by gains
// that may change from sample to sample.
class Engine
{
public:
    virtual ~Engine() = default;

    // Before audio, off the audio thread (it may allocate); ends in the state of reset().
    virtual void prepare (double sampleRate) = 0;

    // Back to silence, as after prepare.
    virtual void reset() noexcept = 0;

    // The dry path's delay, which the processor reports to the host; valid after prepare.
    virtual int latencySamples() const noexcept = 0;

    // How many samples after an input sample the last output sample it is heard in comes:
    // after the last non-zero input, the output is exactly zero from then on. Valid after prepare.
    virtual std::int64_t reachSamples() const noexcept = 0;

    // In place: channels[c][0..numSamples) holds the input and receives the output, for 1 or 2
    // channels; dry, sub and up hold one gain per sample. A mono block is the left channel of a
    // stereo block whose channels are equal.
    // Each channel's output depends on its own input alone: the renderer runs the channels of a
    // file apart, each through a mono processor.
    virtual void process (float* const* channels, int numChannels, int numSamples,
                          const float* dry, const float* sub, const float* up) noexcept = 0;
};

//==============================================================================
// An engine whose latency and reach are fixed in samples (DSP::latency, DSP::reach) at any
// rate, with process() and reset() as above.
template <class DSP>
class FixedEngine final : public Engine
{
public:
    void prepare (double) override                      { dsp.reset(); }
    void reset() noexcept override                      { dsp.reset(); }
    int latencySamples() const noexcept override        { return DSP::latency; }
    std::int64_t reachSamples() const noexcept override { return DSP::reach; }

    void process (float* const* channels, int numChannels, int numSamples,
                  const float* dry, const float* sub, const float* up) noexcept override
    {
        dsp.process (channels, numChannels, numSamples, dry, sub, up);
    }

    DSP dsp;
};

//==============================================================================
// An engine that takes whole blocks and depends on the sample rate: prepare (rate), reset(),
// latencySamples(), tailSeconds() and process() as above.
template <class DSP>
class BlockEngine final : public Engine
{
public:
    void prepare (double sampleRate) override
    {
        dsp.prepare (sampleRate);
        reach = (std::int64_t) std::ceil (dsp.tailSeconds() * sampleRate);
    }

    void reset() noexcept override                      { dsp.reset(); }
    int latencySamples() const noexcept override        { return dsp.latencySamples(); }
    std::int64_t reachSamples() const noexcept override { return reach; }

    void process (float* const* channels, int numChannels, int numSamples,
                  const float* dry, const float* sub, const float* up) noexcept override
    {
        dsp.process (channels, numChannels, numSamples, dry, sub, up);
    }

    DSP dsp;

private:
    std::int64_t reach = 0;
};

} // namespace glimmerdun
