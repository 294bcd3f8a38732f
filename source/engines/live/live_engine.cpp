#include "live_engine.h"

#include "live_maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace glimmerdun
{
using namespace live;

namespace
{
constexpr double piD = 3.14159265358979323846;

// Input beyond this is clipped: it keeps every square and product finite, and the analyses
// forget such a burst within 100 ms.
constexpr float inputLimit = 8.0f;

// A fast band this weak (power, full scale 1) carries no partial.
constexpr float powerFloor = 1e-14f;

// States below this are flushed to zero, so a decay never runs on denormals.
constexpr float stateFloor = 1e-20f;

// The least band gain at a partial's frequency that the fast bank divides by.
constexpr float gainFloor = 0.5f;

// The fast bank: bandwidth (3 dB of one pole) 45 Hz + 0.25 f, one bandwidth apart, from 25 Hz.
// Its phase advance is smoothed over 0.7 ms, and half a period of the band at least.
constexpr double fastLowest = 25.0, fastWidth = 45.0, fastWidthPerHz = 0.25;
constexpr double advanceSeconds = 0.0007, advancePeriods = 0.5;

// The fine analysis: an FFT of about 85 ms, 16 per window; partials down to 70 dB below the
// strongest and 100 dB below full scale.
constexpr double fineSeconds = 4096.0 / 48000.0;
constexpr int hopsPerWindow = 16;
constexpr int partialsPerChannel = 96;
constexpr float relativeFloor = 1e-7f;
constexpr float amplitudeFloor = 1e-5f;

// A continued oscillator moves this share of the way to each analysis's frequency, and turns so
// as to make up this share of its phase difference to it over the next hop.
constexpr float frequencySmoothing = 0.25f, phaseGain = 0.25f;

// How far the Hann window's side lobes can raise a maximum d bins from a peak bin, relative to
// it (the partial up to half a bin off that bin), for d = 0 to sideLobeReach.
constexpr int sideLobeReach = 8;
constexpr float sideLobe[sideLobeReach + 1] = { 0.0f, 0.0f, 0.2f, 0.0285f, 0.0095f, 0.0042f, 0.0022f, 0.0013f, 0.00082f };

// The octave up of a partial fades out between these fractions of the rate (it would fold).
constexpr double upTop = 0.245, upFade = 0.015;

inline float flush (float x) noexcept
{
    return std::fabs (x) < stateFloor ? 0.0f : x;
}

inline float upScaleAt (double frequencyOverRate) noexcept
{
    return (float) std::clamp ((upTop - frequencyOverRate) / upFade, 0.0, 1.0);
}

// Sums of eight lanes, added in a fixed order, so a vectorised loop gives the same bits at
// any vector width.
struct Lanes
{
    float v[8] = {};
    float total() const noexcept { return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])); }
};
} // namespace

//==============================================================================
LiveOctaveDSP::LiveOctaveDSP()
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

        for (int b = 0; b < real; ++b)
        {
            const auto i = (size_t) b + 1;
            const double f = centres[(size_t) b];
            const double w = 2.0 * piD * f / rate;
            const double r = std::exp (-2.0 * piD * std::min (fastWidth + fastWidthPerHz * f, 0.2 * rate) / rate);
            s.poleRe[i] = (float) (r * std::cos (w));
            s.poleIm[i] = (float) (r * std::sin (w));
            s.inputGain[i] = (float) (1.0 - r);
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
        window.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            // Position p of the window (0 the oldest sample) lands at i = p - N/2 mod N.
            const int p = (i + half) % n;
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * piD * p / n));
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
        linear.assign ((size_t) n, 0.0f);
        power.assign ((size_t) half + 1, 0.0f);
        binMagnitude.assign ((size_t) half + 1, 0.0f);
        candidates.assign ((size_t) half, 0);
        candidatePower.assign ((size_t) half, 0.0f);
        for (auto* v : { &peakFrequency, &peakAmplitude, &peakRe, &peakIm })
            v->assign ((size_t) maxPartials, 0.0f);
        peakBin.assign ((size_t) maxPartials, 0);
        oscillatorTaken.assign ((size_t) (2 * maxPartials + 8), 0);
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
    for (auto* v : { &b.s1Re, &b.s1Im, &b.s2Re, &b.s2Im, &b.lastRe, &b.lastIm, &b.a1Re, &b.a1Im, &b.a2Re, &b.a2Im,
                     &b.amplitude, &b.phaseRe, &b.phaseIm, &b.advanceRe, &b.advanceIm, &b.halfRe, &b.halfIm })
        v->assign (n, 0.0f);
    for (auto* v : { &b.power, &b.heldRe[0], &b.heldRe[1], &b.heldIm[0], &b.heldIm[1], &b.wasPeak[0], &b.wasPeak[1] })
        v->assign (n + 2, 0.0f);
    b.peaks.assign (n, 0);

    auto& f = c.fine;
    f.ring.assign ((size_t) fftSize, 0.0f);
    for (int i = 0; i < 2; ++i)
    {
        f.spectrumRe[i].assign ((size_t) fftSize / 2 + 1, 0.0f);
        f.spectrumIm[i].assign ((size_t) fftSize / 2 + 1, 0.0f);
        auto& o = f.osc[i];
        const auto capacity = (size_t) (2 * maxPartials + 8);
        for (auto* v : { &o.upRe, &o.upIm, &o.upTurnRe, &o.upTurnIm, &o.subRe, &o.subIm, &o.subTurnRe, &o.subTurnIm,
                         &o.amplitude, &o.step, &o.target, &o.upScale, &o.frequency, &o.advanceRe, &o.advanceIm })
            v->assign (capacity, 0.0f);
    }
}

