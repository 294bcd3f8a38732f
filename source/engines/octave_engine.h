#pragma once

#include "bin_kernels.h"
#include "octave_figures.h"
#include "real_fft.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace glimmerdun
{

// The analysis and synthesis window: a periodic Hann window of frameSize samples.
const std::array<float, frameSize>& hannWindow() noexcept;

//==============================================================================
// One channel's octave voices: one a fixed ratio of 0.5 and one of 2.0 from the input, each a
// phase vocoder (a 2048-point frame every 256 samples, bins moved to ratio * index, overlap-added
// 2048 samples later), and the input itself 2048 samples late.
//
// Both voices see the same frames, so while they are in step the windowing, the forward
// transform and the analysis are done once for both. A voice that meets a frame it cannot
// finish (a NaN, or a transform overflowed by huge input) drops it and starts afresh as a new
// voice would: the samples before are zeros to it and its phases are zero; its count and its
// output go on, so it stays in step with the other voices and what it had made still plays out.
// The two voices then run apart until their frames and phases are the same again.
template <BinMaths maths>
class BasicOctaveChannel
{
public:
    static constexpr int numVoices = 2;
    static constexpr float ratios[numVoices] = { 0.5f, 2.0f };

    BasicOctaveChannel() : kernels (bins::kernelsFor (maths)), window (hannWindow()) { reset(); }

    // n samples through the channel, in runs that end at the next hop, so that no run wraps a ring.
    // take (offset, length, delayed, sub, up) is given each run's place in the n samples and the
    // run's slots in the delay line and in the voices' outputs: it must put the input into the delay
    // line, taking out what was there, and take the voices' samples out of their slots, leaving
    // zeros. Then the frame that the run completes, if any, is transformed.
    template <class Take>
    void run (int n, Take&& take) noexcept
    {
        for (int done = 0; done < n;)
        {
            const auto length = std::min (n - done, hopSize - (int) (count & (hopSize - 1)));
            const auto slot = count & (outputRingSize - 1);
            take (done, length, delay.data() + (count & (frameSize - 1)), voices[0].output.data() + slot, voices[1].output.data() + slot);

            count += length;
            done += length;

            if ((count & (hopSize - 1)) == 0)
                transform();
        }
    }

    // Back to the state of a new channel.
    void reset() noexcept
    {
        count = 0;
        delay.fill (0.0f);
        joined = true;

        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = voices[v];
            voice.ratio = ratios[v];
            voice.zeroedUntil = -1;
            voice.lastPhase.fill (0.0f);
            voice.sumPhase.fill (0.0f);
            voice.output.fill (0.0f);
        }
    }

    // Takes over the state of another channel, as if this one had had its input.
    void copyStateFrom (const BasicOctaveChannel& other) noexcept
    {
        count = other.count;
        delay = other.delay;
        joined = other.joined;

        for (int v = 0; v < numVoices; ++v)
        {
            voices[v].zeroedUntil = other.voices[v].zeroedUntil;
            voices[v].lastPhase = other.voices[v].lastPhase;
            voices[v].sumPhase = other.voices[v].sumPhase;
            voices[v].output = other.voices[v].output;
        }
    }

private:
    struct Voice
    {
        float ratio = 1.0f;
        int64_t zeroedUntil = -1;                                   // the last input sample this voice has dropped
        alignas (64) std::array<float, numBins> lastPhase {};       // analysis; while joined, voice 0's serves both
        alignas (64) std::array<float, numBins> sumPhase {};        // synthesis
        alignas (64) std::array<float, outputRingSize> output {};
    };

    // Called when count reaches a multiple of the hop: the frame is the last frameSize samples.
    void transform() noexcept
    {
        const auto start = (int) (count & (outputRingSize - 1));   // where this frame's output begins
        bool kept[numVoices];

        if (joined)
        {
            const bool phasesFinite = analyse (voices[0]);

            for (int v = 0; v < numVoices; ++v)
                kept[v] = phasesFinite && synthesise (voices[v], start);

            if (kept[0] != kept[1])
            {
                joined = false;
                voices[1].lastPhase = voices[0].lastPhase;
                voices[1].zeroedUntil = voices[0].zeroedUntil;
            }

            for (int v = 0; v < numVoices; ++v)
                if (! kept[v])
                    drop (voices[v]);

            return;
        }

        for (int v = 0; v < numVoices; ++v)
            if (! (analyse (voices[v]) && synthesise (voices[v], start)))
                drop (voices[v]);

        // In step again once the next frame is the same to both voices, and so are the phases.
        const auto nextOldest = count + hopSize - frameSize;
        const auto a = voices[0].zeroedUntil, b = voices[1].zeroedUntil;
        joined = (a == b || (a < nextOldest && b < nextOldest))
              && std::memcmp (voices[0].lastPhase.data(), voices[1].lastPhase.data(), sizeof (voices[0].lastPhase)) == 0;
    }

    // Windows the frame as the voice sees it, transforms it and analyses it into magnitude and
    // weighted; returns whether every phase is finite.
    bool analyse (Voice& voice) noexcept
    {
        const auto oldest = (int) (count & (frameSize - 1));       // the delay line's oldest sample
        const auto zeros = (int) std::clamp<int64_t> (voice.zeroedUntil - (count - frameSize) + 1, 0, frameSize);
        kernels.windowFrame (delay.data(), oldest, zeros, window.data(), frame.data());
        fft.forward (frame.data(), spectrum.data());
        return kernels.analyse (spectrum.data(), voice.lastPhase.data(), magnitude.data(), weighted.data());
    }

    // The voice's bins from the analysis, back to a frame and into its output; returns whether
    // the frame was finite and so kept.
    bool synthesise (Voice& voice, int start) noexcept
    {
        kernels.move (voice.ratio, magnitude.data(), weighted.data(), binMag.data(), binFreq.data());

        const auto made = kernels.synthesise (binMag.data(), binFreq.data(), voice.sumPhase.data(), spectrum.data());
        if (made == bins::Spectrum::notFinite)
            return false;

        spectrum[1] = 0.0f;                     // the imaginary parts of bins 0 and lastBin
        spectrum[2 * lastBin + 1] = 0.0f;
        fft.inverse (spectrum.data(), frame.data());
        return kernels.overlapAdd (frame.data(), RealFFT::inverseGain(), window.data(), voice.output.data(), start,
                                   made != bins::Spectrum::bounded);
    }

    void drop (Voice& voice) noexcept
    {
        voice.zeroedUntil = count - 1;
        voice.lastPhase.fill (0.0f);
        voice.sumPhase.fill (0.0f);
    }

    const bins::Kernels& kernels;
    const std::array<float, frameSize>& window;
    RealFFT fft;
    int64_t count = 0;
    bool joined = true;     // the voices' frames and analysis phases are the same
    Voice voices[numVoices];
    alignas (64) std::array<float, frameSize> delay {};         // the last frameSize input samples
    alignas (64) std::array<float, frameSize> frame {};         // the windowed input, then a voice's inverse transform
    alignas (64) std::array<float, 2 * numBins> spectrum {};    // numBins bins, (re, im)
    alignas (64) std::array<float, numBins> magnitude {}, weighted {}, binMag {}, binFreq {};

    JUCE_DECLARE_NON_COPYABLE (BasicOctaveChannel)
};

