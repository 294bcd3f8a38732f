#pragma once

#include "octave_figures.h"

#include <memory>

namespace glimmerdun
{

//==============================================================================
// The real 2048-point transform pair of a voice: FFTW's real-input plans where the build
// links FFTW (made once per process, shared by every voice), JUCE's own FFT elsewhere.
// Frames are frameSize floats, spectra numBins complex values interleaved (re, im); both
// must be 64-byte aligned. Safe to use from several threads at once; construction takes
// a lock, the transforms none.
class RealFFT
{
public:
    RealFFT();
    ~RealFFT();

    void forward (const float* frame, float* spectrum) noexcept;

    // The inverse of forward, times 1 / inverseGain(): the frame is each output sample times
    // inverseGain(). The imaginary parts of bins 0 and numBins - 1 must be 0. The spectrum is
    // used as scratch space.
    void inverse (float* spectrum, float* frame) noexcept;

    // 1 / frameSize where the inverse leaves the scaling to the caller, else 1.
    static float inverseGain() noexcept;

    // What this build transforms with, for the benchmark's table.
    static const char* name() noexcept;

private:
    struct Engine;
    std::unique_ptr<Engine> engine;

    RealFFT (const RealFFT&) = delete;
    RealFFT& operator= (const RealFFT&) = delete;
};

} // namespace glimmerdun