void LiveOctaveDSP::clearFast (FastState& b) const noexcept
{
    for (auto* v : { &b.s1Re, &b.s1Im, &b.s2Re, &b.s2Im, &b.lastRe, &b.lastIm, &b.a1Re, &b.a1Im, &b.a2Re, &b.a2Im,
                     &b.amplitude, &b.phaseRe, &b.phaseIm, &b.advanceRe, &b.advanceIm, &b.halfRe, &b.halfIm,
                     &b.power, &b.heldRe[0], &b.heldRe[1], &b.heldIm[0], &b.heldIm[1], &b.wasPeak[0], &b.wasPeak[1] })
        std::fill (v->begin(), v->end(), 0.0f);
    std::fill (b.peaks.begin(), b.peaks.end(), 0);
    b.numPeaks = 0;
    b.current = 0;
    b.synthesised = false;
}

void LiveOctaveDSP::clearFine (FineState& f) const noexcept
{
    std::fill (f.ring.begin(), f.ring.end(), 0.0f);
    f.write = 0;
    for (int i = 0; i < 2; ++i)
    {
        std::fill (f.spectrumRe[i].begin(), f.spectrumRe[i].end(), 0.0f);
        std::fill (f.spectrumIm[i].begin(), f.spectrumIm[i].end(), 0.0f);
        auto& o = f.osc[i];
        for (auto* v : { &o.upRe, &o.upIm, &o.upTurnRe, &o.upTurnIm, &o.subRe, &o.subIm, &o.subTurnRe, &o.subTurnIm,
                         &o.amplitude, &o.step, &o.target, &o.upScale, &o.frequency, &o.advanceRe, &o.advanceIm })
            std::fill (v->begin(), v->end(), 0.0f);
        o.count = o.numActive = o.rampLeft = 0;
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
    for (int j = 0; j < numSamples; ++j)
    {
        const float in = samples[j];

        // A long enough run of zeros: everything has decayed, so clear it to exact zeros. A
        // sound after silence starts from that state, however long the silence was.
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
                    ch.idle = true;
                }
                samples[j] = 0.0f;
                continue;
            }
            ch.idle = false;
        }

        const float x = std::min (inputLimit, std::max (-inputLimit, in));

        // A rise or a fall of the level hands the channel to the fast bank.
        const float p = x * x;
        ch.levelFast += levelFastCoef * (p - ch.levelFast);
        ch.levelSlow += levelSlowCoef * (p - ch.levelSlow);
        if (ch.levelFast > 4.0f * ch.levelSlow + 1e-12f)
            ch.age = 0;
        else if (ch.levelFast * 30.0f < ch.levelSlow)
        {
            // A sudden fall: what the fine analysis still holds is gone from the input. It
            // starts afresh while the fast bank carries, whose phase advances forget the
            // louder past at once.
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
        fine.ring[(size_t) fine.write] = x;
        fine.write = (fine.write + 1) & (fftSize - 1);

        fastFilter (ch.fast, x);

        // The fast bank leads while it alone is heard; it follows the oscillators' signs when
        // they lead, and when it starts again after they led alone.
        float fastSub = 0.0f, fastUp = 0.0f;
        const auto& osc = fine.osc[fine.currentOsc];
        if (fastShare > 0.0f)
            fastSynthesise (ch.fast, fastShare < 1.0f || ! ch.fast.synthesised ? &osc : nullptr, fastSub, fastUp);
        else
            ch.fast.synthesised = false;

        if (++ch.hopPhase == hop)
        {
            ch.hopPhase = 0;
            analyse (ch, fastShare >= 1.0f);
        }

        float fineSub = 0.0f, fineUp = 0.0f;
        runOscillators (fine.osc[fine.currentOsc], fineSub, fineUp);

        float sub = fineSub + fastShare * (fastSub - fineSub);
        float up = fineUp + fastShare * (fastUp - fineUp);

        // Nothing non-finite can come out of clipped input, but if it ever did it must not stay.
        if (! std::isfinite (sub) || ! std::isfinite (up))
        {
            clearFast (ch.fast);
            clearFine (ch.fine);
            sub = up = 0.0f;
        }

        samples[j] = std::fma (up, upGain[j], std::fma (in, dryGain[j], subGain[j] * sub));
    }
}

