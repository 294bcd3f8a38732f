#pragma once

// The Live octave engine: a sub octave and an octave up of the whole input, polyphonic, with
// no latency. Standard library only; its per-sample loops are kernels (live_kernels.h).
//
// Each channel has two analyses of its input:
//  - a fast bank of wide complex band-pass filters (a zero at the band's negative centre
//    frequency, then two poles, about a quarter of the frequency wide), run every sample: each
//    local maximum of the band powers is taken as one partial, whose amplitude and phase at the
//    input are solved out from the band's output and its smoothed phase advance. It carries
//    note starts, within a few milliseconds.
//  - a fine analysis, a Hann-windowed FFT of about 85 ms every eighth of it, whose spectral
//    peaks (frequency from the phase advance between frames) steer one oscillator per partial,
//    run every sample and re-anchored at each analysis without a jump in phase. It carries held
//    notes: chords come out clean.
// The octave down of a partial is its phasor with the phase halved, the sign of the half carried
// on from sample to sample and between the two analyses; the octave up, with the phase doubled.
// An onset detector on the input level hands a channel to the fast bank at a rise or a sudden
// fall, and back to the oscillators once the fine analysis has seen the new sound.
#include "live_fft.h"
#include "live_kernels.h"

#include <cstdint>
#include <vector>

namespace glimmerdun
{

class LiveOctaveDSP
{
public:
    LiveOctaveDSP();
    explicit LiveOctaveDSP (const live::Kernels&);   // with these loops (the fastest this processor runs by default)
    LiveOctaveDSP (const LiveOctaveDSP&) = delete;   // the kernels' views point into its own arrays
    LiveOctaveDSP& operator= (const LiveOctaveDSP&) = delete;

    // Before audio, off the audio thread; allocates; ends with reset().
    void prepare (double sampleRate);

    // Back to silence, as after prepare.
    void reset() noexcept;

    // The delay of the dry path: none.
    int latencySamples() const noexcept     { return 0; }

    // After the last non-zero input sample the output is exactly 0 after at most this long.
    double tailSeconds() const noexcept;

    // In place: channels[c][0..numSamples) holds input and receives output, numChannels 1 or 2.
    // out = fma (up, upGain[j], fma (in, dryGain[j], subGain[j] * sub)).
    void process (float* const* channels, int numChannels, int numSamples,
                  const float* dryGain, const float* subGain, const float* upGain) noexcept;

    //==========================================================================
    // The fast bank's filters (bands padded with silent ones to a multiple of 8; band 0 and
    // the padding are silent, so every real band has neighbours for the peak test).
    struct FastShape
    {
        int bands = 0;
        std::vector<float> poleRe, poleIm;  // r e^{i w}
        std::vector<float> inputGain;       // 1 - r: unit gain at the centre, per stage
        std::vector<float> smoothing;       // one-pole coefficient of the phase advance
        std::vector<float> upScale;         // 1 where the octave up stays below Nyquist
        std::vector<float> centre;          // w, rad per sample
        std::vector<float> zeroRe, zeroIm, zeroGainRe, zeroGainIm, inRe, inIm, lastInRe, lastInIm;  // see live::FastBankArrays
    };

    struct FastState
    {
        std::vector<float> s1Re, s1Im, s2Re, s2Im;          // the two stages; s2 the output
        std::vector<float> a1Re, a1Im, a2Re, a2Im;          // the phase advance, smoothed twice
        std::vector<float> power, heldRe, heldIm, carried;  // bands + 16: [k + 8] is band k's
        std::vector<float> amplitude, phaseRe, phaseIm;     // this sample's partials, per band (0: none)
        std::vector<float> advanceRe, advanceIm;            // the unit phase advance, per band
        std::vector<float> halfRe, halfIm;                  // this sample's half phasors
        std::vector<int> peaks;                             // bands that carry a partial now
        int numPeaks = 0;
        float lastInput = 0.0f;
        bool synthesised = false;                           // the last sample ran the synthesis
        live::FastBankArrays arrays;                        // all of the above, for the kernels
    };

