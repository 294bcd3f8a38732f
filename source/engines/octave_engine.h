#pragma once

#include "bin_kernels.h"
#include "octave_figures.h"
#include "real_fft.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <utility>

namespace glimmerdun
{

//==============================================================================
// The bin loops of a bin maths, on spectra of numBins bins (see bin_kernels.h).
namespace bins
{
    void analyse (BinMaths, float ratio, const std::complex<float>* spectrum,
                  float* lastPhase, float* binMag, float* binFreq) noexcept;

    void synthesise (BinMaths, const float* binMag, const float* binFreq,
                     float* sumPhase, std::complex<float>* spectrum) noexcept;

    void remainderTwoPi (BinMaths, float* x, int n) noexcept;

    // Magnitude and phase to a complex number, with one joint sine and cosine.
    // NaN or negative magnitude: (NaN, NaN); NaN phase: (phase, phase), or (magnitude, phase)
    // for an infinite magnitude; infinite phase: (magnitude, NaN) for an infinite magnitude,
    // else (NaN, NaN); otherwise a part that comes out NaN is 0.
    std::complex<float> polar (float magnitude, float phase) noexcept;

    // True when neither a NaN nor an infinity is among the n values.
    bool allFinite (const float* x, int n) noexcept;

    // True when this processor runs vector loops for BinMaths::fast.
    bool fastLoopsAvailable() noexcept;

    // The bin that analysis bin i moves to: ratio * i rounded, halves away from zero.
    inline int targetBin (float ratio, int i) noexcept
    {
        // ratio * i is exact for the ratios used here, and so is adding 0.5.
        return static_cast<int> (ratio * static_cast<float> (i) + 0.5f);
    }
}

//==============================================================================
// Shifts one channel by a fixed frequency ratio (0.5 or 2.0) with a phase vocoder:
// a 2048-point frame every 256 samples, bins moved to ratio * index, overlap-added
// 2048 samples later.
template <BinMaths maths>
class BasicOctaveVoice
{
public:
    explicit BasicOctaveVoice (float frequencyRatio)
        : ratio (frequencyRatio), kernels (bins::kernelsFor (maths))
    {
        for (int n = 0; n < frameSize; ++n)
        {
            const float x = (static_cast<float> (n) * twoPi) * inverseFrameSize;
            window[(size_t) n] = std::fma (-0.5f, std::cos (x), 0.5f);
        }
    }

    float process (float x) noexcept
    {
        auto& slot = output[(size_t) (count & (outputRingSize - 1))];
        const float y = slot;
        slot = 0.0f;
        input[(size_t) (count & (frameSize - 1))] = x;

        if ((count & (hopSize - 1)) == hopSize - 1)
            transform();

        ++count;
        return y;
    }

    // Called by process() on every 256th sample, before count moves on.
    void transform() noexcept
    {
        const auto c = count;

        // The last 2048 inputs, oldest first, windowed: two runs of the input ring.
        const auto oldest = (int) ((c + 1) & (frameSize - 1));

        for (int i = 0; i < frameSize - oldest; ++i)
            frame[(size_t) i] = input[(size_t) (oldest + i)] * window[(size_t) i];

        for (int i = frameSize - oldest; i < frameSize; ++i)
            frame[(size_t) i] = input[(size_t) (i - (frameSize - oldest))] * window[(size_t) i];

        fft.forward (frame.data(), spectrum.data());

        binMag.fill (0.0f);
        binFreq.fill (0.0f);
        const bool phasesFinite = kernels.analyse (ratio, spectrum.data(), lastPhase.data(), binMag.data(), binFreq.data());
        const bool sumsFinite = kernels.synthesise (binMag.data(), binFreq.data(), sumPhase.data(), spectrum.data());
        spectrum[1] = 0.0f;                     // the imaginary parts of bins 0 and 1024
        spectrum[2 * lastBin + 1] = 0.0f;

        const bool frameFinite = fft.inverse (spectrum.data(), frame.data());

        // A NaN, or a transform overflowed by huge input, would otherwise stick in the phases
        // and silence the voice for good. Drop such a frame and start afresh from the next
        // sample, as a new voice would; count and the output ring go on, so the voice stays
        // in step with the others and what it had already made still plays out.
        if (! (frameFinite && phasesFinite && sumsFinite))
        {
            input.fill (0.0f);
            lastPhase.fill (0.0f);
            sumPhase.fill (0.0f);
            return;
        }

        kernels.overlapAdd (frame.data(), window.data(), output.data(), (int) ((c + 1) & (outputRingSize - 1)));
    }

    // Back to the state of a new voice; ratio, FFT and window stay.
    void reset() noexcept
    {
        count = 0;
        input.fill (0.0f);
        output.fill (0.0f);
        lastPhase.fill (0.0f);
        sumPhase.fill (0.0f);
    }