//==============================================================================
void LiveOctaveDSP::fastFilter (FastState& b, float x) const noexcept
{
    const int n = fastShape.bands;
    const float* __restrict pr = fastShape.poleRe.data();
    const float* __restrict pi_ = fastShape.poleIm.data();
    const float* __restrict g = fastShape.inputGain.data();
    const float* __restrict c = fastShape.smoothing.data();
    float* __restrict s1r = b.s1Re.data();
    float* __restrict s1i = b.s1Im.data();
    float* __restrict s2r = b.s2Re.data();
    float* __restrict s2i = b.s2Im.data();
    float* __restrict lr = b.lastRe.data();
    float* __restrict li = b.lastIm.data();
    float* __restrict a1r = b.a1Re.data();
    float* __restrict a1i = b.a1Im.data();
    float* __restrict a2r = b.a2Re.data();
    float* __restrict a2i = b.a2Im.data();
    float* __restrict pw = b.power.data() + 1;

    for (int k = 0; k < n; ++k)
    {
        const float r1 = flush (pr[k] * s1r[k] - pi_[k] * s1i[k] + g[k] * x);
        const float i1 = flush (pr[k] * s1i[k] + pi_[k] * s1r[k]);
        const float zr = flush (pr[k] * s2r[k] - pi_[k] * s2i[k] + g[k] * r1);
        const float zi = flush (pr[k] * s2i[k] + pi_[k] * s2r[k] + g[k] * i1);
        s1r[k] = r1;
        s1i[k] = i1;
        s2r[k] = zr;
        s2i[k] = zi;

        // The phase advance z conj (z last), smoothed twice.
        const float ar = zr * lr[k] + zi * li[k];
        const float ai = zi * lr[k] - zr * li[k];
        const float b1r = flush (a1r[k] + c[k] * (ar - a1r[k]));
        const float b1i = flush (a1i[k] + c[k] * (ai - a1i[k]));
        a1r[k] = b1r;
        a1i[k] = b1i;
        a2r[k] = flush (a2r[k] + c[k] * (b1r - a2r[k]));
        a2i[k] = flush (a2i[k] + c[k] * (b1i - a2i[k]));
        lr[k] = zr;
        li[k] = zi;
        pw[k] = zr * zr + zi * zi;
    }
}

