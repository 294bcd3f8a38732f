#pragma once

#include "octave_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

// Test signals and measurements shared by the voice and engine tests.
namespace engine_signals
{
constexpr double pi = 3.14159265358979323846;

// Repeatable white noise in -amplitude..amplitude.
inline std::vector<float> noise (size_t n, uint32_t seed, float amplitude = 0.5f)
{
    std::vector<float> x (n);

    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
    }

    return x;
}

// Amplitude of the component at the centre of `bin`, over 2048 samples from `start`.
inline double binAmplitude (const std::vector<float>& y, size_t start, int bin)
{
    std::complex<double> sum;

    for (size_t n = 0; n < (size_t) glimmerdun::frameSize; ++n)
        sum += (double) y[start + n] * std::polar (1.0, -2.0 * pi * bin * (double) n / glimmerdun::frameSize);

    return 2.0 * std::abs (sum) / glimmerdun::frameSize;
}

// A unit sine at the centre of `bin`, after `silenceBefore` zeros.
inline std::vector<float> binCentreSine (int bin, size_t n, size_t silenceBefore = 0)
{
    std::vector<float> x (n, 0.0f);

    for (size_t i = silenceBefore; i < n; ++i)
        x[i] = (float) std::sin (2.0 * pi * bin * (double) (i - silenceBefore) / glimmerdun::frameSize);

    return x;
}

// n samples through a channel, its three streams apart: dry[j] is in[j] delayed by the latency,
// sub[j] and up[j] are the voices' outputs.
template <class Channel>
void runStreams (Channel& channel, const float* in, float* dry, float* sub, float* up, int n)
{
    channel.run (n, [&] (int done, int length, float* delayed, float* subSlots, float* upSlots)
    {
        const auto bytes = sizeof (float) * (size_t) length;
        std::memcpy (dry + done, delayed, bytes);
        std::memcpy (delayed, in + done, bytes);
        std::memcpy (sub + done, subSlots, bytes);
        std::memcpy (up + done, upSlots, bytes);
        std::memset (subSlots, 0, bytes);
        std::memset (upSlots, 0, bytes);
    });
}

// One voice of a channel on its own: the output of the channel's voice of the given ratio.
template <glimmerdun::BinMaths maths>
class ChannelVoice
{
public:
    explicit ChannelVoice (float voiceRatio) : ratio (voiceRatio) {}

    std::vector<float> run (const std::vector<float>& x, int block = glimmerdun::hopSize)
    {
        std::vector<float> dry (x.size()), sub (x.size()), up (x.size());

        for (size_t i = 0; i < x.size(); i += (size_t) block)
        {
            const auto n = (int) std::min ((size_t) block, x.size() - i);
            runStreams (*channel, x.data() + i, dry.data() + i, sub.data() + i, up.data() + i, n);
        }

        return ratio == 0.5f ? sub : up;
    }

    void reset()    { channel->reset(); }

private:
    float ratio;
    std::unique_ptr<glimmerdun::BasicOctaveChannel<maths>> channel = std::make_unique<glimmerdun::BasicOctaveChannel<maths>>();
};

// One voice's output for the whole input.
template <typename Voice>
std::vector<float> run (Voice& voice, const std::vector<float>& x)
{
    return voice.run (x);
}

//==============================================================================
// The bin loops of a bin maths, on spectra of numBins complex values.
inline const glimmerdun::bins::Kernels& kernels (glimmerdun::BinMaths maths)
{
    return glimmerdun::bins::kernelsFor (maths);
}

// True when this processor runs vector loops for BinMaths::fast.
inline bool fastLoopsAvailable()
{
    return &kernels (glimmerdun::BinMaths::fast) != &kernels (glimmerdun::BinMaths::exact);
}

// Analysis of one frame and the move of its bins, as a voice of the given ratio does them.
inline bool analyseAndMove (glimmerdun::BinMaths maths, float ratio, const std::complex<float>* spectrum,
                            float* lastPhase, float* binMag, float* binFreq)
{
    std::vector<float> magnitude (glimmerdun::numBins), weighted (glimmerdun::numBins);
    const bool finite = kernels (maths).analyse (reinterpret_cast<const float*> (spectrum), lastPhase, magnitude.data(), weighted.data());
    kernels (maths).move (ratio, magnitude.data(), weighted.data(), binMag, binFreq);
    return finite;
}

inline bool synthesise (glimmerdun::BinMaths maths, const float* binMag, const float* binFreq,
                        float* sumPhase, std::complex<float>* spectrum)
{
    return kernels (maths).synthesise (binMag, binFreq, sumPhase, reinterpret_cast<float*> (spectrum))
           != glimmerdun::bins::Spectrum::notFinite;
}

// Magnitude and phase to a complex number by the scalar rules, with libm's sine and cosine.
inline std::complex<float> polar (float magnitude, float phase)
{
    float re = 0.0f, im = 0.0f;
    glimmerdun::bins::polarFromSineCosine (magnitude, phase, std::sin (phase), std::cos (phase), &re, &im);
    return { re, im };
}

// Names a bin maths as a type, for typed tests over both paths.
template <glimmerdun::BinMaths maths>
struct Path { static constexpr glimmerdun::BinMaths value = maths; };
} // namespace engine_signals
