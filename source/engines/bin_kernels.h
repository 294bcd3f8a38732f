#pragma once

// The loops of the octave engine, as a table of functions: one portable table (scalar libm)
// and one per processor family, each in a file of its own compiled with that processor's
// flags. The table a voice uses is picked once, at load time. The bin loops are written once,
// in bin_loops.h, over a thin layer of lane helpers that each file provides.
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
// The IEEE remainders, the bin moves, the overlap-add and the mixes are exact on both paths,
// so they give the same bits.
enum class BinMaths { exact, fast };

namespace bins
{
    // What a synthesis leaves in the spectrum.
    enum class Spectrum : int
    {
        notFinite,  // a new phase is not finite: the spectrum is not to be used
        finite,     // its inverse transform may still overflow
        bounded     // its magnitudes sum to less than boundedSum: the inverse's samples are finite
    };

    // Each sample of a real inverse transform is at most twice the sum of the magnitudes, and so is
    // every step of the transform on the way, give or take a few roundings: far below the largest float.
    constexpr float boundedSum = 1e37f;

    struct Kernels
    {
        // A voice's frame: frame[i] = 0 for i < zeros, else delay[(oldest + i) % frameSize] * window[i].
        // oldest is a multiple of the hop.
        void (*windowFrame) (const float* delay, int oldest, int zeros, const float* window, float* frame) noexcept;

        // Analysis of one frame: every bin's phase into lastPhase, and its magnitude and its
        // magnitude times its frequency (radians per sample) into magnitude and weighted.
        // Returns whether every new phase is finite.
        bool (*analyse) (const float* spectrum, float* lastPhase, float* magnitude, float* weighted) noexcept;

        // Moves the analysed bins i to bin ratio * i (rounded, halves away from zero), summing
        // in bin order: sets every bin of binMag and binFreq (the moved magnitudes, and their
        // weighted frequencies times ratio; 0 where nothing moves to).
        void (*move) (float ratio, const float* magnitude, const float* weighted, float* binMag, float* binFreq) noexcept;

        // Advances sumPhase by each bin's frequency and writes the numBins bins of the spectrum.
        // A bin of zero magnitude may come out as either signed zero.
        Spectrum (*synthesise) (const float* binMag, const float* binFreq, float* sumPhase, float* spectrum) noexcept;

        // If every sample of frame is finite (looked at only with check): output[(start + j) %
        // outputRingSize] += ((frame[j] * scale) * window[j]) * overlapAddGain, the last step fused,
        // for j < frameSize, and true. Otherwise false, and output is left as it was. start is a
        // multiple of the hop.
        bool (*overlapAdd) (const float* frame, float scale, const float* window, float* output, int start, bool check) noexcept;

        // A run of one channel: with d = delay[j], delay[j] takes in[j]; with s = sub[j] and u = up[j]
        // the voices' slots are emptied (set to 0); and out[j] = fma (u, upGain[j], fma (d, dryGain[j],
        // subGain[j] * s)). out may be in.
        void (*takeAndMix) (const float* in, float* delay, float* sub, float* up,
                            const float* dryGain, const float* subGain, const float* upGain, float* out, int n) noexcept;

        // y[j] = fma (y[j] - d[j], e[j], d[j]), from d at e = 0 to y at e = 1; then 0 where that is
        // not finite, and limited to -1..1.
        void (*crossfadeAndLimit) (float* y, const float* d, const float* e, int n) noexcept;

        // The routines the loops are made of, alone over n values (for the tests against the
        // exact table, and the benchmark): x[i] = IEEE remainder of x[i] with respect to twoPi;
        // atan2 (y[i], x[i]); the sine and cosine of x[i]; |re[i] + i im[i]|.
        void (*remainderTwoPi) (float* x, int n) noexcept;
        void (*atan2) (const float* y, const float* x, float* out, int n) noexcept;
        void (*sincos) (const float* x, float* sine, float* cosine, int n) noexcept;
        void (*magnitude) (const float* re, const float* im, float* out, int n) noexcept;

        const char* name;
    };

    // The tables this build has. A processor-specific table is only used where
    // the processor runs it (see kernelsFor).
    extern const Kernels exactKernels;
    extern const Kernels avx2Kernels;     // x86-64 builds: AVX2 and FMA
    extern const Kernels neonKernels;     // AArch64 builds: AdvSIMD, which every such processor has

    // The table for a bin maths on this processor, decided at load time.
    const Kernels& kernelsFor (BinMaths) noexcept;

    // Magnitude and phase to (re, im), given the phase's sine and cosine.
    // NaN or negative magnitude: (NaN, NaN); NaN phase: (phase, phase), or (magnitude, phase)
    // for an infinite magnitude; infinite phase: (magnitude, NaN) for an infinite magnitude,
    // else (NaN, NaN); otherwise a part that comes out NaN is 0.
    void polarFromSineCosine (float magnitude, float phase, float sine, float cosine, float* re, float* im) noexcept;
}

} // namespace glimmerdun