void LiveOctaveDSP::fastSynthesise (FastState& b, const Oscillators* leader, float& subOut, float& upOut) const noexcept
{
    const int n = fastShape.bands;
    const float* __restrict pr = fastShape.poleRe.data();
    const float* __restrict pi_ = fastShape.poleIm.data();
    const float* __restrict g = fastShape.inputGain.data();
    const float* __restrict zr = b.s2Re.data();
    const float* __restrict zi = b.s2Im.data();
    const float* __restrict a2r = b.a2Re.data();
    const float* __restrict a2i = b.a2Im.data();
    const float* __restrict pw = b.power.data() + 1;
    const int last = b.current, next = 1 - b.current;
    const float* __restrict oldRe = b.heldRe[last].data() + 1;
    const float* __restrict oldIm = b.heldIm[last].data() + 1;
    const float* __restrict was = b.wasPeak[last].data() + 1;
    float* __restrict amp = b.amplitude.data();
    float* __restrict phr = b.phaseRe.data();
    float* __restrict phi = b.phaseIm.data();
    float* __restrict er = b.advanceRe.data();
    float* __restrict ei = b.advanceIm.data();
    float* __restrict hr = b.halfRe.data();
    float* __restrict hi = b.halfIm.data();

    // Every band at once: the partial it would carry, and its half phasor signed after its own
    // (or a neighbour's) of the sample before.
    for (int k = 0; k < n; ++k)
    {
        const bool peak = pw[k] > powerFloor && pw[k] > pw[k - 1] && pw[k] >= pw[k + 1];

        // The phase advance, as a unit phasor.
        const float an2 = a2r[k] * a2r[k] + a2i[k] * a2i[k];
        const float inv = an2 > 0.0f ? 1.0f / std::sqrt (an2) : 0.0f;
        const float cr = a2r[k] * inv, ci = a2i[k] * inv;

        // The band's response at +-w, H(+-w) = ((1 - r) / D+-)^2 with D+- = 1 - p e^{-+iw}. A
        // real partial c e^{iwt} + conj (c e^{iwt}) comes out as z = H(w) u + H(-w) conj (u),
        // u = c e^{iwt}: solved for u, that is the partial at the input, with the band's phase
        // and the image of its negative frequency taken out.
        const float dpr = 1.0f - (pr[k] * cr + pi_[k] * ci), dpi = -(pi_[k] * cr - pr[k] * ci);
        const float dmr = 1.0f - (pr[k] * cr - pi_[k] * ci), dmi = -(pi_[k] * cr + pr[k] * ci);
        const float sp = g[k] / (dpr * dpr + dpi * dpi), sm = g[k] / (dmr * dmr + dmi * dmi);
        const float qpr = dpr * sp, qpi = -dpi * sp, qmr = dmr * sm, qmi = -dmi * sm;
        const float hpr = qpr * qpr - qpi * qpi, hpi = 2.0f * qpr * qpi;
        const float hmr = qmr * qmr - qmi * qmi, hmi = 2.0f * qmr * qmi;
        const float gain2 = hpr * hpr + hpi * hpi;
        const float det = gain2 - (hmr * hmr + hmi * hmi);

        const float ur = (hpr * zr[k] + hpi * zi[k]) - (hmr * zr[k] + hmi * zi[k]);
        const float ui = (hpr * zi[k] - hpi * zr[k]) - (hmi * zr[k] - hmr * zi[k]);
        const float mag2 = ur * ur + ui * ui;

        // A band whose strongest partial lies nearer another band's centre does not carry it:
        // far from their centres the skirts of wide bands are flat, so their powers have
        // maxima of their own.
        // Nor can it tell a partial from its image near 0 Hz.
        const bool carries = peak && an2 > 0.0f && gain2 >= gainFloor * gainFloor && det > 0.25f * gain2 && mag2 > 0.0f;
        const float im = carries ? 1.0f / std::sqrt (mag2) : 0.0f;
        const float ppr = ur * im, ppi = ui * im;
        // A real sine's analytic half has half its amplitude.
        amp[k] = carries ? 2.0f * (mag2 * im) / det : 0.0f;
        phr[k] = ppr;
        phi[k] = ppi;
        er[k] = cr;
        ei[k] = ci;

        float h0, h1, s0, s1;
        halfAngle (ppr, ppi, h0, h1);
        halfAngle (cr, ci, s0, s1);
        const bool own = was[k] > 0.0f, left = was[k - 1] > 0.0f, right = was[k + 1] > 0.0f;
        const float lr = own ? oldRe[k] : left ? oldRe[k - 1] : oldRe[k + 1];
        const float li = own ? oldIm[k] : left ? oldIm[k - 1] : oldIm[k + 1];
        const float refRe = lr * s0 - li * s1, refIm = lr * s1 + li * s0;
        const bool flip = (own || left || right) && h0 * refRe + h1 * refIm < 0.0f;
        hr[k] = flip ? -h0 : h0;
        hi[k] = flip ? -h1 : h1;
    }

    int count = 0;
    for (int k = 1; k < n - 1; ++k)
        if (amp[k] > 0.0f)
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
            const int k = b.peaks[(size_t) q];
            const auto dot = [&] (int i) { return leader->advanceRe[(size_t) i] * er[k] + leader->advanceIm[(size_t) i] * ei[k]; };
            while (nearest + 1 < m && dot (nearest + 1) >= dot (nearest))
                ++nearest;
            const float refRe = leader->subRe[(size_t) nearest], refIm = leader->subIm[(size_t) nearest];
            if (hr[k] * refRe + hi[k] * refIm < 0.0f)
            {
                hr[k] = -hr[k];
                hi[k] = -hi[k];
            }
        }
    }

    float* __restrict newRe = b.heldRe[next].data() + 1;
    float* __restrict newIm = b.heldIm[next].data() + 1;
    float* __restrict newWas = b.wasPeak[next].data() + 1;
    const float* __restrict upScale = fastShape.upScale.data();
    Lanes sub, up;
    for (int k0 = 0; k0 < n; k0 += 8)
        for (int l = 0; l < 8; ++l)
        {
            const int k = k0 + l;
            const bool on = amp[k] > 0.0f;
            newRe[k] = on ? hr[k] : 0.0f;
            newIm[k] = on ? hi[k] : 0.0f;
            newWas[k] = on ? 1.0f : 0.0f;
            sub.v[l] += amp[k] * hr[k];
            up.v[l] += upScale[k] * amp[k] * (phr[k] * phr[k] - phi[k] * phi[k]);
        }

    b.current = next;
    b.synthesised = true;
    subOut = sub.total();
    upOut = up.total();
}

