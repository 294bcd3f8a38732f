// The loops of the octave engine, written once over a layer of lane helpers. Each kernel file
// defines its helpers as a struct Lanes and includes this file inside an anonymous namespace,
// so every processor family gets its own copy, built with its own flags, and none leaks out.
// This file includes nothing: it uses the helpers, compiler builtins and octave_figures.h.
//
// What a Lanes struct provides (V holds `width` floats, a mask as many lanes):
//   zero, splat, load, store (unaligned); loadPairs / storePairs: the even and odd floats of
//   2 * width in a row; zipLow / zipHigh: a0 b0 a1 b1 ...; evens / odds of two vectors in a row;
//   storeEvenBins: 2 * width bins from re and im of the even ones, the odd ones 0;
//   add, sub, mul, div; fma (a, b, c) = a * b + c and fnma (a, b, c) = c - a * b, rounded once;
//   abs, min, max (of finite values), roundEven, signOf (the sign bits alone), orBits;
//   less, greater, greaterEq, equal, notLess, nonZero (NaN included), isNaN, signBitSet,
//   isOddInteger (of an integral value); none, maskOr, maskAnd, any, select (mask, ifTrue, ifFalse);
//   the routines atan2, sincos, magnitude (|re + i im| within hypot's bound) and remainderTwoPi,
//   and each one lane wide, with fmaOne, for the Nyquist bin: atan2One, sincosOne, magnitudeOne,
//   remainderOne. The exact table's lanes are plain floats and libm, and need only what its
//   loops use (it takes libm's remainder, not remainderTwoPiLanes).
//
// Every value a loop computes is the same, lane by lane, as the exact loops compute it one bin
// at a time, but for the routines (atan2, sine and cosine, the magnitude), which round otherwise.

//==============================================================================
// Per bin k: its centre frequency in radians per sample, (k * twoPi) / frameSize, and the phase
// step of that frequency over a hop, negated, ((k * twoPi) * -hopSize) / frameSize, rounded as the
// loops round them. Made while compiling, so that a kernel file runs nothing at load time.
struct BinConstants
{
    float centre[numBins + 7] {}, nominal[numBins + 7] {};

    constexpr BinConstants()
    {
        for (int k = 0; k < numBins; ++k)
        {
            const float binAngle = static_cast<float> (k) * twoPi;
            centre[k] = binAngle * inverseFrameSize;
            nominal[k] = (binAngle * -(float) hopSize) * inverseFrameSize;
        }
    }
};

constexpr BinConstants binConstants;

//==============================================================================
// The IEEE remainder with respect to twoPi, exactly: with the right quotient n the remainder is
// representable, so one fused x - n * twoPi gives it without rounding. n from x / twoPi can be
// one off near a half; then the neighbour is tried and the smaller result kept (the even quotient
// on a tie). Beyond 2^20, where that estimate is no longer good to one, the lanes go to libm.
// The lanes whose first try is near a half turn, or that are too large for it.
template <class L>
__attribute__ ((noinline, cold))
typename L::V remainderTwoPiRareLanes (typename L::V x, typename L::V n, typename L::V result) noexcept
{
    using V = typename L::V;
    const V y = L::splat (twoPi);
    const V absR = L::abs (result);
    const auto suspect = L::greaterEq (absR, L::splat (0.5f * twoPi));

    const V step = L::orBits (L::signOf (result), L::splat (1.0f));
    const V r2 = L::fnma (L::add (n, step), y, x);
    const V absR2 = L::abs (r2);
    const auto better = L::maskOr (L::less (absR2, absR), L::maskAnd (L::equal (absR2, absR), L::isOddInteger (n)));
    result = L::select (L::maskAnd (suspect, better), r2, result);
    result = L::select (L::equal (result, L::zero()), L::signOf (x), result);

    float xs[L::width], rs[L::width];
    L::store (xs, x);
    L::store (rs, result);

    for (int j = 0; j < L::width; ++j)
        if (__builtin_fabsf (xs[j]) > 1048576.0f)
            rs[j] = __builtin_remainderf (xs[j], twoPi);

    return L::load (rs);
}