    // The oscillators of one channel, one per partial of the fine analysis, each turning a
    // phasor at half its partial's frequency (see live::OscillatorArrays). The first numActive
    // are the partials of the last analysis in order of frequency; after them those of the
    // analysis before, fading out.
    struct Oscillators
    {
        std::vector<float> re, im, turnRe, turnIm;              // phasor and its turn per sample
        std::vector<float> amplitude, step, target, upScale;
        std::vector<float> frequency;                           // of the partial, rad per sample
        std::vector<float> bin, offset;                         // the same: bin + offset bins
        std::vector<float> advanceRe, advanceIm;                // e^{i frequency}
        int count = 0, numActive = 0;
        int rampLeft = 0;                                       // samples until the amplitudes reach target
        live::OscillatorArrays arrays;                          // for the kernels
    };

    struct FineState
    {
        std::vector<float> ringEven, ringOdd;       // the last N input samples, those at even and odd places
        int write = 0;                              // the place of the next: hopPhase mod the hop
        std::vector<float> spectrumRe[2], spectrumIm[2];    // this and the last analysis
        int currentSpectrum = 0;
        Oscillators osc[2];                         // double-buffered at each analysis
        int currentOsc = 0;
    };

    struct Channel
    {
        FastState fast;
        FineState fine;
        float levelFast = 0.0f, levelSlow = 0.0f;   // the input's power, short and long
        int64_t age = 0;                            // samples since the last change of level
        int64_t silentRun = 0;                      // zero input samples in a row
        int hopPhase = 0;                           // samples since the last analysis
        int flushPhase = 0;                         // samples since the fast bank's states were flushed
        bool idle = true;                           // all state is zero
    };

private:
    void processChannel (Channel&, float* samples, int numSamples,
                         const float* dryGain, const float* subGain, const float* upGain) noexcept;
    // One input sample's octaves.
    void octaves (Channel&, float in, float& sub, float& up) noexcept;

    // Sums the octaves of the fast bank's partials. With leader, each half phasor takes the
    // sign of the oscillator nearest in frequency; without, it continues its band's own.
    void fastSynthesise (FastState&, const Oscillators* leader, float& sub, float& up) const noexcept;

    // The fine analysis of the last N samples; hard: the oscillators jump to it (while the
    // fast bank alone is heard), their sub signs from the fast bank's partials where it has any.
    void analyse (Channel&, bool hard) noexcept;
    void runOscillators (Oscillators&, float& sub, float& up) const noexcept;

    void clearFast (FastState&) const noexcept;
    void clearFine (FineState&) const noexcept;
    void allocate (Channel&);

    const live::Kernels& kernels;
    double rate = 48000.0;
    FastShape fastShape;
    Channel channels[2];

    // The fine analysis.
    live::RealFFT fft;
    int fftSize = 0, hop = 0, maxPartials = 0, lowestBin = 1, highestBin = 1;
    // Hann, rotated so that the transform's origin is its centre, at even and odd places.
    std::vector<float> windowEven, windowOdd;
    std::vector<float> frameRe, frameIm;                        // scratch
    std::vector<float> hopTurnRe, hopTurnIm;                    // e^{-i 2 pi k hop / N}, per bin mod N / hop
    std::vector<float> power, binMagnitude;                     // scratch, per bin
    std::vector<int> candidates;                                // scratch
    std::vector<float> candidatePower, candidateScore;          // scratch
    std::vector<int> peakBin;                                   // scratch, per partial
    // Scratch per partial for the kernels: gathered from the spectrum, their estimates, and
    // what the matching gives the oscillators.
    struct Scratch
    {
        std::vector<float> below, at, above, re, im, lastRe, lastIm, turnRe, turnIm;
        std::vector<float> offset, amplitude, phaseRe, phaseIm;
        std::vector<float> bin, baseTurn, continues, start, oldPlace, oldRe, oldIm, oldAmplitude, refRe, refIm;
    } scratch;
    live::PeakArrays peakArrays;
    std::vector<uint8_t> oscillatorTaken;                       // scratch, per oscillator of the last analysis
    float amplitudeFloorPower = 0.0f;   // least bin power of a partial

    float levelFastCoef = 0.0f, levelSlowCoef = 0.0f;
    int64_t holdSamples = 0, fadeSamples = 1, tailSamples = 0;
    float inverseFade = 1.0f;
};

} // namespace glimmerdun