//==============================================================================
void LiveOctaveDSP::runOscillators (Oscillators& o, float& subOut, float& upOut) noexcept
{
    const int n = (o.count + 7) & ~7;
    float* __restrict ur = o.upRe.data();
    float* __restrict ui = o.upIm.data();
    const float* __restrict utr = o.upTurnRe.data();
    const float* __restrict uti = o.upTurnIm.data();
    float* __restrict sr = o.subRe.data();
    float* __restrict si = o.subIm.data();
    const float* __restrict str = o.subTurnRe.data();
    const float* __restrict sti = o.subTurnIm.data();
    float* __restrict a = o.amplitude.data();
    const float* __restrict step = o.step.data();
    const float* __restrict scale = o.upScale.data();

    Lanes sub, up;
    for (int i0 = 0; i0 < n; i0 += 8)
        for (int l = 0; l < 8; ++l)
        {
            const int i = i0 + l;
            sub.v[l] += a[i] * sr[i];
            up.v[l] += (a[i] * scale[i]) * ur[i];
            const float nur = ur[i] * utr[i] - ui[i] * uti[i];
            const float nui = ur[i] * uti[i] + ui[i] * utr[i];
            const float nsr = sr[i] * str[i] - si[i] * sti[i];
            const float nsi = sr[i] * sti[i] + si[i] * str[i];
            ur[i] = nur;
            ui[i] = nui;
            sr[i] = nsr;
            si[i] = nsi;
            a[i] += step[i];
        }

    if (o.rampLeft > 0 && --o.rampLeft == 0)
        for (int i = 0; i < n; ++i)
        {
            a[i] = o.target[(size_t) i];
            o.step[(size_t) i] = 0.0f;
        }

    subOut = sub.total();
    upOut = up.total();
}