template <class L>
inline typename L::V remainderTwoPiLanes (typename L::V x) noexcept
{
    using V = typename L::V;
    const V n = L::roundEven (L::mul (x, L::splat (1.0f / twoPi)));
    const V result = L::fnma (n, L::splat (twoPi), x);

    // A few lanes in a thousand come out at a half turn or more: then the neighbouring quotient
    // is tried. Lanes beyond 2^20 (never the phases of finite input) go to libm.
    if (L::any (L::maskOr (L::greaterEq (L::abs (result), L::splat (0.5f * twoPi)),
                           L::greater (L::abs (x), L::splat (1048576.0f)))))
        return remainderTwoPiRareLanes<L> (x, n, result);

    // An exact zero takes the sign of x.
    return L::select (L::equal (result, L::zero()), L::signOf (x), result);
}

//==============================================================================
// A frame from the delay line, in its two runs up to and from the line's end.
template <class L>
void windowFrameLoop (const float* delay, int oldest, int zeros, const float* window, float* frame) noexcept
{
    int i = 0;

    for (; i < zeros; ++i)
        frame[i] = 0.0f;

    const int wrap = frameSize - oldest;

    for (int run = 0; run < 2; ++run)
    {
        const int end = run == 0 ? wrap : frameSize;
        const int offset = run == 0 ? oldest : -wrap;   // frame[i] is delay[i + offset]

        for (; i < end && i % L::width != 0; ++i)
            frame[i] = delay[i + offset] * window[i];

        for (; i + L::width <= end; i += L::width)
            L::store (frame + i, L::mul (L::load (delay + i + offset), L::load (window + i)));

        for (; i < end; ++i)
            frame[i] = delay[i + offset] * window[i];
    }
}

//==============================================================================
// Every bin's phase, magnitude and magnitude-weighted frequency: the deviation of the phase
// step from the bin's own, over one hop, gives the frequency.
template <class L>
bool analyseLoop (const float* spectrum, float* lastPhase, float* magnitude, float* weighted) noexcept
{
    using V = typename L::V;
    auto nan = L::none();

    // The phases first, into magnitude: the routine is a call that every vector register goes
    // through, so nothing is kept across it. Then the rest, with no calls between.
    for (int i0 = 0; i0 < lastBin; i0 += L::width)
    {
        V re, im;
        L::loadPairs (spectrum + 2 * i0, re, im);
        L::store (magnitude + i0, L::atan2 (im, re));
    }

    for (int i0 = 0; i0 < lastBin; i0 += L::width)
    {
        V re, im;
        L::loadPairs (spectrum + 2 * i0, re, im);
        const V phase = L::load (magnitude + i0);
        const V delta = L::sub (phase, L::load (lastPhase + i0));
        L::store (lastPhase + i0, phase);
        nan = L::maskOr (nan, L::isNaN (phase));    // atan2 gives no infinities

        const V deviation = L::remainderTwoPi (L::add (delta, L::load (binConstants.nominal + i0)));
        const V m = L::magnitude (re, im);
        const V omega = L::add (L::load (binConstants.centre + i0), L::mul (deviation, L::splat (inverseHop)));
        L::store (magnitude + i0, m);
        L::store (weighted + i0, L::mul (m, omega));
    }

    // The Nyquist bin, with the same routines one lane wide.
    const float re = spectrum[2 * lastBin];
    const float im = spectrum[2 * lastBin + 1];
    const float phase = L::atan2One (im, re);
    const float delta = phase - lastPhase[lastBin];
    lastPhase[lastBin] = phase;

    const float deviation = L::remainderOne (delta + binConstants.nominal[lastBin]);
    const float m = L::magnitudeOne (re, im);
    magnitude[lastBin] = m;
    weighted[lastBin] = m * (binConstants.centre[lastBin] + deviation * inverseHop);

    return ! L::any (nan) && ! __builtin_isnan (phase);
}

