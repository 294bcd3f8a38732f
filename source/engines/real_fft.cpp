#include "real_fft.h"

#include <algorithm>

#if JUCE_DSP_USE_STATIC_FFTW
 #include <fftw3.h>
 #include <mutex>
#else
 #include <juce_dsp/juce_dsp.h>
#endif

namespace glimmerdun
{

#if JUCE_DSP_USE_STATIC_FFTW

namespace
{
    // FFTW's planner is not thread-safe: the two plans are made under a lock, once per
    // process (nothing else in the plug-in plans with this copy of FFTW).
    // FFTW_ESTIMATE: deterministic (the same algorithm in every process, so renders repeat
    // to the bit) and planned in a few milliseconds; a measured plan is no faster at this
    // size and takes a third of a second, in every host that loads the plug-in.
    struct Plans
    {
        fftwf_plan forward = nullptr, inverse = nullptr;

        Plans()
        {
            auto* frame = static_cast<float*> (fftwf_malloc (sizeof (float) * frameSize));
            auto* spectrum = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * numBins));
            forward = fftwf_plan_dft_r2c_1d (frameSize, frame, spectrum, FFTW_ESTIMATE);
            inverse = fftwf_plan_dft_c2r_1d (frameSize, spectrum, frame, FFTW_ESTIMATE);
            fftwf_free (spectrum);
            fftwf_free (frame);
        }
    };

    const Plans& sharedPlans()
    {
        static std::mutex planner;
        const std::lock_guard<std::mutex> lock (planner);
        static const Plans plans;   // kept for the life of the process
        return plans;
    }
}

struct RealFFT::Engine
{
    const Plans& plans = sharedPlans();
};

void RealFFT::forward (const float* frame, float* spectrum) noexcept
{
    // An out-of-place real-to-complex transform leaves its input as it was.
    fftwf_execute_dft_r2c (engine->plans.forward, const_cast<float*> (frame), reinterpret_cast<fftwf_complex*> (spectrum));
}

void RealFFT::inverse (float* spectrum, float* frame) noexcept
{
    fftwf_execute_dft_c2r (engine->plans.inverse, reinterpret_cast<fftwf_complex*> (spectrum), frame);
}

float RealFFT::inverseGain() noexcept   { return inverseFrameSize; }

const char* RealFFT::name() noexcept    { return "FFTW, real-input plans"; }

#else

struct RealFFT::Engine
{
    juce::dsp::FFT fft { fftOrder };
    alignas (64) float work[2 * frameSize] {};
};

void RealFFT::forward (const float* frame, float* spectrum) noexcept
{
    std::copy (frame, frame + frameSize, engine->work);
    engine->fft.performRealOnlyForwardTransform (engine->work, true);
    std::copy (engine->work, engine->work + 2 * numBins, spectrum);
}

void RealFFT::inverse (float* spectrum, float* frame) noexcept
{
    std::copy (spectrum, spectrum + 2 * numBins, engine->work);
    engine->fft.performRealOnlyInverseTransform (engine->work);
    std::copy (engine->work, engine->work + frameSize, frame);
}

float RealFFT::inverseGain() noexcept   { return 1.0f; }     // JUCE scales its inverse itself

const char* RealFFT::name() noexcept    { return "JUCE's own FFT"; }

#endif

RealFFT::RealFFT() : engine (std::make_unique<Engine>()) {}
RealFFT::~RealFFT() = default;

} // namespace glimmerdun
