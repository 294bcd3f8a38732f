#include "live_engine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace glimmerdun
{
using namespace live;

namespace
{
constexpr double piD = 3.14159265358979323846;
constexpr float twoPi = 6.28318530717958647692f;

// Input beyond this is clipped: it keeps every square and product finite, and the analyses
// forget such a burst within 100 ms.
constexpr float inputLimit = 8.0f;

// A fast band this weak (power, full scale 1) carries no partial.
constexpr float powerFloor = 1e-14f;

// The least band gain at a partial's frequency that the fast bank divides by.
constexpr float gainFloor = 0.5f;

// The fast bank: bandwidth (3 dB of one pole) 45 Hz + 0.25 f, one bandwidth apart, from 25 Hz.
// Its phase advance is smoothed over 0.7 ms, and half a period of the band at least.
constexpr double fastLowest = 25.0, fastWidth = 45.0, fastWidthPerHz = 0.25;
constexpr double advanceSeconds = 0.0007, advancePeriods = 0.5;

// The fine analysis: an FFT of about 85 ms, 8 per window; partials down to 70 dB below the
// strongest and 100 dB below full scale.
constexpr double fineSeconds = 4096.0 / 48000.0;
constexpr int hopsPerWindow = 8;
constexpr int partialsPerChannel = 64;
constexpr float relativeFloor = 1e-7f;
constexpr float amplitudeFloor = 1e-5f;

// A continued oscillator moves this share of the way to each analysis's frequency, and turns so
// as to make up this share of its phase difference to it over the next hop.
constexpr float frequencySmoothing = 0.25f, phaseGain = 0.25f;

// The octave up of a partial fades out between these fractions of the rate (it would fold).
constexpr double upTop = 0.245, upFade = 0.015;

inline float upScaleAt (double frequencyOverRate) noexcept
{
    return (float) std::clamp ((upTop - frequencyOverRate) / upFade, 0.0, 1.0);
}

} // namespace

//==============================================================================
LiveOctaveDSP::LiveOctaveDSP() : LiveOctaveDSP (kernelsForThisProcessor()) {}

LiveOctaveDSP::LiveOctaveDSP (const Kernels& k) : kernels (k)
{
    prepare (48000.0);
}

void LiveOctaveDSP::prepare (double sampleRate)
{
    rate = sampleRate;

    // The fast bank.
    {
        std::vector<double> centres;
        const double top = std::min (20000.0, 0.45 * rate);
        for (double f = fastLowest; f <= top; f += fastWidth + fastWidthPerHz * f)
            centres.push_back (f);

        const int real = (int) centres.size();
        auto& s = fastShape;
        s.bands = ((real + 2 + 7) / 8) * 8;
        const auto n = (size_t) s.bands;
        s.poleRe.assign (n, 0.0f);
        s.poleIm.assign (n, 0.0f);
        s.inputGain.assign (n, 0.0f);
        s.smoothing.assign (n, 1.0f);
        s.upScale.assign (n, 0.0f);
        for (auto* v : { &s.zeroRe, &s.zeroIm, &s.zeroGainRe, &s.zeroGainIm, &s.inRe, &s.inIm, &s.lastInRe, &s.lastInIm })
            v->assign (n, 0.0f);
        s.centre.assign (n, 0.0f);

        for (int b = 0; b < real; ++b)
        {
            const auto i = (size_t) b + 1;
            const double f = centres[(size_t) b];
            const double w = 2.0 * piD * f / rate;
            const double r = std::exp (-2.0 * piD * std::min (fastWidth + fastWidthPerHz * f, 0.2 * rate) / rate);
            s.poleRe[i] = (float) (r * std::cos (w));
            s.poleIm[i] = (float) (r * std::sin (w));
            s.inputGain[i] = (float) (1.0 - r);
            const std::complex<double> q = std::polar (1.0, -w), c = 1.0 / (1.0 - q * q);
            s.zeroRe[i] = (float) q.real();
            s.zeroIm[i] = (float) q.imag();
            s.zeroGainRe[i] = (float) c.real();
            s.zeroGainIm[i] = (float) c.imag();
            const std::complex<double> in = c * (1.0 - r), lastIn = c * q * (1.0 - r);
            s.inRe[i] = (float) in.real();
            s.inIm[i] = (float) in.imag();
            s.lastInRe[i] = (float) lastIn.real();
            s.lastInIm[i] = (float) lastIn.imag();
            s.centre[i] = (float) w;
            s.upScale[i] = upScaleAt (f / rate);
            // Half a period at least: the advance of a real partial wobbles at twice its
            // frequency with what is left of its negative image.
            const double seconds = std::max (advanceSeconds, advancePeriods / f);
            s.smoothing[i] = (float) (1.0 - std::exp (-1.0 / (seconds * rate)));
        }
    }

    // The fine analysis.
    {
        const double ideal = std::log2 (fineSeconds * rate);
        fftSize = 1 << std::clamp ((int) std::lround (ideal), 8, 14);
        hop = fftSize / hopsPerWindow;
        maxPartials = partialsPerChannel;
        fft.prepare (fftSize);

        const int n = fftSize, half = n / 2;
        windowEven.resize ((size_t) half);
        windowOdd.resize ((size_t) half);
        for (int i = 0; i < n; ++i)
        {
            // Position p of the window (0 the oldest sample) lands at i = p - N/2 mod N.
            const int p = (i + half) % n;
            (i % 2 == 0 ? windowEven : windowOdd)[(size_t) (i / 2)] = (float) (0.5 - 0.5 * std::cos (2.0 * piD * p / n));
        }

        hopTurnRe.resize ((size_t) hopsPerWindow);
        hopTurnIm.resize ((size_t) hopsPerWindow);
        for (int k = 0; k < hopsPerWindow; ++k)
        {
            hopTurnRe[(size_t) k] = (float) std::cos (-2.0 * piD * k / hopsPerWindow);
            hopTurnIm[(size_t) k] = (float) std::sin (-2.0 * piD * k / hopsPerWindow);
        }

        lowestBin = std::max (2, (int) std::ceil (20.0 * n / rate));
        highestBin = std::min (half - 2, (int) std::floor (std::min (20000.0, 0.45 * rate) * n / rate));
        const float peakMagnitude = amplitudeFloor * (float) n * 0.25f;
        amplitudeFloorPower = peakMagnitude * peakMagnitude;

        frameRe.assign ((size_t) half, 0.0f);
        frameIm.assign ((size_t) half, 0.0f);
        power.assign ((size_t) half + 8, 0.0f);
        binMagnitude.assign ((size_t) half + 8, 0.0f);
        candidates.assign ((size_t) half + 8, 0);
        candidatePower.assign ((size_t) half + 8, 0.0f);
        candidateScore.assign ((size_t) half + 8, 0.0f);
        peakBin.assign ((size_t) maxPartials, 0);
        const auto perPartial = (size_t) (maxPartials + 8);
        auto& t = scratch;
        for (auto* v : { &t.below, &t.at, &t.above, &t.re, &t.im, &t.lastRe, &t.lastIm, &t.turnRe, &t.turnIm,
                         &t.offset, &t.amplitude, &t.phaseRe, &t.phaseIm, &t.bin, &t.baseTurn, &t.continues, &t.start,
                         &t.oldPlace, &t.oldRe, &t.oldIm, &t.oldAmplitude, &t.refRe, &t.refIm })
            v->assign (perPartial, 0.0f);
        oscillatorTaken.assign ((size_t) (2 * maxPartials + 8), 0);

        auto& p = peakArrays;
        p.below = t.below.data();
        p.at = t.at.data();
        p.above = t.above.data();
        p.re = t.re.data();
        p.im = t.im.data();
        p.lastRe = t.lastRe.data();
        p.lastIm = t.lastIm.data();
        p.hopTurnRe = t.turnRe.data();
        p.hopTurnIm = t.turnIm.data();
        p.offset = t.offset.data();
        p.amplitude = t.amplitude.data();
        p.phaseRe = t.phaseRe.data();
        p.phaseIm = t.phaseIm.data();
        p.binsPerRadianOfHop = (float) (n / (2.0 * piD * hop));
        p.amplitudePerMagnitude = 4.0f / (float) n;
    }

    for (auto& c : channels)
        allocate (c);

    levelFastCoef = (float) (1.0 - std::exp (-1.0 / (0.005 * rate)));
    levelSlowCoef = (float) (1.0 - std::exp (-1.0 / (0.060 * rate)));
    holdSamples = (int64_t) std::ceil (0.080 * rate);
    fadeSamples = std::max<int64_t> (1, (int64_t) std::ceil (0.040 * rate));
    inverseFade = 1.0f / (float) fadeSamples;
    tailSamples = (int64_t) std::ceil (tailSeconds() * rate);
    reset();
}

double LiveOctaveDSP::tailSeconds() const noexcept
{
    return 0.25;
}

void LiveOctaveDSP::allocate (Channel& c)
{
    const auto n = (size_t) fastShape.bands;
    auto& b = c.fast;
    for (auto* v : { &b.s1Re, &b.s1Im, &b.s2Re, &b.s2Im, &b.a1Re, &b.a1Im, &b.a2Re, &b.a2Im,
                     &b.amplitude, &b.phaseRe, &b.phaseIm, &b.advanceRe, &b.advanceIm, &b.halfRe, &b.halfIm })
        v->assign (n, 0.0f);
    for (auto* v : { &b.power, &b.heldRe, &b.heldIm, &b.carried })
        v->assign (n + 16, 0.0f);
    b.peaks.assign (n, 0);

    auto& a = b.arrays;
    a.bands = fastShape.bands;
    a.poleRe = fastShape.poleRe.data();
    a.poleIm = fastShape.poleIm.data();
    a.gain = fastShape.inputGain.data();
    a.smoothing = fastShape.smoothing.data();
    a.upScale = fastShape.upScale.data();
    a.zeroRe = fastShape.zeroRe.data();
    a.zeroIm = fastShape.zeroIm.data();
    a.zeroGainRe = fastShape.zeroGainRe.data();
    a.zeroGainIm = fastShape.zeroGainIm.data();
    a.inRe = fastShape.inRe.data();
    a.inIm = fastShape.inIm.data();
    a.lastInRe = fastShape.lastInRe.data();
    a.lastInIm = fastShape.lastInIm.data();
    a.s1Re = b.s1Re.data();
    a.s1Im = b.s1Im.data();
    a.s2Re = b.s2Re.data();
    a.s2Im = b.s2Im.data();
    a.a1Re = b.a1Re.data();
    a.a1Im = b.a1Im.data();
    a.a2Re = b.a2Re.data();
    a.a2Im = b.a2Im.data();
    a.power = b.power.data() + 8;
    a.heldRe = b.heldRe.data() + 8;
    a.heldIm = b.heldIm.data() + 8;
    a.carried = b.carried.data() + 8;
    a.amplitude = b.amplitude.data();
    a.phaseRe = b.phaseRe.data();
    a.phaseIm = b.phaseIm.data();
    a.advanceRe = b.advanceRe.data();
    a.advanceIm = b.advanceIm.data();
    a.halfRe = b.halfRe.data();
    a.halfIm = b.halfIm.data();

    auto& f = c.fine;
    f.ringEven.assign ((size_t) fftSize / 2, 0.0f);
    f.ringOdd.assign ((size_t) fftSize / 2, 0.0f);
    for (int i = 0; i < 2; ++i)
    {
        f.spectrumRe[i].assign ((size_t) fftSize / 2 + 8, 0.0f);
        f.spectrumIm[i].assign ((size_t) fftSize / 2 + 8, 0.0f);
        auto& o = f.osc[i];
        const auto capacity = (size_t) (2 * maxPartials + 8);
        for (auto* v : { &o.re, &o.im, &o.turnRe, &o.turnIm, &o.amplitude, &o.step, &o.target, &o.upScale,
                         &o.frequency, &o.bin, &o.offset, &o.advanceRe, &o.advanceIm })
            v->assign (capacity, 0.0f);
        auto& a = o.arrays;
        a.count = 0;
        a.re = o.re.data();
        a.im = o.im.data();
        a.turnRe = o.turnRe.data();
        a.turnIm = o.turnIm.data();
        a.amplitude = o.amplitude.data();
        a.step = o.step.data();
        a.upScale = o.upScale.data();
    }
}

void LiveOctaveDSP::clearFast (FastState& b) const noexcept
{
    for (auto* v : { &b.s1Re, &b.s1Im, &b.s2Re, &b.s2Im, &b.a1Re, &b.a1Im, &b.a2Re, &b.a2Im,
                     &b.amplitude, &b.phaseRe, &b.phaseIm, &b.advanceRe, &b.advanceIm, &b.halfRe, &b.halfIm,
                     &b.power, &b.heldRe, &b.heldIm, &b.carried })
        std::fill (v->begin(), v->end(), 0.0f);
    std::fill (b.peaks.begin(), b.peaks.end(), 0);
    b.numPeaks = 0;
    b.lastInput = 0.0f;
    b.synthesised = false;
}

void LiveOctaveDSP::clearFine (FineState& f) const noexcept
{
    std::fill (f.ringEven.begin(), f.ringEven.end(), 0.0f);
    std::fill (f.ringOdd.begin(), f.ringOdd.end(), 0.0f);
    for (int i = 0; i < 2; ++i)
    {
        std::fill (f.spectrumRe[i].begin(), f.spectrumRe[i].end(), 0.0f);
        std::fill (f.spectrumIm[i].begin(), f.spectrumIm[i].end(), 0.0f);
        auto& o = f.osc[i];
        for (auto* v : { &o.re, &o.im, &o.turnRe, &o.turnIm, &o.amplitude, &o.step, &o.target, &o.upScale,
                         &o.frequency, &o.bin, &o.offset, &o.advanceRe, &o.advanceIm })
            std::fill (v->begin(), v->end(), 0.0f);
        o.count = o.numActive = o.rampLeft = 0;
        o.arrays.count = 0;
    }
    f.currentSpectrum = 0;
    f.currentOsc = 0;
}

void LiveOctaveDSP::reset() noexcept
{
    for (auto& c : channels)
    {
        clearFast (c.fast);
        clearFine (c.fine);
        c.levelFast = c.levelSlow = 0.0f;
        c.age = 0;
        c.silentRun = 0;
        c.hopPhase = 0;
        c.fine.write = 0;
        c.flushPhase = 0;
        c.idle = true;
    }
}

//==============================================================================
void LiveOctaveDSP::process (float* const* io, int numChannels, int numSamples,
                             const float* dryGain, const float* subGain, const float* upGain) noexcept
{
    for (int c = 0; c < std::min (numChannels, 2); ++c)
        processChannel (channels[c], io[c], numSamples, dryGain, subGain, upGain);
}

void LiveOctaveDSP::processChannel (Channel& ch, float* samples, int numSamples,
                                    const float* dryGain, const float* subGain, const float* upGain) noexcept
{
    // In runs of up to 64 samples: the octaves of each sample, then the mix of the run.
    constexpr int run = 64;
    float subs[run], ups[run];

    for (int start = 0; start < numSamples; start += run)
    {
        const int n = std::min (run, numSamples - start);
        for (int j = 0; j < n; ++j)
            octaves (ch, samples[start + j], subs[j], ups[j]);
        kernels.mix (samples + start, subs, ups, dryGain + start, subGain + start, upGain + start, n);
    }
}

void LiveOctaveDSP::octaves (Channel& ch, float in, float& subOut, float& upOut) noexcept
{
    subOut = upOut = 0.0f;

    // A long enough run of zeros: everything has decayed, so clear it to exact zeros. A sound
    // after silence starts from that state, however long the silence was.
    ch.silentRun = in == 0.0f ? ch.silentRun + 1 : 0;
    if (ch.idle || ch.silentRun >= tailSamples)
    {
        if (in == 0.0f)
        {
            if (! ch.idle)
            {
                clearFast (ch.fast);
                clearFine (ch.fine);
                ch.levelFast = ch.levelSlow = 0.0f;
                ch.age = 0;
                ch.hopPhase = 0;
                ch.fine.write = 0;
                ch.flushPhase = 0;
                ch.idle = true;
            }
            return;
        }
        ch.idle = false;
    }

    // Denormal input is taken as silence, so that no analysis works on denormals.
    const float x = std::fabs (in) < 1e-30f ? 0.0f : std::min (inputLimit, std::max (-inputLimit, in));

    // A rise or a fall of the level hands the channel to the fast bank.
    const float p = x * x;
    ch.levelFast += levelFastCoef * (p - ch.levelFast);
    ch.levelSlow += levelSlowCoef * (p - ch.levelSlow);
    if (ch.levelFast > 4.0f * ch.levelSlow + 1e-12f)
        ch.age = 0;
    else if (ch.levelFast * 30.0f < ch.levelSlow)
    {
        // A sudden fall: what the fine analysis still holds is gone from the input. It starts
        // afresh while the fast bank carries, whose phase advances forget the louder past at once.
        clearFine (ch.fine);
        for (auto* v : { &ch.fast.a1Re, &ch.fast.a1Im, &ch.fast.a2Re, &ch.fast.a2Im })
            std::fill (v->begin(), v->end(), 0.0f);
        ch.levelSlow = ch.levelFast;
        ch.age = 0;
    }
    else
        ch.age = std::min<int64_t> (ch.age + 1, holdSamples + fadeSamples);

    float fastShare = 1.0f;
    if (ch.age > holdSamples)
        fastShare = std::max (0.0f, 1.0f - (float) (ch.age - holdSamples) * inverseFade);

    auto& fine = ch.fine;
    ((fine.write & 1) == 0 ? fine.ringEven : fine.ringOdd)[(size_t) (fine.write >> 1)] = x;
    fine.write = (fine.write + 1) & (fftSize - 1);

    kernels.fastFilter (ch.fast.arrays, x, ch.fast.lastInput);
    ch.fast.lastInput = x;
    if (++ch.flushPhase == 32)
    {
        ch.flushPhase = 0;
        kernels.fastFlush (ch.fast.arrays);
    }

    // The fast bank leads while it alone is heard; it follows the oscillators' signs when they
    // lead, and when it starts again after they led alone.
    float fastSub = 0.0f, fastUp = 0.0f;
    if (fastShare > 0.0f)
        fastSynthesise (ch.fast, fastShare < 1.0f || ! ch.fast.synthesised ? &fine.osc[fine.currentOsc] : nullptr, fastSub, fastUp);
    else
        ch.fast.synthesised = false;

    if (++ch.hopPhase == hop)
    {
        ch.hopPhase = 0;
        analyse (ch, fastShare >= 1.0f);
    }

    float fineSub = 0.0f, fineUp = 0.0f;
    runOscillators (fine.osc[fine.currentOsc], fineSub, fineUp);

    const float sub = fineSub + fastShare * (fastSub - fineSub);
    const float up = fineUp + fastShare * (fastUp - fineUp);

    // Nothing non-finite can come out of clipped input, but if it ever did it must not stay.
    if (! std::isfinite (sub) || ! std::isfinite (up))
    {
        clearFast (ch.fast);
        clearFine (ch.fine);
        return;
    }

    subOut = sub;
    upOut = up;
}

//==============================================================================
void LiveOctaveDSP::fastSynthesise (FastState& b, const Oscillators* leader, float& subOut, float& upOut) const noexcept
{
    kernels.fastPartials (b.arrays, powerFloor, gainFloor);

    int count = 0;
    for (int k = 1; k < fastShape.bands - 1; ++k)
        if (b.amplitude[(size_t) k] > 0.0f)
            b.peaks[(size_t) count++] = k;
    b.numPeaks = count;

    // Following the oscillators: the sign of the one nearest in frequency (the largest dot
    // product of the phase advances).
    if (leader != nullptr && leader->numActive > 0)
    {
        int nearest = 0;
        const int m = leader->numActive;
        for (int q = 0; q < count; ++q)
        {
            const auto k = (size_t) b.peaks[(size_t) q];
            const auto dot = [&] (int i) { return leader->advanceRe[(size_t) i] * b.advanceRe[k] + leader->advanceIm[(size_t) i] * b.advanceIm[k]; };
            while (nearest + 1 < m && dot (nearest + 1) >= dot (nearest))
                ++nearest;
            if (b.halfRe[k] * leader->re[(size_t) nearest] + b.halfIm[k] * leader->im[(size_t) nearest] < 0.0f)
            {
                b.halfRe[k] = -b.halfRe[k];
                b.halfIm[k] = -b.halfIm[k];
            }
        }
    }

    kernels.fastSum (b.arrays, &subOut, &upOut);
    b.synthesised = true;
}

void LiveOctaveDSP::runOscillators (Oscillators& o, float& sub, float& up) const noexcept
{
    kernels.oscillators (o.arrays, &sub, &up);

    if (o.rampLeft > 0 && --o.rampLeft == 0)
        for (int i = 0; i < o.arrays.count; ++i)
        {
            o.amplitude[(size_t) i] = o.target[(size_t) i];
            o.step[(size_t) i] = 0.0f;
        }
}

//==============================================================================
void LiveOctaveDSP::analyse (Channel& ch, bool hard) noexcept
{
    auto& f = ch.fine;
    const int n = fftSize, half = n / 2;

    // The last N samples, windowed and packed in pairs; the transform's origin is the window's
    // centre, so a partial's phase is the one it had there. The oldest sample is at place
    // f.write (a multiple of the hop, so even); frame index 2m holds place f.write + N/2 + 2m.
    {
        const int start = (f.write / 2 + half / 2) & (half - 1), first = half - start;
        kernels.windowed (f.ringEven.data() + start, windowEven.data(), frameRe.data(), first);
        kernels.windowed (f.ringOdd.data() + start, windowOdd.data(), frameIm.data(), first);
        kernels.windowed (f.ringEven.data(), windowEven.data() + first, frameRe.data() + first, start);
        kernels.windowed (f.ringOdd.data(), windowOdd.data() + first, frameIm.data() + first, start);
    }

    const int now = 1 - f.currentSpectrum, before = f.currentSpectrum;
    float* __restrict xr = f.spectrumRe[now].data();
    float* __restrict xi = f.spectrumIm[now].data();
    const float* __restrict yr = f.spectrumRe[before].data();
    const float* __restrict yi = f.spectrumIm[before].data();
    kernels.realFFT (fft.arrays(), frameRe.data(), frameIm.data(), xr, xi);
    f.currentSpectrum = now;

    // Peaks of the power: local maxima above the floors, the strongest maxPartials of them.
    float* __restrict pw = power.data();
    float* __restrict magnitude = binMagnitude.data();
    const float strongest = kernels.spectrumPower (xr, xi, pw, magnitude, (half + 8) & ~7, lowestBin, highestBin);
    const float floor = std::max (amplitudeFloorPower, strongest * relativeFloor);

    int numCandidates = kernels.localMaxima (pw, lowestBin, highestBin, floor, candidates.data());

    // Where there are more, the strongest maxPartials, those that continue an oscillator
    // counted 6 dB stronger: partials near the limit would otherwise come and go from one
    // analysis to the next.
    const auto& old = f.osc[f.currentOsc];
    float least = 0.0f;
    float* score = candidateScore.data();
    if (numCandidates > maxPartials)
    {
        for (int i = 0, j = 0; i < numCandidates; ++i)
        {
            const int k = candidates[(size_t) i];
            while (j < old.numActive && old.bin[(size_t) j] + old.offset[(size_t) j] < (float) k - 1.5f)
                ++j;
            const bool continues = j < old.numActive && old.bin[(size_t) j] + old.offset[(size_t) j] <= (float) k + 1.5f;
            score[i] = continues ? 4.0f * pw[k] : pw[k];
            candidatePower[(size_t) i] = score[i];
        }
        auto* first = candidatePower.data();
        std::nth_element (first, first + (numCandidates - maxPartials), first + numCandidates);
        least = first[numCandidates - maxPartials];
    }
    else
        for (int i = 0; i < numCandidates; ++i)
            score[i] = pw[candidates[(size_t) i]];

    // Each peak's frequency from the advance of its bin's phase since the last analysis (from
    // the magnitudes of its neighbours where that bin had nothing), its amplitude with the
    // window's gain at that frequency taken out, and its phase at the window's centre.
    auto& t = scratch;
    int numPeaks = 0;
    for (int i = 0; i < numCandidates && numPeaks < maxPartials; ++i)
    {
        const int k = candidates[(size_t) i];
        if (score[i] < least)
            continue;
        const auto q = (size_t) numPeaks++;
        peakBin[q] = k;
        t.below[q] = magnitude[k - 1];
        t.at[q] = magnitude[k];
        t.above[q] = magnitude[k + 1];
        t.re[q] = xr[k];
        t.im[q] = xi[k];
        t.lastRe[q] = yr[k];
        t.lastIm[q] = yi[k];
        t.turnRe[q] = hopTurnRe[(size_t) (k & (hopsPerWindow - 1))];
        t.turnIm[q] = hopTurnIm[(size_t) (k & (hopsPerWindow - 1))];
    }
    const int padded = (numPeaks + 7) & ~7;
    for (int i = numPeaks; i < padded; ++i)
    {
        const auto q = (size_t) i;
        t.below[q] = t.above[q] = t.re[q] = t.im[q] = t.lastRe[q] = t.lastIm[q] = t.turnIm[q] = 0.0f;
        t.at[q] = t.turnRe[q] = 1.0f;
    }
    kernels.peakEstimates (peakArrays, padded);

    // Each peak continues the oscillator nearest in frequency, if near enough; the others
    // fade out over the next hop, and peaks without one start a new oscillator.
    auto& o = f.osc[1 - f.currentOsc];
    const auto& fast = ch.fast;
    const bool fastHeard = fast.synthesised && fast.numPeaks > 0;
    uint8_t* taken = oscillatorTaken.data();
    int j = 0, fastNearest = 0;
    const int lag = half - 1;

    for (int i = 0; i < numPeaks; ++i)
    {
        const auto q = (size_t) i;
        const int k = peakBin[q];
        const float place = (float) k + t.offset[q];
        const float tolerance = 1.5f + 0.02f * place;
        const auto distance = [&] (int m) { return std::fabs (old.bin[(size_t) m] + old.offset[(size_t) m] - place); };
        int from = -1;
        while (j + 1 < old.numActive && distance (j + 1) < distance (j))
            ++j;
        if (j < old.numActive && distance (j) <= tolerance && taken[j] == 0)
        {
            from = j;
            taken[j] = 1;
            ++j;
        }

        t.bin[q] = (float) k;
        t.baseTurn[q] = twoPi * (float) (((int64_t) k * lag) % n) / (float) n;
        const bool continues = from >= 0 && ! hard;
        t.continues[q] = continues ? 1.0f : 0.0f;
        t.start[q] = hard ? t.amplitude[q] : 0.0f;
        const auto m = (size_t) std::max (from, 0);
        t.oldPlace[q] = from >= 0 ? (old.bin[m] - (float) k) + old.offset[m] : 0.0f;
        t.oldRe[q] = from >= 0 ? old.re[m] : 0.0f;
        t.oldIm[q] = from >= 0 ? old.im[m] : 0.0f;
        t.oldAmplitude[q] = from >= 0 ? old.amplitude[m] : 0.0f;

        // The octave down's sign: one that continues the oscillator while it is heard; else
        // (a new partial, or the oscillators not heard yet) that of the fast bank's partial
        // nearest in frequency while that bank is heard, as the other bank's signs follow it;
        // else one that continues the oscillator, if any.
        float refRe = t.oldRe[q], refIm = t.oldIm[q];
        if (! continues && fastHeard)
        {
            const float w = place * (twoPi / (float) n);
            const auto gap = [&] (int p) { return std::fabs (fastShape.centre[(size_t) fast.peaks[(size_t) p]] - w); };
            while (fastNearest + 1 < fast.numPeaks && gap (fastNearest + 1) <= gap (fastNearest))
                ++fastNearest;
            const auto b = (size_t) fast.peaks[(size_t) fastNearest];
            refRe = fast.halfRe[b];
            refIm = fast.halfIm[b];
        }
        t.refRe[q] = refRe;
        t.refIm[q] = refIm;
        o.bin[q] = (float) k;
    }
    for (int i = numPeaks; i < padded; ++i)
    {
        const auto q = (size_t) i;
        t.bin[q] = t.baseTurn[q] = t.continues[q] = t.start[q] = t.oldPlace[q] = 0.0f;
        t.oldRe[q] = t.oldIm[q] = t.oldAmplitude[q] = t.refRe[q] = t.refIm[q] = 0.0f;
        t.amplitude[q] = 0.0f;
        o.bin[q] = 0.0f;
    }

    live::AnchorArrays a;
    a.bin = t.bin.data();
    a.offset = t.offset.data();
    a.amplitude = t.amplitude.data();
    a.phaseRe = t.phaseRe.data();
    a.phaseIm = t.phaseIm.data();
    a.baseTurn = t.baseTurn.data();
    a.continues = t.continues.data();
    a.start = t.start.data();
    a.oldPlace = t.oldPlace.data();
    a.oldRe = t.oldRe.data();
    a.oldIm = t.oldIm.data();
    a.oldAmplitude = t.oldAmplitude.data();
    a.refRe = t.refRe.data();
    a.refIm = t.refIm.data();
    a.re = o.re.data();
    a.im = o.im.data();
    a.turnRe = o.turnRe.data();
    a.turnIm = o.turnIm.data();
    a.amplitudeNow = o.amplitude.data();
    a.step = o.step.data();
    a.target = o.target.data();
    a.upScale = o.upScale.data();
    a.frequency = o.frequency.data();
    a.advanceRe = o.advanceRe.data();
    a.advanceIm = o.advanceIm.data();
    a.offsetNow = o.offset.data();
    a.binWidth = twoPi / (float) n;
    a.lag = (float) lag;
    a.inverseHop = 1.0f / (float) hop;
    a.smoothing = frequencySmoothing;
    a.phaseGain = phaseGain;
    a.upTop = (float) upTop;
    a.upFade = (float) upFade;
    kernels.anchor (a, padded);
    int count = numPeaks;
    o.numActive = count;

    // Those no peak continued fade out as they were turning.
    const float invHop = 1.0f / (float) hop;
    for (int q = 0; q < old.numActive; ++q)
    {
        if (taken[q] != 0 || hard || old.amplitude[(size_t) q] == 0.0f)
            continue;
        const auto d = (size_t) count++;
        const auto s = (size_t) q;
        o.re[d] = old.re[s];
        o.im[d] = old.im[s];
        o.turnRe[d] = old.turnRe[s];
        o.turnIm[d] = old.turnIm[s];
        o.amplitude[d] = old.amplitude[s];
        o.target[d] = 0.0f;
        o.step[d] = -o.amplitude[d] * invHop;
        o.upScale[d] = old.upScale[s];
        o.frequency[d] = old.frequency[s];
        o.advanceRe[d] = old.advanceRe[s];
        o.advanceIm[d] = old.advanceIm[s];
        o.bin[d] = old.bin[s];
        o.offset[d] = old.offset[s];
    }

    // Silent padding up to a multiple of 8, and the old set cleared for its next turn.
    o.count = count;
    for (int q = count; q < ((count + 7) & ~7); ++q)
    {
        const auto d = (size_t) q;
        o.re[d] = o.im[d] = 0.0f;
        o.turnRe[d] = 1.0f;
        o.turnIm[d] = 0.0f;
        o.amplitude[d] = o.step[d] = o.target[d] = o.upScale[d] = 0.0f;
    }
    o.rampLeft = hop;
    o.arrays.count = (count + 7) & ~7;
    std::fill (taken, taken + old.numActive, (uint8_t) 0);
    f.currentOsc = 1 - f.currentOsc;
}

} // namespace glimmerdun