//==============================================================================
// Bin i to bin ratio * i. An octave up or down runs as whole vectors (no gathers) and writes
// what the sums from zero give; any other ratio one bin at a time.
template <class L>
void moveLoop (float ratio, const float* m, const float* mw, float* binMag, float* binFreq) noexcept
{
    using V = typename L::V;
    const V zero = L::zero();

    if (ratio == 2.0f)
    {
        // Bin i to bin 2i for i = 0 to 512; the odd bins get nothing.
        for (int i0 = 0; i0 < lastBin / 2; i0 += L::width)
        {
            const V a = L::load (m + i0), w = L::load (mw + i0);
            L::store (binMag + 2 * i0, L::add (zero, L::zipLow (a, zero)));
            L::store (binMag + 2 * i0 + L::width, L::add (zero, L::zipHigh (a, zero)));
            L::store (binFreq + 2 * i0, L::fma (L::zipLow (w, zero), L::splat (2.0f), zero));
            L::store (binFreq + 2 * i0 + L::width, L::fma (L::zipHigh (w, zero), L::splat (2.0f), zero));
        }

        binMag[lastBin] = 0.0f + m[lastBin / 2];
        binFreq[lastBin] = L::fmaOne (mw[lastBin / 2], 2.0f, 0.0f);
        return;
    }

    if (ratio == 0.5f)
    {
        // Bin 0 to bin 0; bins 2k - 1 and then 2k to bin k, for k = 1 to 512; nothing above.
        binMag[0] = 0.0f + m[0];
        binFreq[0] = L::fmaOne (mw[0], 0.5f, 0.0f);

        for (int k0 = 1; k0 <= lastBin / 2; k0 += L::width)
        {
            V e, o, we, wo;
            L::loadPairs (m + 2 * k0 - 1, e, o);
            L::loadPairs (mw + 2 * k0 - 1, we, wo);
            const V half = L::splat (0.5f);
            L::store (binMag + k0, L::add (L::add (zero, e), o));
            L::store (binFreq + k0, L::fma (wo, half, L::fma (we, half, zero)));
        }

        for (int k = lastBin / 2 + 1; k < numBins; ++k)
            binMag[k] = binFreq[k] = 0.0f;

        return;
    }

    for (int k = 0; k < numBins; ++k)
        binMag[k] = binFreq[k] = 0.0f;

    for (int i = 0; i < numBins; ++i)
    {
        // ratio * i is exact for the ratios used here, and so is adding 0.5.
        const int k = static_cast<int> (ratio * static_cast<float> (i) + 0.5f);

        if (k > lastBin)
            break;

        binMag[k] += m[i];
        binFreq[k] = L::fmaOne (mw[i], ratio, binFreq[k]);
    }
}

//==============================================================================
// Magnitude and phase to bins: the products, and with `special`, the scalar rules in every lane
// that has a special value (NaN, a negative or infinite magnitude, an infinite phase, a product
// that came out NaN). Where no magnitude is negative or infinite and no phase is NaN, the
// products are what the rules give.
template <class L, bool special>
inline void polarLanes (typename L::V m, typename L::V phase, typename L::V sine, typename L::V cosine, float* bins) noexcept
{
    using V = typename L::V;
    const V re = L::mul (m, cosine);
    const V im = L::mul (m, sine);
    L::storePairs (bins, re, im);

    if (! special)
        return;

    const auto lanes = L::maskOr (L::maskOr (L::isNaN (re), L::isNaN (im)),
                                  L::maskOr (L::isNaN (m), L::maskOr (L::signBitSet (m),
                                                                      L::notLess (L::abs (phase), L::splat (__builtin_inff())))));

    if (L::any (lanes))
    {
        float ms[L::width], ps[L::width], ss[L::width], cs[L::width];
        L::store (ms, m);
        L::store (ps, phase);
        L::store (ss, sine);
        L::store (cs, cosine);

        for (int j = 0; j < L::width; ++j)
            polarFromSineCosine (ms[j], ps[j], ss[j], cs[j], bins + 2 * j, bins + 2 * j + 1);
    }
}

// The bins of a run of 2 * width from their magnitudes and new phases, in memory.
template <class L, bool special>
inline void binsFromPhases (const float* binMag, const float* sumPhase, float* bins) noexcept
{
    using V = typename L::V;
    constexpr int w = L::width;

    if (! L::any (L::maskOr (L::nonZero (L::load (binMag)), L::nonZero (L::load (binMag + w)))))
    {
        for (int j = 0; j < 4 * w; j += w)
            L::store (bins + j, L::zero());
        return;
    }

    // The loads come after the calls: every vector register goes through them.
    if (! L::any (L::nonZero (L::odds (L::load (binMag), L::load (binMag + w)))))
    {
        V s, c;
        L::sincos (L::evens (L::load (sumPhase), L::load (sumPhase + w)), s, c);

        if (! special)
        {
            const V m = L::evens (L::load (binMag), L::load (binMag + w));
            L::storeEvenBins (bins, L::mul (m, c), L::mul (m, s));
            return;
        }

        polarLanes<L, special> (L::load (binMag), L::load (sumPhase), L::zipLow (s, s), L::zipLow (c, c), bins);
        polarLanes<L, special> (L::load (binMag + w), L::load (sumPhase + w), L::zipHigh (s, s), L::zipHigh (c, c), bins + 2 * w);
        return;
    }

    for (int h = 0; h < 2; ++h)
    {
        V s, c;
        L::sincos (L::load (sumPhase + h * w), s, c);
        polarLanes<L, special> (L::load (binMag + h * w), L::load (sumPhase + h * w), s, c, bins + 2 * h * w);
    }
}

