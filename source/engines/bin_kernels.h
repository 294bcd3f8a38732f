#pragma once

// The per-bin loops of the octave voices, as a table of functions: one portable table
// (scalar libm) and one per processor family, each in a file of its own compiled with
// that processor's flags. The table a voice uses is picked once, at load time.
//
// Spectra are the numBins complex values of a real 2048-point transform, interleaved
// (re, im), as the real FFT gives and takes them. Only plain types cross this header,
// so a kernel file built with other instruction sets shares no inline code with the rest.
#include "octave_figures.h"

namespace glimmerdun
{

// How the per-bin loops evaluate atan2, hypot, sine and cosine.
//  exact: scalar libm, one bin at a time.
//  fast:  the vector table of this processor (at most 1 ulp); the exact loops where
//         there is none.
// The IEEE remainders are exact on both paths, so they give the same bits.
enum class BinMaths { exact, fast };

namespace bins
{
    struct Kernels
    {
        // Analysis and bin move of one frame: updates lastPhase and accumulates the moved
        // magnitudes and magnitude-weighted frequencies into binMag and binFreq (cleared by the
        // caller). Returns whether every new lastPhase is finite.
        bool (*analyse) (float ratio, const float* spectrum, float* lastPhase, float* binMag, float* binFreq) noexcept;

        // Advances sumPhase by each bin's frequency and writes the numBins bins of the spectrum.
        // Returns whether every new sumPhase is finite.
        bool (*synthesise) (const float* binMag, const float* binFreq, float* sumPhase, float* spectrum) noexcept;

        // output[(start + j) & 8191] += (frame[j] * window[j]) * overlapAddGain, fused, for j = 0 to 2047;
        // start is a multiple of the hop.
        void (*overlapAdd) (const float* frame, const float* window, float* output, int start) noexcept;

        // x[i] = IEEE remainder of x[i] with respect to twoPi.
        void (*remainderTwoPi) (float* x, int n) noexcept;

        const char* name;
    };

    // The tables this build has. A processor-specific table is only used where
    // the processor runs it (see kernelsFor).
    extern const Kernels exactKernels;
    extern const Kernels avx2Kernels;     // x86-64 builds: AVX2 and FMA
    extern const Kernels neonKernels;     // AArch64 builds: AdvSIMD, which every such processor has

    // The table for a bin maths on this processor, decided at load time.
    const Kernels& kernelsFor (BinMaths) noexcept;

    // Magnitude and phase to (re, im), given the phase's sine and cosine; the rules for
    // special values are those of polar() in octave_engine.h.
    void polarFromSineCosine (float magnitude, float phase, float sine, float cosine, float* re, float* im) noexcept;
}

} // namespace glimmerdun
