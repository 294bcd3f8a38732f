#include "live_engine.h"

#include <algorithm>
#include <cmath>

namespace glimmerdun
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Input beyond this is clipped: it keeps every square and product finite, and the banks
// forget such a burst within 100 ms.
constexpr float inputLimit = 8.0f;

// A band this weak (power, full scale 1) carries no partial.
constexpr float powerFloor = 1e-14f;

// States below this are flushed to zero, so a decay never runs on denormals.
constexpr float stateFloor = 1e-20f;

struct BankDesign
{
    int stages;
    double lowest;                      // Hz
    double width, widthPerHz;           // bandwidth (3 dB of one pole, Hz) = width + widthPerHz * f
    double widthCeiling;                // below this the bandwidth is width alone
    double spacing;                     // centre spacing, in bandwidths
    double advanceMs;                   // time constant of the phase advance smoothing, at least
    double advancePeriods;              // and at least this many periods of the band's centre
};

// The fast bank: wide bands for note starts. The fine bank: 16 Hz up to 1.28 kHz, 1.25 % above.
constexpr BankDesign fastDesign { 2, 25.0, 45.0, 0.25, 0.0, 1.0, 0.7, 0.5 };
constexpr BankDesign fineDesign { 4, 25.0, 16.0, 0.0125, 1280.0, 1.0, 40.0, 0.5 };

double bandwidth (const BankDesign& d, double f)
{
    if (d.widthCeiling > 0.0)
        return f < d.widthCeiling ? d.width : d.widthPerHz * f;
    return d.width + d.widthPerHz * f;
}

LiveOctaveDSP::BankShape makeShape (const BankDesign& d, double rate)
{
    LiveOctaveDSP::BankShape s;
    s.stages = d.stages;
    const double top = std::min (20000.0, 0.45 * rate);
    std::vector<double> centres, widths;

    // Two silent guard bands below and above, so every real band has neighbours for the peak test.
    for (double f = d.lowest; f <= top; f += d.spacing * bandwidth (d, f))
    {
        centres.push_back (f);
        widths.push_back (bandwidth (d, f));
    }

    const int real = (int) centres.size();
    s.bands = ((real + 2 + 7) / 8) * 8;
    const auto n = (size_t) s.bands;
    s.poleRe.assign (n, 0.0f);
    s.poleIm.assign (n, 0.0f);
    s.inputGain.assign (n, 0.0f);
    s.radius.assign (n, 0.0f);
    s.centreRe.assign (n, 1.0f);
    s.centreIm.assign (n, 0.0f);
    s.upAllowed.assign (n, 0);
    s.advanceSmoothing.assign (n, 1.0f);

    for (int k = 0; k < real; ++k)
    {
        const auto i = (size_t) (k + 1);
        const double w = 2.0 * pi * centres[(size_t) k] / rate;
        const double r = std::exp (-2.0 * pi * std::min (widths[(size_t) k], 0.2 * rate) / rate);
        s.poleRe[i] = (float) (r * std::cos (w));
        s.poleIm[i] = (float) (r * std::sin (w));
        s.inputGain[i] = (float) (1.0 - r);
        s.radius[i] = (float) r;
        s.centreRe[i] = (float) std::cos (w);
        s.centreIm[i] = (float) std::sin (w);
        s.upAllowed[i] = centres[(size_t) k] < 0.23 * rate ? 1 : 0;
        // Half a period of the band at least: the advance of a real partial wobbles at twice
        // its frequency with what is left of its negative image.
        const double seconds = std::max (d.advanceMs * 0.001, d.advancePeriods / centres[(size_t) k]);
        s.advanceSmoothing[i] = (float) (1.0 - std::exp (-1.0 / (seconds * rate)));
    }

    return s;
}

// The principal square root of a unit phasor: real part >= 0.
inline void halfAngle (float re, float im, float& hr, float& hi) noexcept
{
    hr = std::sqrt (std::max (0.0f, 0.5f + 0.5f * re));
    hi = std::copysign (std::sqrt (std::max (0.0f, 0.5f - 0.5f * re)), im);
}

struct Complex
{
    float re, im;
};

// ((1 - r) / D)^N for band i of a bank.
inline Complex response (const LiveOctaveDSP::BankShape& s, size_t i, float dr, float di) noexcept
{
    const float scale = s.inputGain[i] / (dr * dr + di * di);
    const float qr = dr * scale, qi = -di * scale;
    float hr = qr, hi = qi;
    for (int st = 1; st < s.stages; ++st)
    {
        const float t = hr * qr - hi * qi;
        hi = hr * qi + hi * qr;
        hr = t;
    }
    return { hr, hi };
}

