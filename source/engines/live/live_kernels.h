#pragma once

// The Live engine's per-sample loops, as a table of functions: the same source
// (live_kernels.inl) built once for any processor and, on x86-64, once more for AVX2; the table
// is picked once, at load time. Both give the same bits: each lane rounds as the scalar
// operation would, no multiply-add is fused, and sums run over eight lanes in a fixed order.
// Only plain types cross this header. Every array holds a multiple of 8 values.
#include <cstdint>

namespace glimmerdun::live
{

// One channel's fast bank: its filters (read only) and its state.
struct FastBankArrays
{
    int bands = 0;
    const float* poleRe = nullptr;      // r e^{i w}
    const float* poleIm = nullptr;
    const float* gain = nullptr;        // 1 - r, per stage
    const float* smoothing = nullptr;   // one-pole coefficient of the phase advance
    const float* upScale = nullptr;     // how much of the octave up a band may carry
    // Before the poles, a zero at the band's negative centre frequency, q = e^{-i w}, and the
    // gain c = 1 / (1 - q^2) that makes the whole band's response 1 at its centre: the image
    // of a partial's negative frequency hardly enters the band, also while it rings up.
    // Stage 1 takes (c x - c q x_last) g: cg and cqg here.
    const float *zeroRe = nullptr, *zeroIm = nullptr, *zeroGainRe = nullptr, *zeroGainIm = nullptr;
    const float *inRe = nullptr, *inIm = nullptr, *lastInRe = nullptr, *lastInIm = nullptr;
    float *s1Re = nullptr, *s1Im = nullptr, *s2Re = nullptr, *s2Im = nullptr;  // the two stages; s2 the output
    float *a1Re = nullptr, *a1Im = nullptr, *a2Re = nullptr, *a2Im = nullptr;  // the advance, smoothed twice
    float* power = nullptr;             // [-1, bands]: silent guards at either end
    // The signed half phasors of the bands that carried a partial, and 1 where one did, of the
    // last sample until fastSum makes them this sample's ([-1, bands]).
    float *heldRe = nullptr, *heldIm = nullptr, *carried = nullptr;
    // This sample's partials: amplitude (0 where a band carries none), unit phasor, unit phase
    // advance, and the half phasor signed after the band's own or a neighbour's of the sample before.
    float *amplitude = nullptr, *phaseRe = nullptr, *phaseIm = nullptr;
    float *advanceRe = nullptr, *advanceIm = nullptr, *halfRe = nullptr, *halfIm = nullptr;
};

// One set of oscillators: count of them (a multiple of 8, the padding silent). Each turns a
// unit phasor at half its partial's frequency: its real part is the octave down, the real part
// of its fourth power the octave up.
struct OscillatorArrays
{
    int count = 0;
    float *re = nullptr, *im = nullptr;                 // the phasor
    const float *turnRe = nullptr, *turnIm = nullptr;   // and its turn per sample
    float* amplitude = nullptr;
    const float* step = nullptr;        // added to the amplitude every sample
    const float* upScale = nullptr;     // the octave up's share of the amplitude
};

// The partials of one analysis, from the spectrum at their bins (gathered by the caller).
struct PeakArrays
{
    const float *below = nullptr, *at = nullptr, *above = nullptr;    // magnitudes of bins k - 1, k, k + 1
    const float *re = nullptr, *im = nullptr;                         // bin k of this analysis
    const float *lastRe = nullptr, *lastIm = nullptr;                 // and of the one before
    const float *hopTurnRe = nullptr, *hopTurnIm = nullptr;           // e^{-i 2 pi k hop / N}
    // Out: the frequency's offset from the bin (in bins), the amplitude, and the unit phasor
    // at the window's centre.
    float *offset = nullptr, *amplitude = nullptr, *phaseRe = nullptr, *phaseIm = nullptr;
    float binsPerRadianOfHop = 0.0f;    // N / (2 pi hop)
    float amplitudePerMagnitude = 0.0f; // 4 / N: a sine of amplitude 1 in the middle of a bin
};

// Oscillators placed on the partials of an analysis: in from the matching, out into a set.
struct AnchorArrays
{
    const float *bin = nullptr, *offset = nullptr, *amplitude = nullptr;  // the partial
    const float *phaseRe = nullptr, *phaseIm = nullptr;                  // at the window's centre
    const float* baseTurn = nullptr;    // 2 pi ((bin * lag) mod N) / N
    const float* continues = nullptr;   // 1: on from the old oscillator, phase-continuously; 0: a jump
    const float* start = nullptr;       // the amplitude a jump starts from
    const float* oldPlace = nullptr;    // the old oscillator's bin and offset, less this bin
    const float *oldRe = nullptr, *oldIm = nullptr;                     // the old oscillator's phasor
    const float* oldAmplitude = nullptr;
    const float *refRe = nullptr, *refIm = nullptr;     // the half phasor's sign follows this (0: none)