//==============================================================================
void LiveOctaveDSP::analyse (Channel& ch, bool hard) noexcept
{
    auto& f = ch.fine;
    const int n = fftSize, half = n / 2;

    // The last N samples, oldest first, windowed and packed in pairs; the transform's origin
    // is the window's centre, so a partial's phase is the one it had there.
    const auto older = (size_t) (n - f.write);
    std::memcpy (linear.data(), f.ring.data() + f.write, older * sizeof (float));
    std::memcpy (linear.data() + older, f.ring.data(), (size_t) f.write * sizeof (float));
    {
        const float* __restrict w = window.data();
        const float* __restrict x = linear.data();
        float* __restrict re = frameRe.data();
        float* __restrict im = frameIm.data();
        const int q = half / 2;
        for (int m = 0; m < q; ++m)
        {
            re[m] = x[half + 2 * m] * w[2 * m];
            im[m] = x[half + 2 * m + 1] * w[2 * m + 1];
        }
        for (int m = q; m < half; ++m)
        {
            re[m] = x[2 * m - half] * w[2 * m];
            im[m] = x[2 * m - half + 1] * w[2 * m + 1];
        }
    }

    const int now = 1 - f.currentSpectrum, before = f.currentSpectrum;
    float* __restrict xr = f.spectrumRe[now].data();
    float* __restrict xi = f.spectrumIm[now].data();
    const float* __restrict yr = f.spectrumRe[before].data();
    const float* __restrict yi = f.spectrumIm[before].data();
    fft.forward (frameRe.data(), frameIm.data(), xr, xi);
    f.currentSpectrum = now;

    // Peaks of the power: local maxima above the floors, the strongest maxPartials of them.
    float* __restrict pw = power.data();
    float strongest = 0.0f;
    float* __restrict magnitude = binMagnitude.data();
    for (int k = 0; k <= half; ++k)
    {
        pw[k] = xr[k] * xr[k] + xi[k] * xi[k];
        magnitude[k] = std::sqrt (pw[k]);
        strongest = k >= lowestBin && k <= highestBin ? std::max (strongest, pw[k]) : strongest;
    }
    const float floor = std::max (amplitudeFloorPower, strongest * relativeFloor);

    int numCandidates = 0;
    for (int k = lowestBin; k <= highestBin; ++k)
        if (pw[k] > floor && pw[k] > pw[k - 1] && pw[k] >= pw[k + 1])
            candidates[(size_t) numCandidates++] = k;

    // A maximum that the side lobes of stronger ones nearby could make is not a partial: two
    // partials a few bins apart raise one between them as their phases turn.
    {
        int kept = 0;
        for (int i = 0; i < numCandidates; ++i)
        {
            const int k = candidates[(size_t) i];
            const float m = magnitude[k];
            float lobes = 0.0f;
            for (int q = i - 1; q >= 0 && k - candidates[(size_t) q] <= sideLobeReach; --q)
                lobes += magnitude[candidates[(size_t) q]] > m ? magnitude[candidates[(size_t) q]] * sideLobe[k - candidates[(size_t) q]] : 0.0f;
            for (int q = i + 1; q < numCandidates && candidates[(size_t) q] - k <= sideLobeReach; ++q)
                lobes += magnitude[candidates[(size_t) q]] > m ? magnitude[candidates[(size_t) q]] * sideLobe[candidates[(size_t) q] - k] : 0.0f;
            if (m > 1.5f * lobes)
                candidates[(size_t) kept++] = k;
        }
        numCandidates = kept;
    }

    float least = floor;
    if (numCandidates > maxPartials)
    {
        for (int i = 0; i < numCandidates; ++i)
            candidatePower[(size_t) i] = pw[candidates[(size_t) i]];
        auto* first = candidatePower.data();
        std::nth_element (first, first + (numCandidates - maxPartials), first + numCandidates);
        least = first[numCandidates - maxPartials];
    }

    int numPeaks = 0;
    for (int i = 0; i < numCandidates && numPeaks < maxPartials; ++i)
    {
        const int k = candidates[(size_t) i];
        if (pw[k] >= least)
            peakBin[(size_t) numPeaks++] = k;
    }

    // Each peak's frequency from the advance of its bin's phase since the last analysis (from
    // the magnitudes of its neighbours where that bin had nothing), its amplitude with the
    // window's gain at that frequency taken out, and its phase at the window's centre.
    const float binWidth = twoPi / (float) n;
    for (int i = 0; i < numPeaks; ++i)
    {
        const int k = peakBin[(size_t) i];
        const float m0 = magnitude[k - 1], m1 = magnitude[k], m2 = magnitude[k + 1];
        const float curve = m0 - 2.0f * m1 + m2;
        const float parabola = curve < 0.0f ? std::clamp (0.5f * (m0 - m2) / curve, -0.5f, 0.5f) : 0.0f;

        const float tr = hopTurnRe[(size_t) (k & (hopsPerWindow - 1))], ti = hopTurnIm[(size_t) (k & (hopsPerWindow - 1))];
        const float dr = xr[k] * yr[k] + xi[k] * yi[k], di = xi[k] * yr[k] - xr[k] * yi[k];
        const float deviation = atan2Approx (dr * ti + di * tr, dr * tr - di * ti) / ((float) hop * binWidth);
        const bool known = yr[k] * yr[k] + yi[k] * yi[k] > 1e-4f * pw[k] && std::fabs (deviation - parabola) < 1.0f;
        const float offset = known ? deviation : parabola;

        const float delta = std::clamp (offset, -0.9f, 0.9f);
        float s, c;
        sinCosApprox (pi * delta, s, c);
        const float sinc = std::fabs (delta) > 1e-6f ? s / (pi * delta) : 1.0f;
        const float gain = sinc / (1.0f - delta * delta);
        peakAmplitude[(size_t) i] = 4.0f * m1 / ((float) n * gain);

        peakFrequency[(size_t) i] = binWidth * ((float) k + offset);
        const float inv = 1.0f / m1;
        peakRe[(size_t) i] = xr[k] * inv;
        peakIm[(size_t) i] = xi[k] * inv;
    }

    // Each peak continues the oscillator nearest in frequency, if near enough; the others
    // fade out over the next hop, and peaks without one start a new oscillator.
    const auto& old = f.osc[f.currentOsc];
    auto& o = f.osc[1 - f.currentOsc];
    const float invHop = 1.0f / (float) hop;
    const auto& fast = ch.fast;
    int fastNearest = 0;
    int j = 0;
    int count = 0;

    uint8_t* taken = oscillatorTaken.data();

    for (int i = 0; i < numPeaks; ++i)
    {
        const float measured = peakFrequency[(size_t) i];
        const float tolerance = 1.5f * binWidth + 0.02f * measured;
        int from = -1;
        while (j + 1 < old.numActive && std::fabs (old.frequency[(size_t) j + 1] - measured) < std::fabs (old.frequency[(size_t) j] - measured))
            ++j;
        if (j < old.numActive && std::fabs (old.frequency[(size_t) j] - measured) <= tolerance && taken[j] == 0)
        {
            from = j;
            taken[j] = 1;
            ++j;
        }

        // A continued partial's frequency is smoothed: what its neighbours leak into its bin
        // moves the measured one a little from one analysis to the next, and the phase now is
        // that at the window's centre moved on by the frequency over half a window.
        const float w = from >= 0 && ! hard ? old.frequency[(size_t) from] + frequencySmoothing * (measured - old.frequency[(size_t) from])
                                            : measured;
        double turn = (double) w * (double) (half - 1);
        turn -= 2.0 * piD * std::floor (turn / (2.0 * piD) + 0.5);
        float ts, tc;
        sinCosApprox ((float) turn, ts, tc);
        const float cr = peakRe[(size_t) i], ci = peakIm[(size_t) i];
        const float pr = cr * tc - ci * ts, pim = cr * ts + ci * tc;
        const float amplitude = peakAmplitude[(size_t) i];
        const auto d = (size_t) count++;

        // The octave up: the phase doubled.
        const float qr = pr * pr - pim * pim, qi = 2.0f * pr * pim;
        // The octave down: one of the two half phasors.
        float hr, hi;
        halfAngle (pr, pim, hr, hi);

        float s, c;
        sinCosApprox (w, s, c);

        // The sign: one that continues the oscillator, while it is heard; else (a new partial,
        // or the oscillators not heard yet) the one of the fast bank's partial nearest in
        // frequency while that bank is heard, as the other bank's signs follow it.
        bool signedNow = false;
        if (from >= 0 && ! hard)
            signedNow = true;
        else if (fast.synthesised && fast.numPeaks > 0)
        {
            const auto dot = [&] (int q)
            {
                const auto k = (size_t) fast.peaks[(size_t) q];
                return fast.advanceRe[k] * c + fast.advanceIm[k] * s;
            };
            while (fastNearest + 1 < fast.numPeaks && dot (fastNearest + 1) >= dot (fastNearest))
                ++fastNearest;
            const auto k = (size_t) fast.peaks[(size_t) fastNearest];
            if (hr * fast.halfRe[k] + hi * fast.halfIm[k] < 0.0f)
            {
                hr = -hr;
                hi = -hi;
            }
        }
        else if (from >= 0)
            signedNow = true;

        if (signedNow && hr * old.subRe[(size_t) from] + hi * old.subIm[(size_t) from] < 0.0f)
        {
            hr = -hr;
            hi = -hi;
        }

        o.frequency[d] = w;
        o.advanceRe[d] = c;
        o.advanceIm[d] = s;
        o.target[d] = amplitude;
        o.upScale[d] = upScaleAt ((double) w / (2.0 * piD));

        float upAngle = 2.0f * w, subAngle = 0.5f * w;
        if (hard || from < 0)
        {
            // Jump there (nobody hears it yet), or a new partial, from silence.
            o.upRe[d] = qr;
            o.upIm[d] = qi;
            o.subRe[d] = hr;
            o.subIm[d] = hi;
            o.amplitude[d] = hard ? amplitude : 0.0f;
        }
        else
        {
            // Phase-continuous: where the oscillator is now, turning so as to reach the
            // partial's phase one hop from now.
            const auto q = (size_t) from;
            const float our = old.upRe[q], oui = old.upIm[q], osr = old.subRe[q], osi = old.subIm[q];
            const float un = 1.0f / std::sqrt (our * our + oui * oui), sn = 1.0f / std::sqrt (osr * osr + osi * osi);
            o.upRe[d] = our * un;
            o.upIm[d] = oui * un;
            o.subRe[d] = osr * sn;
            o.subIm[d] = osi * sn;
            // Part of the way only: what is left of the measuring error in the phase averages out.
            upAngle += atan2Approx (qi * o.upRe[d] - qr * o.upIm[d], qr * o.upRe[d] + qi * o.upIm[d]) * (phaseGain * invHop);
            subAngle += atan2Approx (hi * o.subRe[d] - hr * o.subIm[d], hr * o.subRe[d] + hi * o.subIm[d]) * (phaseGain * invHop);
            o.amplitude[d] = old.amplitude[q];
        }
        sinCosApprox (upAngle, s, c);
        o.upTurnRe[d] = c;
        o.upTurnIm[d] = s;
        sinCosApprox (subAngle, s, c);
        o.subTurnRe[d] = c;
        o.subTurnIm[d] = s;
        o.step[d] = (o.target[d] - o.amplitude[d]) * invHop;
    }
    o.numActive = count;

    // Those no peak continued fade out as they were turning.
    for (int q = 0; q < old.numActive; ++q)
    {
        if (taken[q] != 0 || hard || old.amplitude[(size_t) q] == 0.0f)
            continue;
        const auto d = (size_t) count++;
        const auto s = (size_t) q;
        o.upRe[d] = old.upRe[s];
        o.upIm[d] = old.upIm[s];
        o.subRe[d] = old.subRe[s];
        o.subIm[d] = old.subIm[s];
        o.upTurnRe[d] = old.upTurnRe[s];
        o.upTurnIm[d] = old.upTurnIm[s];
        o.subTurnRe[d] = old.subTurnRe[s];
        o.subTurnIm[d] = old.subTurnIm[s];
        o.amplitude[d] = old.amplitude[s];
        o.target[d] = 0.0f;
        o.step[d] = -o.amplitude[d] * invHop;
        o.upScale[d] = old.upScale[s];
        o.frequency[d] = old.frequency[s];
        o.advanceRe[d] = old.advanceRe[s];
        o.advanceIm[d] = old.advanceIm[s];
    }

    // Silent padding up to a multiple of 8, and the old set cleared for its next turn.
    o.count = count;
    for (int q = count; q < ((count + 7) & ~7); ++q)
    {
        const auto d = (size_t) q;
        o.upRe[d] = o.upIm[d] = o.subRe[d] = o.subIm[d] = 0.0f;
        o.upTurnRe[d] = o.subTurnRe[d] = 1.0f;
        o.upTurnIm[d] = o.subTurnIm[d] = 0.0f;
        o.amplitude[d] = o.step[d] = o.target[d] = o.upScale[d] = 0.0f;
    }
    o.rampLeft = hop;
    std::fill (taken, taken + old.numActive, (uint8_t) 0);
    f.currentOsc = 1 - f.currentOsc;
}

} // namespace glimmerdun