// Every bin's phase advances by its frequency over one hop; sine and cosine only where a
// magnitude is not zero: none for a silent run of bins, half for bins where only the even
// ones sound (as after an octave up).
template <class L>
Spectrum synthesiseLoop (const float* binMag, const float* binFreq, float* sumPhase, float* spectrum) noexcept
{
    using V = typename L::V;
    auto nan = L::none();
    V total = L::zero(), signs = L::zero();

    // First every phase, with no calls between; then sine and cosine and the bins.
    for (int k = 0; k < lastBin; k += L::width)
    {
        const V m = L::load (binMag + k);
        const V centre = L::load (binConstants.centre + k);
        const auto aboveFloor = L::greater (m, L::splat (magnitudeFloor));
        const V f = L::any (aboveFloor) ? L::select (aboveFloor, L::div (L::load (binFreq + k), m), centre) : centre;
        const V phase = L::remainderTwoPi (L::fma (f, L::splat ((float) hopSize), L::load (sumPhase + k)));
        L::store (sumPhase + k, phase);

        nan = L::maskOr (nan, L::isNaN (phase));    // a remainder is finite or NaN
        total = L::add (total, m);
        signs = L::orBits (signs, m);
    }

    // NaN phases and negative or infinite magnitudes (never from finite input) need the scalar
    // rules, which see each lane's own phase: a sign bit left in signs, or a total that is not
    // finite (an infinite magnitude, or a NaN one, for which the rules are no different).
    const bool anySpecial = L::any (L::maskOr (nan, L::maskOr (L::signBitSet (signs), L::isNaN (L::sub (total, total)))));

    for (int k0 = 0; k0 < lastBin; k0 += 2 * L::width)
    {
        if (anySpecial)
            binsFromPhases<L, true> (binMag + k0, sumPhase + k0, spectrum + 2 * k0);
        else
            binsFromPhases<L, false> (binMag + k0, sumPhase + k0, spectrum + 2 * k0);
    }

    const float m = binMag[lastBin];
    const float f = m > magnitudeFloor ? binFreq[lastBin] / m : binConstants.centre[lastBin];
    const float phase = L::remainderOne (L::fmaOne (f, (float) hopSize, sumPhase[lastBin]));
    sumPhase[lastBin] = phase;
    float sine, cosine;
    L::sincosOne (phase, sine, cosine);
    polarFromSineCosine (m, phase, sine, cosine, spectrum + 2 * lastBin, spectrum + 2 * lastBin + 1);

    if (L::any (nan) || __builtin_isnan (phase))
        return Spectrum::notFinite;

    float totals[L::width];
    L::store (totals, total);
    float sum = m;

    for (int j = 0; j < L::width; ++j)
        sum += totals[j];

    // A NaN or infinite magnitude makes the sum fail the test; a negative one is special.
    return ! anySpecial && sum < boundedSum && m >= 0.0f ? Spectrum::bounded : Spectrum::finite;
}

//==============================================================================
template <class L>
bool overlapAddLoop (const float* frame, float scale, const float* window, float* output, int start, bool check) noexcept
{
    using V = typename L::V;

    if (check)
    {
        V bad = L::zero();

        // x - x is +0 for a finite x and NaN otherwise, and the bits of a NaN or'ed onto +0 are a NaN.
        for (int j = 0; j < frameSize; j += L::width)
        {
            const V x = L::load (frame + j);
            bad = L::orBits (bad, L::sub (x, x));
        }

        if (L::any (L::isNaN (bad)))
            return false;
    }

    const V gain = L::splat (overlapAddGain);
    const V s = L::splat (scale);

    // start is a multiple of the hop, so the ring splits into whole vectors.
    for (int j = 0; j < frameSize; j += L::width)
    {
        float* out = output + ((start + j) & (outputRingSize - 1));
        const V product = L::mul (L::mul (L::load (frame + j), s), L::load (window + j));
        L::store (out, L::fma (product, gain, L::load (out)));
    }

    return true;
}