    // Takes over the state of a voice of the same ratio, as if this one had had its input.
    void copyStateFrom (const BasicOctaveVoice& other) noexcept
    {
        jassert (other.ratio == ratio);
        count = other.count;
        input = other.input;
        output = other.output;
        lastPhase = other.lastPhase;
        sumPhase = other.sumPhase;
        binMag = other.binMag;
    }

    float getRatio() const noexcept                                     { return ratio; }
    uint64_t getCount() const noexcept                                  { return count; }
    const std::array<float, numBins>& getSumPhase() const noexcept     { return sumPhase; }
    const std::array<float, numBins>& getBinMagnitudes() const noexcept { return binMag; }

private:
    float ratio;
    const bins::Kernels& kernels;
    RealFFT fft;
    uint64_t count = 0;
    alignas (64) std::array<float, frameSize> input {};
    alignas (64) std::array<float, frameSize> window {};
    alignas (64) std::array<float, outputRingSize> output {};
    alignas (64) std::array<float, numBins> lastPhase {};
    alignas (64) std::array<float, numBins> sumPhase {};
    alignas (64) std::array<float, numBins> binMag {};
    alignas (64) std::array<float, numBins> binFreq {};
    alignas (64) std::array<float, frameSize> frame {};          // the windowed input, then the inverse's output
    alignas (64) std::array<float, 2 * numBins> spectrum {};     // numBins bins, (re, im)

    JUCE_DECLARE_NON_COPYABLE (BasicOctaveVoice)
};

using OctaveVoice = BasicOctaveVoice<BinMaths::fast>;
using ExactOctaveVoice = BasicOctaveVoice<BinMaths::exact>;

//==============================================================================
// The signal engine: per channel a sub-octave and an octave-up voice and a dry line,
// all delayed by 2048 samples, mixed by three gains.
//
// While both channels have had the same input since the last reset (a mono source, or
// one signal on both sides), the second channel's voices would compute the same bits as
// the first's: the first channel's are run alone and their output taken for both. At the
// first sample where the inputs differ, the second channel's voices take over the first's
// state and from then on run on their own.
template <BinMaths maths>
class BasicOctaveDSP
{
public:
    static constexpr int latency = glimmerdun::latency;
    static constexpr int reach = glimmerdun::reach;

    BasicOctaveDSP() = default;

    // One sample frame; returns (channel 1, channel 2). Gains are applied as given.
    std::pair<float, float> tick (float inL, float inR, float dryGain, float subGain, float upGain) noexcept
    {
        const auto p = (size_t) dryIndex;

        if (shared)
        {
            if (sameBits (inL, inR))
            {
                const float d = dryLine[0][p];
                dryLine[0][p] = inL;
                const float s = subLeft.process (inL);
                const float u = upLeft.process (inL);
                const float out = std::fma (u, upGain, std::fma (d, dryGain, subGain * s));

                dryIndex = (dryIndex + 1) & (latency - 1);
                return { out, out };
            }

            subRight.copyStateFrom (subLeft);
            upRight.copyStateFrom (upLeft);
            dryLine[1] = dryLine[0];
            shared = false;
        }

        const float d1 = dryLine[0][p];
        dryLine[0][p] = inL;
        const float s1 = subLeft.process (inL);
        const float u1 = upLeft.process (inL);

        const float d2 = dryLine[1][p];
        dryLine[1][p] = inR;
        const float s2 = subRight.process (inR);
        const float u2 = upRight.process (inR);

        const float out1 = std::fma (u1, upGain, std::fma (d1, dryGain, subGain * s1));
        const float out2 = std::fma (u2, upGain, std::fma (d2, dryGain, subGain * s2));

        dryIndex = (dryIndex + 1) & (latency - 1);
        return { out1, out2 };
    }

    void reset() noexcept
    {
        subLeft.reset();
        subRight.reset();
        upLeft.reset();
        upRight.reset();

        for (auto& line : dryLine)
            line.fill (0.0f);

        dryIndex = 0;
        shared = true;
    }

private:
    using Voice = BasicOctaveVoice<maths>;

    static bool sameBits (float a, float b) noexcept
    {
        uint32_t x, y;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    }

    Voice subLeft { 0.5f };
    Voice subRight { 0.5f };
    Voice upLeft { 2.0f };
    Voice upRight { 2.0f };
    std::array<std::array<float, latency>, 2> dryLine {};
    int32_t dryIndex = 0;
    bool shared = true;     // both channels have had the same input since the last reset

    JUCE_DECLARE_NON_COPYABLE (BasicOctaveDSP)
};

// What ships: the fast loops. The exact ones are the reference the tests compare against.
using OctaveDSP = BasicOctaveDSP<BinMaths::fast>;
using ExactOctaveDSP = BasicOctaveDSP<BinMaths::exact>;

} // namespace glimmerdun
