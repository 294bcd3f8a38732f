#pragma once

// The Live octave engine: a sub octave and an octave up of the whole input, polyphonic, with
// no frame to wait for. Standard library only.
//
// Each channel runs two banks of complex band-pass filters (cascades of one-pole resonators):
//  - a fast bank of wide bands (two poles, about a quarter of the frequency wide), whose
//    envelopes rise within a few milliseconds: it carries note starts;
//  - a fine bank of narrow bands (four poles, 16 Hz wide up to 1.28 kHz and 1.25 % above),
//    which keeps the partials of a chord apart: it carries held notes.
// In each bank every local maximum of the band magnitudes is taken as one partial. Its
// frequency comes from the smoothed phase advance of its band; the band's phase and gain at
// that frequency are divided out, which gives the partial's amplitude and its phase at the
// input, the same in either bank. The octave up of a partial is that phasor with its phase
// doubled; the octave down, with its phase halved, the half kept continuous from sample to
// sample (across neighbouring bands too, and from the leading bank to the other).
// An onset detector on the input level hands a channel to the fast bank at a change and back
// to the fine bank once the fine bands have settled.
#include <cstdint>
#include <vector>

namespace glimmerdun
{

class LiveOctaveDSP
{
public:
    LiveOctaveDSP();                        // the full engine
    explicit LiveOctaveDSP (bool withFineBank);   // false: the fast bank alone, for comparison

    // Before audio, off the audio thread; allocates; ends with reset().
    void prepare (double sampleRate);

    // Back to silence, as after prepare.
    void reset() noexcept;

    // The delay of the dry path: none.
    int latencySamples() const noexcept     { return 0; }

    // After the last non-zero input sample the output is exactly 0 after at most this long.
    double tailSeconds() const noexcept;

    // In place: channels[c][0..numSamples) holds input and receives output, numChannels 1 or 2.
    // out = dry * dryGain[j] + sub * subGain[j] + up * upGain[j].
    void process (float* const* channels, int numChannels, int numSamples,
                  const float* dryGain, const float* subGain, const float* upGain) noexcept;

    //==========================================================================
    // One bank's filters and its state per channel.
    struct BankShape
    {
        int stages = 2;
        int bands = 0;                      // padded to a multiple of 8 with silent bands
        std::vector<float> poleRe, poleIm;  // r e^{i w}, per band
        std::vector<float> inputGain;       // 1 - r: unit gain at the centre, per stage
        std::vector<float> radius;          // r
        std::vector<float> centreRe, centreIm;  // e^{i w}
        std::vector<uint8_t> upAllowed;     // the octave up of this band stays below Nyquist
        std::vector<float> advanceSmoothing;  // one-pole coefficient of the phase advance, per band
        float gainFloor = 0.5f;             // a peak whose band passes its partial with less carries none
    };

    struct Peak
    {
        int band;
        float amplitude;                    // of the partial at the input
        float re, im;                       // its phase at the input, as a unit phasor
        float advRe, advIm;                 // its phase advance per sample, a unit phasor
    };

    struct BankState
    {
        std::vector<float> re, im;          // stages * bands: the filter states
        std::vector<float> lastRe, lastIm;  // the last output, for the phase advance
        std::vector<float> adv1Re, adv1Im, adv2Re, adv2Im;  // the smoothed phase advance
        std::vector<float> power;           // |output|^2
        std::vector<float> halfRe, halfIm;  // the octave down's half phasor of a peak band
        std::vector<uint8_t> wasPeak, isPeak;
        std::vector<Peak> peaks;            // this sample's, in band order
        int numPeaks = 0;
    };

    struct Channel
    {
        BankState fast, fine;
        float levelFast = 0.0f, levelSlow = 0.0f;  // the input's power, short and long
        int64_t age = 0;                    // samples since the last change of level
        int64_t silentRun = 0;              // zero input samples in a row
        bool idle = true;                   // all state is zero
    };

private:
    void processChannel (Channel&, float* samples, int numSamples,
                         const float* dryGain, const float* subGain, const float* upGain) noexcept;

    static void filterBank (const BankShape&, BankState&, float x) noexcept;
    static void findPeaks (const BankShape&, BankState&) noexcept;

    // Sums the octaves of a bank's peaks. With a leader, each peak's half phasor takes the
    // sign of the leader's peak nearest in frequency; without, it follows its own band's (or
    // a neighbour's) half phasor of the sample before.
    static void synthesise (const BankShape&, BankState&, const BankState* leader,
                            float& sub, float& up) noexcept;

    static void clear (BankState&) noexcept;
    static void allocate (const BankShape&, BankState&);

    bool withFine = true;
    double rate = 48000.0;
    BankShape fastShape, fineShape;
    Channel channels[2];
    float levelFastCoef = 0.0f, levelSlowCoef = 0.0f;
    int64_t holdSamples = 0, fadeSamples = 1, tailSamples = 0;
    float inverseFade = 1.0f;
};

} // namespace glimmerdun