    float *re = nullptr, *im = nullptr, *turnRe = nullptr, *turnIm = nullptr;
    float *amplitudeNow = nullptr, *step = nullptr, *target = nullptr, *upScale = nullptr;
    float *frequency = nullptr, *advanceRe = nullptr, *advanceIm = nullptr, *offsetNow = nullptr;

    float binWidth = 0.0f;              // 2 pi / N
    float lag = 0.0f;                   // samples from the window's centre to now
    float inverseHop = 0.0f;
    float smoothing = 0.0f;             // share of the way a continued frequency moves
    float phaseGain = 0.0f;             // share of the phase difference made up over a hop
    float upTop = 0.0f, upFade = 0.0f;  // the octave up fades out from upTop - upFade to upTop (of the rate)
};

// The tables and scratch of a real FFT of N = 2 half points (see live_fft.h).
struct FFTArrays
{
    int half = 0;                       // complex points, a power of two >= 64
    int passes = 0;                     // radix-4 passes, from span half down
    const float *twiddleRe = nullptr, *twiddleIm = nullptr;    // per pass of span 4q: W^j, W^2j, W^3j for j < q
    bool radix2 = false;                // then a radix-2 pass of span 16
    const float *twiddle16Re = nullptr, *twiddle16Im = nullptr;    // W_16^j, j < 8
    const int32_t* reversed = nullptr;  // bit reversal of m < half
    float *zRe = nullptr, *zIm = nullptr;                      // scratch: Z[k], k from -8 to half + 7
    const float *unpackRe = nullptr, *unpackIm = nullptr;      // e^{-2 pi i k / N}, k <= half, padded
};

struct Kernels
{
    // One sample x (after last) through the filters: zero, stages, phase advance, power.
    void (*fastFilter) (const FastBankArrays&, float x, float last) noexcept;

    // Sets the states below 1e-15 in magnitude to zero, so that no decay reaches denormals
    // when called every 32 samples or more often.
    void (*fastFlush) (const FastBankArrays&) noexcept;

    // The partial of every band (a band that is no local maximum of power, or whose partial
    // cannot be solved for, carries none).
    void (*fastPartials) (const FastBankArrays&, float powerFloor, float gainFloor) noexcept;

    // Makes halfRe / halfIm the held ones of this sample and sums the octaves of the partials.
    void (*fastSum) (const FastBankArrays&, float* sub, float* up) noexcept;

    // The oscillators' octaves of this sample, then each turned and its amplitude stepped.
    void (*oscillators) (const OscillatorArrays&, float* sub, float* up) noexcept;

    // io[j] = fma (up[j], upGain[j], fma (io[j], dryGain[j], subGain[j] * sub[j])) for j < n.
    void (*mix) (float* io, const float* sub, const float* up, const float* dryGain, const float* subGain, const float* upGain, int n) noexcept;

    // out[i] = x[i] * w[i] for i < n, a multiple of 8.
    void (*windowed) (const float* x, const float* w, float* out, int n) noexcept;

    // X[0] to X[N / 2] of x from the complex values re[m] + i im[m] = x[2m] + i x[2m + 1], m < N / 2
    // (scratch afterwards); out arrays padded to a multiple of 8.
    void (*realFFT) (const FFTArrays&, float* re, float* im, float* outRe, float* outIm) noexcept;

    // power[k] = |X[k]|^2 and magnitude[k] = |X[k]| for k < n; returns the largest power of
    // bins from to to (inclusive).
    float (*spectrumPower) (const float* re, const float* im, float* power, float* magnitude, int n, int from, int to) noexcept;

    // The bins k from to to (inclusive) whose power is above floor and a local maximum, in
    // order; returns how many. out has room for to - from + 9.
    int (*localMaxima) (const float* power, int from, int to, float floor, int* out) noexcept;

    // The estimates of count partials (rounded up to 8 by the caller, with harmless padding).
    void (*peakEstimates) (const PeakArrays&, int count) noexcept;

    // The oscillators of count partials (as above).
    void (*anchor) (const AnchorArrays&, int count) noexcept;

    const char* name;
};

extern const Kernels portableKernels;
extern const Kernels avx2Kernels;       // x86-64 builds only: AVX2 and FMA

// The fastest table this processor runs, decided at load time.
const Kernels& kernelsForThisProcessor() noexcept;

} // namespace glimmerdun::live