//==============================================================================
// The signal engine: per channel a sub-octave and an octave-up voice and a dry line,
// all delayed by 2048 samples, mixed by three gains.
//
// While both channels have had the same input since the last reset (a mono source, or
// one signal on both sides), the second channel would compute the same bits as the first:
// the first channel runs alone and its output is taken for both. At the first sample where
// the inputs differ, the second channel takes over the first's state and from then on runs
// on its own.
template <BinMaths maths>
class BasicOctaveDSP
{
public:
    static constexpr int latency = glimmerdun::latency;
    static constexpr int reach = glimmerdun::reach;
    static_assert (latency == frameSize, "the channel's delay line is its dry line");

    BasicOctaveDSP() : kernels (bins::kernelsFor (maths)) {}

    // In place: channels[c][0..numSamples) holds the input and receives the output, for 1 or 2
    // channels; dryGain, subGain and upGain hold one gain per sample, applied as given. A mono
    // block is the left channel of a stereo block whose channels are equal.
    void process (float* const* io, int numChannels, int numSamples,
                  const float* dryGain, const float* subGain, const float* upGain) noexcept
    {
        auto* left = io[0];
        auto* right = numChannels > 1 ? io[1] : io[0];
        int j = 0;

        if (shared)
        {
            if (right == left)
                j = numSamples;

            // The first sample where the channels differ, a few at a time.
            while (j + 8 <= numSamples && std::memcmp (left + j, right + j, 8 * sizeof (float)) == 0)
                j += 8;

            while (j < numSamples && sameBits (left[j], right[j]))
                ++j;

            run (channels[0], left, left, 0, j, dryGain, subGain, upGain);

            if (right != left)
                std::copy (left, left + j, right);

            if (j == numSamples)
                return;

            channels[1].copyStateFrom (channels[0]);
            shared = false;
        }

        // A mono block goes through the second channel too, before the first overwrites it.
        run (channels[1], right, right == left ? nullptr : right, j, numSamples, dryGain, subGain, upGain);
        run (channels[0], left, left, j, numSamples, dryGain, subGain, upGain);
    }

    // One sample frame; returns (channel 1, channel 2).
    std::pair<float, float> tick (float inL, float inR, float dryGain, float subGain, float upGain) noexcept
    {
        float* io[2] = { &inL, &inR };
        process (io, 2, 1, &dryGain, &subGain, &upGain);
        return { inL, inR };
    }

    void reset() noexcept
    {
        for (auto& channel : channels)
            channel.reset();

        shared = true;
    }

private:
    using Channel = BasicOctaveChannel<maths>;

    static bool sameBits (float a, float b) noexcept
    {
        uint32_t x, y;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    }

    // Samples from..to of one channel; without out, taken in and not mixed.
    void run (Channel& channel, const float* in, float* out, int from, int to,
              const float* dryGain, const float* subGain, const float* upGain) noexcept
    {
        channel.run (to - from, [&] (int done, int length, float* delayed, float* subSlots, float* upSlots)
        {
            const auto j = from + done;

            if (out != nullptr)
            {
                kernels.takeAndMix (in + j, delayed, subSlots, upSlots, dryGain + j, subGain + j, upGain + j, out + j, length);
                return;
            }

            const auto bytes = sizeof (float) * (size_t) length;
            std::memcpy (delayed, in + j, bytes);
            std::memset (subSlots, 0, bytes);
            std::memset (upSlots, 0, bytes);
        });
    }

    const bins::Kernels& kernels;
    Channel channels[2];
    bool shared = true;     // both channels have had the same input since the last reset

    JUCE_DECLARE_NON_COPYABLE (BasicOctaveDSP)
};

// What ships: the fast loops. The exact ones are the reference the tests compare against.
using OctaveDSP = BasicOctaveDSP<BinMaths::fast>;
using ExactOctaveDSP = BasicOctaveDSP<BinMaths::exact>;
using OctaveChannel = BasicOctaveChannel<BinMaths::fast>;
using ExactOctaveChannel = BasicOctaveChannel<BinMaths::exact>;

} // namespace glimmerdun