template <class L>
void takeAndMixLoop (const float* in, float* delay, float* sub, float* up,
                     const float* dryGain, const float* subGain, const float* upGain, float* out, int n) noexcept
{
    int j = 0;

    for (; j + L::width <= n; j += L::width)
    {
        const auto x = L::load (in + j), d = L::load (delay + j), s = L::load (sub + j), u = L::load (up + j);
        L::store (delay + j, x);
        L::store (sub + j, L::zero());
        L::store (up + j, L::zero());
        L::store (out + j, L::fma (u, L::load (upGain + j), L::fma (d, L::load (dryGain + j), L::mul (L::load (subGain + j), s))));
    }

    for (; j < n; ++j)
    {
        const float x = in[j], d = delay[j], s = sub[j], u = up[j];
        delay[j] = x;
        sub[j] = up[j] = 0.0f;
        out[j] = L::fmaOne (u, upGain[j], L::fmaOne (d, dryGain[j], subGain[j] * s));
    }
}

template <class L>
void crossfadeAndLimitLoop (float* y, const float* d, const float* e, int n) noexcept
{
    using V = typename L::V;
    int j = 0;

    for (; j + L::width <= n; j += L::width)
    {
        const V dj = L::load (d + j);
        const V x = L::fma (L::sub (L::load (y + j), dj), L::load (e + j), dj);
        const V finite = L::select (L::isNaN (L::sub (x, x)), L::zero(), x);
        L::store (y + j, L::max (L::min (finite, L::splat (1.0f)), L::splat (-1.0f)));
    }

    for (; j < n; ++j)
    {
        const float x = L::fmaOne (y[j] - d[j], e[j], d[j]);
        const float finite = __builtin_isfinite (x) ? x : 0.0f;
        y[j] = finite < -1.0f ? -1.0f : (1.0f < finite ? 1.0f : finite);
    }
}

//==============================================================================
// The routines alone, over arrays: for the tests against the scalar ones, and the benchmark.
template <class L>
void remainderTwoPiLoop (float* x, int n) noexcept
{
    int i = 0;

    for (; i + L::width <= n; i += L::width)
        L::store (x + i, L::remainderTwoPi (L::load (x + i)));

    for (; i < n; ++i)
        x[i] = L::remainderOne (x[i]);
}

template <class L>
void atan2Loop (const float* y, const float* x, float* out, int n) noexcept
{
    int i = 0;

    for (; i + L::width <= n; i += L::width)
        L::store (out + i, L::atan2 (L::load (y + i), L::load (x + i)));

    for (; i < n; ++i)
        out[i] = L::atan2One (y[i], x[i]);
}

template <class L>
void sincosLoop (const float* x, float* sine, float* cosine, int n) noexcept
{
    int i = 0;

    for (; i + L::width <= n; i += L::width)
    {
        typename L::V s, c;
        L::sincos (L::load (x + i), s, c);
        L::store (sine + i, s);
        L::store (cosine + i, c);
    }

    for (; i < n; ++i)
        L::sincosOne (x[i], sine[i], cosine[i]);
}

template <class L>
void magnitudeLoop (const float* re, const float* im, float* out, int n) noexcept
{
    int i = 0;

    for (; i + L::width <= n; i += L::width)
        L::store (out + i, L::magnitude (L::load (re + i), L::load (im + i)));

    for (; i < n; ++i)
        out[i] = L::magnitudeOne (re[i], im[i]);
}

// The table of a Lanes struct.
template <class L>
constexpr Kernels kernelsOf (const char* name) noexcept
{
    return { windowFrameLoop<L>, analyseLoop<L>, moveLoop<L>, synthesiseLoop<L>, overlapAddLoop<L>, takeAndMixLoop<L>, crossfadeAndLimitLoop<L>,
             remainderTwoPiLoop<L>, atan2Loop<L>, sincosLoop<L>, magnitudeLoop<L>, name };
}
