#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <complex>
#include <cstdint>
#include <utility>

namespace glimmerdun
{

//==============================================================================
// Figures of the octave voices, in samples and bins.
constexpr int frameSize = 2048;                 // FFT order 11
constexpr int fftOrder = 11;
constexpr int hopSize = 256;
constexpr int numBins = frameSize / 2 + 1;      // 1025
constexpr int outputRingSize = 4 * frameSize;   // 8192
constexpr int latency = frameSize;              // of a voice, and so of the engine

constexpr float twoPi = 6.2831855f;
constexpr float inverseFrameSize = 0.00048828125f;  // 2^-11
constexpr float inverseHop = 0.00390625f;           // 2^-8
constexpr float magnitudeFloor = 1e-12f;
constexpr float overlapAddGain = 0.33333334f;       // the squared windows of 8 overlapping frames sum to 3

//==============================================================================
// How the per-bin loops evaluate atan2, hypot, sine and cosine.
//  exact: scalar libm, one bin at a time.
//  fast:  SLEEF's AVX2 routines (at most 1 ulp), 8 bins at a time; runs the exact
//         loops on a processor without AVX2 and FMA.
// The IEEE remainders are exact on both paths, so they give the same bits.
enum class BinMaths { exact, fast };

namespace bins
{
    // Analysis and bin move of one frame: updates lastPhase and accumulates the moved
    // magnitudes and magnitude-weighted frequencies into binMag and binFreq (cleared by the caller).
    void analyse (BinMaths, float ratio, const std::complex<float>* spectrum,
                  float* lastPhase, float* binMag, float* binFreq) noexcept;

    // Advances sumPhase by each bin's frequency and writes the whole Hermitian spectrum.
    void synthesise (BinMaths, const float* binMag, const float* binFreq,
                     float* sumPhase, std::complex<float>* spectrum) noexcept;

    // output[(start + j) & 8191] += (timeData[j].real() * window[j]) * overlapAddGain, fused, for j = 0 to 2047.
    void overlapAdd (BinMaths, const std::complex<float>* timeData, const float* window,
                     float* output, int start) noexcept;

    // x[i] = IEEE remainder of x[i] with respect to twoPi.
    void remainderTwoPi (BinMaths, float* x, int n) noexcept;

    // Magnitude and phase to a complex number, with one joint sine and cosine.
    // NaN or negative magnitude: (NaN, NaN); NaN phase: (phase, phase), or (magnitude, phase)
    // for an infinite magnitude; infinite phase: (magnitude, NaN) for an infinite magnitude,
    // else (NaN, NaN); otherwise a part that comes out NaN is 0.
    std::complex<float> polar (float magnitude, float phase) noexcept;

    // True when neither a NaN nor an infinity is among the n values.
    bool allFinite (const float* x, int n) noexcept;

    // True when this processor runs the fast loops (AVX2 and FMA).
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
        : ratio (frequencyRatio), fft (fftOrder)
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

        for (int i = 0; i < frameSize; ++i)
            timeData[(size_t) i] = { input[(size_t) ((c + 1 + (uint64_t) i) & (frameSize - 1))] * window[(size_t) i], 0.0f };

        fft.perform (timeData.data(), spectrum.data(), false);

        binMag.fill (0.0f);
        binFreq.fill (0.0f);
        bins::analyse (maths, ratio, spectrum.data(), lastPhase.data(), binMag.data(), binFreq.data());
        bins::synthesise (maths, binMag.data(), binFreq.data(), sumPhase.data(), spectrum.data());
        spectrum[0].imag (0.0f);
        spectrum[(size_t) frameSize / 2].imag (0.0f);

        fft.perform (spectrum.data(), timeData.data(), true);

        // A NaN, or a transform overflowed by huge input, would otherwise stick in the phases
        // and silence the voice for good. Drop such a frame and start afresh from the next
        // sample, as a new voice would; count and the output ring go on, so the voice stays
        // in step with the others and what it had already made still plays out.
        if (! frameIsFinite())
        {
            input.fill (0.0f);
            lastPhase.fill (0.0f);
            sumPhase.fill (0.0f);
            return;
        }

        bins::overlapAdd (maths, timeData.data(), window.data(), output.data(),
                          (int) ((c + 1) & (outputRingSize - 1)));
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

    float getRatio() const noexcept                                     { return ratio; }
    uint64_t getCount() const noexcept                                  { return count; }
    const std::array<float, numBins>& getSumPhase() const noexcept     { return sumPhase; }
    const std::array<float, numBins>& getBinMagnitudes() const noexcept { return binMag; }

private:
    bool frameIsFinite() const noexcept
    {
        return bins::allFinite (reinterpret_cast<const float*> (timeData.data()), 2 * frameSize)
            && bins::allFinite (lastPhase.data(), numBins)
            && bins::allFinite (sumPhase.data(), numBins);
    }

    float ratio;
    juce::dsp::FFT fft;
    uint64_t count = 0;
    std::array<float, frameSize> input {};
    std::array<float, frameSize> window {};
    std::array<float, outputRingSize> output {};
    std::array<float, numBins> lastPhase {};
    std::array<float, numBins> sumPhase {};
    std::array<float, numBins> binMag {};
    std::array<float, numBins> binFreq {};
    std::array<std::complex<float>, frameSize> timeData {};
    std::array<std::complex<float>, frameSize> spectrum {};

    JUCE_DECLARE_NON_COPYABLE (BasicOctaveVoice)
};

using OctaveVoice = BasicOctaveVoice<BinMaths::fast>;
using ExactOctaveVoice = BasicOctaveVoice<BinMaths::exact>;

//==============================================================================
// The signal engine: per channel a sub-octave and an octave-up voice and a dry line,
// all delayed by 2048 samples, mixed by three gains.
template <BinMaths maths>
class BasicOctaveDSP
{
public:
    static constexpr int latency = glimmerdun::latency;

    BasicOctaveDSP() = default;

    // One sample frame; returns (channel 1, channel 2). Gains are applied as given.
    std::pair<float, float> tick (float inL, float inR, float dryGain, float subGain, float upGain) noexcept
    {
        const auto p = (size_t) dryIndex;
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
    }

private:
    using Voice = BasicOctaveVoice<maths>;

    Voice subLeft { 0.5f };
    Voice subRight { 0.5f };
    Voice upLeft { 2.0f };
    Voice upRight { 2.0f };
    std::array<std::array<float, latency>, 2> dryLine {};
    int32_t dryIndex = 0;

    JUCE_DECLARE_NON_COPYABLE (BasicOctaveDSP)
};

// What ships: the fast loops. The exact ones are the reference the tests compare against.
using OctaveDSP = BasicOctaveDSP<BinMaths::fast>;
using ExactOctaveDSP = BasicOctaveDSP<BinMaths::exact>;

} // namespace glimmerdun