inline float flush (float x) noexcept
{
    return std::fabs (x) < stateFloor ? 0.0f : x;
}
} // namespace

//==============================================================================
LiveOctaveDSP::LiveOctaveDSP() : LiveOctaveDSP (true) {}

LiveOctaveDSP::LiveOctaveDSP (bool withFineBank) : withFine (withFineBank)
{
    prepare (48000.0);
}

void LiveOctaveDSP::prepare (double sampleRate)
{
    rate = sampleRate;
    fastShape = makeShape (fastDesign, rate);
    fineShape = makeShape (fineDesign, rate);

    for (auto& c : channels)
    {
        allocate (fastShape, c.fast);
        allocate (fineShape, c.fine);
    }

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

void LiveOctaveDSP::allocate (const BankShape& s, BankState& b)
{
    const auto n = (size_t) s.bands;
    const auto all = n * (size_t) s.stages;
    b.re.assign (all, 0.0f);
    b.im.assign (all, 0.0f);
    for (auto* v : { &b.lastRe, &b.lastIm, &b.adv1Re, &b.adv1Im, &b.adv2Re, &b.adv2Im, &b.power, &b.halfRe, &b.halfIm })
        v->assign (n, 0.0f);
    b.wasPeak.assign (n, 0);
    b.isPeak.assign (n, 0);
    b.peaks.assign (n, Peak {});
    b.numPeaks = 0;
}

void LiveOctaveDSP::clear (BankState& b) noexcept
{
    for (auto* v : { &b.re, &b.im, &b.lastRe, &b.lastIm, &b.adv1Re, &b.adv1Im, &b.adv2Re, &b.adv2Im, &b.power, &b.halfRe, &b.halfIm })
        std::fill (v->begin(), v->end(), 0.0f);
    std::fill (b.wasPeak.begin(), b.wasPeak.end(), (uint8_t) 0);
    std::fill (b.isPeak.begin(), b.isPeak.end(), (uint8_t) 0);
    std::fill (b.peaks.begin(), b.peaks.end(), Peak {});
    b.numPeaks = 0;
}

void LiveOctaveDSP::reset() noexcept
{
    for (auto& c : channels)
    {
        clear (c.fast);
        clear (c.fine);
        c.levelFast = c.levelSlow = 0.0f;
        c.age = 0;
        c.silentRun = 0;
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

        // A long enough run of zeros: everything has decayed, so clear it to exact zeros.
        ch.silentRun = in == 0.0f ? ch.silentRun + 1 : 0;
        if (ch.idle || ch.silentRun >= tailSamples)
        {
            if (in == 0.0f)
            {
                if (! ch.idle)
                {
                    clear (ch.fast);
                    clear (ch.fine);
                    ch.levelFast = ch.levelSlow = 0.0f;
                    ch.age = 0;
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
            // A sudden fall: what the narrow bands still ring with is gone from the input.
            // They start afresh while the fast bank carries.
            clear (ch.fine);
            ch.levelSlow = ch.levelFast;
            ch.age = 0;
        }
        else
            ch.age = std::min<int64_t> (ch.age + 1, holdSamples + fadeSamples);

        float fastShare = 1.0f;
        if (withFine && ch.age > holdSamples)
            fastShare = std::max (0.0f, 1.0f - (float) (ch.age - holdSamples) * inverseFade);

        filterBank (fastShape, ch.fast, x);
        findPeaks (fastShape, ch.fast);

        float sub = 0.0f, up = 0.0f;

        if (withFine)
        {
            filterBank (fineShape, ch.fine, x);
            findPeaks (fineShape, ch.fine);

            // The bank that leads keeps its own half phasors; the other takes their signs.
            float fastSub = 0.0f, fastUp = 0.0f, fineSub = 0.0f, fineUp = 0.0f;
            if (fastShare >= 1.0f)
            {
                synthesise (fastShape, ch.fast, nullptr, fastSub, fastUp);
                synthesise (fineShape, ch.fine, &ch.fast, fineSub, fineUp);
            }
            else
            {
                synthesise (fineShape, ch.fine, nullptr, fineSub, fineUp);
                synthesise (fastShape, ch.fast, &ch.fine, fastSub, fastUp);
            }

            sub = fineSub + fastShare * (fastSub - fineSub);
            up = fineUp + fastShare * (fastUp - fineUp);
        }
        else
        {
            synthesise (fastShape, ch.fast, nullptr, sub, up);
        }

        // Nothing non-finite can come out of clipped input, but if it ever did it must not stay.
        if (! std::isfinite (sub) || ! std::isfinite (up))
        {
            clear (ch.fast);
            clear (ch.fine);
            sub = up = 0.0f;
        }

        samples[j] = in * dryGain[j] + sub * subGain[j] + up * upGain[j];
    }
}

//==============================================================================
namespace
{
// One resonator stage on every band: s = p s + g in, complex in and out (inIm may be null: real in).
void stage (int n, const float* __restrict pr, const float* __restrict pim, const float* __restrict g,
            const float* __restrict inRe, const float* __restrict inIm, float x,
            float* __restrict re, float* __restrict im) noexcept
{
    if (inRe == nullptr)
    {
        for (int k = 0; k < n; ++k)
        {
            const float r0 = re[k], i0 = im[k];
            re[k] = flush (pr[k] * r0 - pim[k] * i0 + g[k] * x);
            im[k] = flush (pr[k] * i0 + pim[k] * r0);
        }
        return;
    }

    for (int k = 0; k < n; ++k)
    {
        const float r0 = re[k], i0 = im[k];
        re[k] = flush (pr[k] * r0 - pim[k] * i0 + g[k] * inRe[k]);
        im[k] = flush (pr[k] * i0 + pim[k] * r0 + g[k] * inIm[k]);
    }
}

// The phase advance of each band, smoothed twice, and its power.
void advance (int n, const float* __restrict c, const float* __restrict zr, const float* __restrict zi,
              float* __restrict lr, float* __restrict li, float* __restrict a1r, float* __restrict a1i,
              float* __restrict a2r, float* __restrict a2i, float* __restrict pw) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float ar = zr[k] * lr[k] + zi[k] * li[k];
        const float ai = zi[k] * lr[k] - zr[k] * li[k];
        const float b1r = flush (a1r[k] + c[k] * (ar - a1r[k]));
        const float b1i = flush (a1i[k] + c[k] * (ai - a1i[k]));
        a1r[k] = b1r;
        a1i[k] = b1i;
        a2r[k] = flush (a2r[k] + c[k] * (b1r - a2r[k]));
        a2i[k] = flush (a2i[k] + c[k] * (b1i - a2i[k]));
        lr[k] = zr[k];
        li[k] = zi[k];
        pw[k] = zr[k] * zr[k] + zi[k] * zi[k];
    }
}
} // namespace

void LiveOctaveDSP::filterBank (const BankShape& s, BankState& b, float x) noexcept
{
    const int n = s.bands;
    const auto at = [n] (int st) { return (size_t) st * (size_t) n; };
    stage (n, s.poleRe.data(), s.poleIm.data(), s.inputGain.data(), nullptr, nullptr, x, b.re.data(), b.im.data());

    for (int st = 1; st < s.stages; ++st)
        stage (n, s.poleRe.data(), s.poleIm.data(), s.inputGain.data(), b.re.data() + at (st - 1), b.im.data() + at (st - 1),
               0.0f, b.re.data() + at (st), b.im.data() + at (st));

    advance (n, s.advanceSmoothing.data(), b.re.data() + at (s.stages - 1), b.im.data() + at (s.stages - 1),
             b.lastRe.data(), b.lastIm.data(), b.adv1Re.data(), b.adv1Im.data(), b.adv2Re.data(), b.adv2Im.data(),
             b.power.data());
}

void LiveOctaveDSP::findPeaks (const BankShape& s, BankState& b) noexcept
{
    const int n = s.bands;
    const float* pw = b.power.data();
    std::swap (b.wasPeak, b.isPeak);
    uint8_t* is = b.isPeak.data();
    is[0] = is[n - 1] = 0;
    int count = 0;

    for (int k = 1; k < n - 1; ++k)
    {
        const bool peak = pw[k] > powerFloor && pw[k] > pw[k - 1] && pw[k] >= pw[k + 1];
        is[k] = peak ? 1 : 0;
        if (peak)
            b.peaks[(size_t) count++].band = k;
    }

    b.numPeaks = count;
}

void LiveOctaveDSP::synthesise (const BankShape& s, BankState& b, const BankState* leader,
                                float& subOut, float& upOut) noexcept
{
    const int n = s.bands;
    const float* zr = b.re.data() + (size_t) (s.stages - 1) * (size_t) n;
    const float* zi = b.im.data() + (size_t) (s.stages - 1) * (size_t) n;
    float sub = 0.0f, up = 0.0f;
    int nearest = 0;

    for (int q = 0; q < b.numPeaks; ++q)
    {
        auto& peak = b.peaks[(size_t) q];
        const int k = peak.band;
        const auto i = (size_t) k;
        peak.amplitude = peak.advRe = peak.advIm = 0.0f;    // until it proves to carry a partial

        // The phase advance, as a unit phasor.
        const float ar = b.adv2Re[i], ai = b.adv2Im[i];
        const float an = std::sqrt (ar * ar + ai * ai);
        if (! (an > 0.0f))
        {
            peak.amplitude = 0.0f;
            continue;
        }
        const float er = ar / an, ei = ai / an;
        peak.advRe = er;
        peak.advIm = ei;

        // The band's response at +w and -w: H(+-w) = ((1 - r) / D+-)^N with
        // D+- = 1 - r e^{i (w_k -+ w)}. A real partial c e^{iwt} + conj (c e^{iwt}) comes out
        // as z = H(w) u + H(-w) conj (u), u = c e^{iwt}: solved for u, that is the partial at the
        // input, with the band's phase and the image of its negative frequency taken out.
        const float cr0 = s.centreRe[i], ci0 = s.centreIm[i], rad = s.radius[i];
        Complex hp = response (s, i, 1.0f - rad * (cr0 * er + ci0 * ei), -rad * (ci0 * er - cr0 * ei));
        Complex hm = response (s, i, 1.0f - rad * (cr0 * er - ci0 * ei), -rad * (ci0 * er + cr0 * ei));
        const float gain2 = hp.re * hp.re + hp.im * hp.im;

        // A band whose strongest partial lies nearer another band's centre does not carry it:
        // far from their centres the skirts of wide bands are flat, so their powers have
        // maxima of their own.
        if (gain2 < s.gainFloor * s.gainFloor)
        {
            peak.amplitude = 0.0f;
            continue;
        }

        const float det = gain2 - (hm.re * hm.re + hm.im * hm.im);
        const float ur = (hp.re * zr[k] + hp.im * zi[k]) - (hm.re * zr[k] + hm.im * zi[k]);
        const float ui = (hp.re * zi[k] - hp.im * zr[k]) - (hm.im * zr[k] - hm.re * zi[k]);
        const float mag = std::sqrt (ur * ur + ui * ui);
        if (! (det > 0.0f) || ! (mag > 0.0f))
        {
            peak.amplitude = 0.0f;
            continue;
        }

        const float pr = ur / mag;
        const float pim = ui / mag;
        // A real sine's analytic half has half its amplitude.
        const float amplitude = 2.0f * mag / det;

        peak.amplitude = amplitude;
        peak.re = pr;
        peak.im = pim;
        peak.advRe = er;
        peak.advIm = ei;

        if (s.upAllowed[i])
            up += amplitude * (pr * pr - pim * pim);

        // The octave down: a half phasor, its sign from the one it continues.
        float hr, hi;
        halfAngle (pr, pim, hr, hi);

        float refRe = 0.0f, refIm = 0.0f;
        bool haveRef = false;

        if (leader != nullptr && leader->numPeaks > 0)
        {
            // The leader's peak nearest in frequency: the largest dot product of advances.
            const auto dot = [&] (int m)
            {
                const auto& lp = leader->peaks[(size_t) m];
                return lp.advRe * er + lp.advIm * ei;
            };
            while (nearest + 1 < leader->numPeaks && dot (nearest + 1) >= dot (nearest))
                ++nearest;
            const auto& lp = leader->peaks[(size_t) nearest];
            refRe = leader->halfRe[(size_t) lp.band];
            refIm = leader->halfIm[(size_t) lp.band];
            haveRef = lp.amplitude > 0.0f;
        }

        if (! haveRef)
        {
            // This band's half phasor of the sample before, or a neighbour's, moved on by half
            // the advance.
            int from = -1;
            if (b.wasPeak[i])
                from = k;
            else if (b.wasPeak[i - 1])
                from = k - 1;
            else if (b.wasPeak[i + 1])
                from = k + 1;

            if (from >= 0)
            {
                float sr, si;
                halfAngle (er, ei, sr, si);
                const float lr = b.halfRe[(size_t) from], li = b.halfIm[(size_t) from];
                refRe = lr * sr - li * si;
                refIm = lr * si + li * sr;
                haveRef = true;
            }
        }

        if (haveRef && hr * refRe + hi * refIm < 0.0f)
        {
            hr = -hr;
            hi = -hi;
        }

        b.halfRe[i] = hr;
        b.halfIm[i] = hi;
        sub += amplitude * hr;
    }

    subOut = sub;
    upOut = up;
}

} // namespace glimmerdun
