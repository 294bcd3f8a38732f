// The Live engine's per-sample loops, eight lanes at a time. Included once per instruction set,
// by a file that defines LIVE_KERNELS_TABLE and LIVE_KERNELS_NAME (see live_kernels.h).
#include "live_kernels.h"
#include "live_lanes.h"

namespace glimmerdun::live
{
namespace
{
using lanes::f8;
using lanes::m8;
using lanes::splat;

#define LIVE_INLINE inline __attribute__ ((always_inline))

// What fastFlush sets to zero: a decay from there takes hundreds of samples to reach denormals.
constexpr float stateFloor = 1e-15f;

// atan2 (y, x) in [-pi, pi], within 2e-7 rad; 0 for (0, 0) (Cephes' atanf polynomial).
LIVE_INLINE f8 atan2 (f8 y, f8 x) noexcept
{
    const f8 zero = lanes::zero(), one = splat (1.0f);
    const f8 ax = lanes::abs (x), ay = lanes::abs (y);
    const f8 big = lanes::max (ax, ay), small = lanes::min (ax, ay);
    const m8 some = lanes::gt (big, zero);
    const f8 a = lanes::select (some, small / lanes::select (some, big, one), zero);
    const m8 upper = lanes::gt (a, splat (0.41421356237f));
    const f8 t = lanes::select (upper, (a - one) / (a + one), a);
    const f8 z = t * t;
    f8 r = (((splat (8.05374449538e-2f) * z - splat (1.38776856032e-1f)) * z + splat (1.99777106478e-1f)) * z
            - splat (3.33329491539e-1f)) * z * t + t;
    r = lanes::select (upper, r + splat (0.78539816339f), r);
    r = lanes::select (lanes::gt (ay, ax), splat (1.57079632679489661923f) - r, r);
    r = lanes::select (lanes::lt (x, zero), splat (3.14159265358979323846f) - r, r);
    return lanes::copysign (r, y);
}

// sin and cos of x, |x| < 1e4, within 2e-7 of each (Cephes' sinf and cosf polynomials).
LIVE_INLINE void sinCos (f8 x, f8& s, f8& c) noexcept
{
    const f8 q = x * splat (0.63661977236f);
    const m8 n = lanes::truncate (q + lanes::copysign (splat (0.5f), q));
    const f8 fn = lanes::toFloat (n);
    const f8 r = ((x - fn * splat (1.5703125f)) - fn * splat (4.837512969970703125e-4f)) - fn * splat (7.54978995489188216e-8f);
    const f8 z = r * r;
    const f8 sr = ((splat (-1.9515295891e-4f) * z + splat (8.3321608736e-3f)) * z - splat (1.6666654611e-1f)) * z * r + r;
    const f8 cr = ((splat (2.443315711809948e-5f) * z - splat (1.388731625493765e-3f)) * z + splat (4.166664568298827e-2f)) * z * z
                  - splat (0.5f) * z + splat (1.0f);
    const m8 odd = lanes::nonZero (lanes::bits (n, 1));
    const f8 sa = lanes::select (odd, cr, sr), ca = lanes::select (odd, sr, cr);
    s = lanes::select (lanes::nonZero (lanes::bits (n, 2)), -sa, sa);
    c = lanes::select (lanes::nonZero (lanes::bits (lanes::addInt (n, lanes::splatInt (1)), 2)), -ca, ca);
}

// The principal square root of unit phasors: real parts >= 0.
LIVE_INLINE void halfAngle (f8 re, f8 im, f8& hr, f8& hi) noexcept
{
    const f8 zero = lanes::zero(), half = splat (0.5f);
    hr = lanes::sqrt (lanes::max (zero, half + half * re));
    hi = lanes::copysign (lanes::sqrt (lanes::max (zero, half - half * re)), im);
}

//==============================================================================
void fastFilter (const FastBankArrays& b, float input, float last) noexcept
{
    const f8 x = splat (input), xl = splat (last);
    const float* __restrict poleRe = b.poleRe;
    const float* __restrict poleIm = b.poleIm;
    const float* __restrict gain = b.gain;
    const float* __restrict smoothing = b.smoothing;
    const float* __restrict inRe = b.inRe;
    const float* __restrict inIm = b.inIm;
    const float* __restrict lastInRe = b.lastInRe;
    const float* __restrict lastInIm = b.lastInIm;
    float* __restrict s1Re = b.s1Re;
    float* __restrict s1Im = b.s1Im;
    float* __restrict s2Re = b.s2Re;
    float* __restrict s2Im = b.s2Im;
    float* __restrict a1Re = b.a1Re;
    float* __restrict a1Im = b.a1Im;
    float* __restrict a2Re = b.a2Re;
    float* __restrict a2Im = b.a2Im;
    float* __restrict power = b.power;

    for (int k = 0; k < b.bands; k += 8)
    {
        // The zero at the band's negative centre frequency, scaled to unit gain there.
        const f8 pr = lanes::load (poleRe + k), pi = lanes::load (poleIm + k), g = lanes::load (gain + k);
        const f8 s1r = lanes::load (s1Re + k), s1i = lanes::load (s1Im + k);
        const f8 lr = lanes::load (s2Re + k), li = lanes::load (s2Im + k);
        const f8 r1 = pr * s1r - pi * s1i + (lanes::load (inRe + k) * x - lanes::load (lastInRe + k) * xl);
        const f8 i1 = pr * s1i + pi * s1r + (lanes::load (inIm + k) * x - lanes::load (lastInIm + k) * xl);
        const f8 zr = pr * lr - pi * li + g * r1;
        const f8 zi = pr * li + pi * lr + g * i1;
        lanes::store (s1Re + k, r1);
        lanes::store (s1Im + k, i1);
        lanes::store (s2Re + k, zr);
        lanes::store (s2Im + k, zi);

        // The phase advance z conj (z a sample ago), smoothed twice.
        const f8 ar = zr * lr + zi * li, ai = zi * lr - zr * li;
        const f8 c = lanes::load (smoothing + k);
        const f8 a1r = lanes::load (a1Re + k), a1i = lanes::load (a1Im + k);
        const f8 b1r = a1r + c * (ar - a1r), b1i = a1i + c * (ai - a1i);
        lanes::store (a1Re + k, b1r);
        lanes::store (a1Im + k, b1i);
        const f8 a2r = lanes::load (a2Re + k), a2i = lanes::load (a2Im + k);
        lanes::store (a2Re + k, a2r + c * (b1r - a2r));
        lanes::store (a2Im + k, a2i + c * (b1i - a2i));
        lanes::store (power + k, zr * zr + zi * zi);
    }
}

void fastFlush (const FastBankArrays& b) noexcept
{
    float* const states[] = { b.s1Re, b.s1Im, b.s2Re, b.s2Im, b.a1Re, b.a1Im, b.a2Re, b.a2Im };
    for (float* v : states)
        for (int k = 0; k < b.bands; k += 8)
            lanes::store (v + k, lanes::flush (lanes::load (v + k), stateFloor));
}

void fastPartials (const FastBankArrays& b, float powerFloor, float gainFloor) noexcept
{
    const f8 zero = lanes::zero(), one = splat (1.0f), two = splat (2.0f);
    const f8 floor = splat (powerFloor), gainFloor2 = splat (gainFloor * gainFloor), quarter = splat (0.25f);

    for (int k = 0; k < b.bands; k += 8)
    {
        const f8 pw = lanes::load (b.power + k);
        const m8 peak = lanes::both (lanes::both (lanes::gt (pw, floor), lanes::gt (pw, lanes::load (b.power + k - 1))),
                                     lanes::ge (pw, lanes::load (b.power + k + 1)));

        // The phase advance, as a unit phasor.
        const f8 a2r = lanes::load (b.a2Re + k), a2i = lanes::load (b.a2Im + k);
        const f8 an2 = a2r * a2r + a2i * a2i;
        const m8 moving = lanes::gt (an2, zero);
        const f8 inv = lanes::select (moving, one / lanes::sqrt (lanes::select (moving, an2, one)), zero);
        const f8 cr = a2r * inv, ci = a2i * inv;

        // The band's response at +-w, H(+-w) = c (1 - q e^{-+iw}) ((1 - r) / D+-)^2 with
        // D+- = 1 - p e^{-+iw}. A
        // real partial c e^{iwt} + conj (c e^{iwt}) comes out as z = H(w) u + H(-w) conj (u),
        // u = c e^{iwt}: solved for u, that is the partial at the input, with the band's phase
        // and the image of its negative frequency taken out.
        const f8 pr = lanes::load (b.poleRe + k), pi = lanes::load (b.poleIm + k), g = lanes::load (b.gain + k);
        const f8 dpr = one - (pr * cr + pi * ci), dpi = -(pi * cr - pr * ci);
        const f8 dmr = one - (pr * cr - pi * ci), dmi = -(pi * cr + pr * ci);
        const f8 sp = g / (dpr * dpr + dpi * dpi), sm = g / (dmr * dmr + dmi * dmi);
        const f8 qpr = dpr * sp, qpi = -(dpi * sp), qmr = dmr * sm, qmi = -(dmi * sm);
        const f8 h2pr = qpr * qpr - qpi * qpi, h2pi = two * qpr * qpi;
        const f8 h2mr = qmr * qmr - qmi * qmi, h2mi = two * qmr * qmi;
        // Times the zero's response c (1 - q e^{-+iw}).
        const f8 zqr = lanes::load (b.zeroRe + k), zqi = lanes::load (b.zeroIm + k);
        const f8 zcr = lanes::load (b.zeroGainRe + k), zci = lanes::load (b.zeroGainIm + k);
        const f8 fpr = one - (zqr * cr + zqi * ci), fpi = -(zqi * cr - zqr * ci);
        const f8 fmr = one - (zqr * cr - zqi * ci), fmi = -(zqi * cr + zqr * ci);
        const f8 gpr = zcr * fpr - zci * fpi, gpi = zcr * fpi + zci * fpr;
        const f8 gmr = zcr * fmr - zci * fmi, gmi = zcr * fmi + zci * fmr;
        const f8 hpr = h2pr * gpr - h2pi * gpi, hpi = h2pr * gpi + h2pi * gpr;
        const f8 hmr = h2mr * gmr - h2mi * gmi, hmi = h2mr * gmi + h2mi * gmr;
        const f8 gain2 = hpr * hpr + hpi * hpi;
        const f8 det = gain2 - (hmr * hmr + hmi * hmi);

        const f8 zr = lanes::load (b.s2Re + k), zi = lanes::load (b.s2Im + k);
        const f8 ur = (hpr * zr + hpi * zi) - (hmr * zr + hmi * zi);
        const f8 ui = (hpr * zi - hpi * zr) - (hmi * zr - hmr * zi);
        const f8 mag2 = ur * ur + ui * ui;

        // A band whose strongest partial lies nearer another band's centre does not carry it:
        // far from their centres the skirts of wide bands are flat, so their powers have
        // maxima of their own. Nor can a band tell a partial from its image near 0 Hz.
        const m8 solved = lanes::both (lanes::both (lanes::ge (gain2, gainFloor2), lanes::gt (det, quarter * gain2)), lanes::gt (mag2, zero));
        const m8 carries = lanes::both (lanes::both (peak, moving), solved);
        const f8 im = lanes::select (carries, one / lanes::sqrt (lanes::select (carries, mag2, one)), zero);
        const f8 ppr = ur * im, ppi = ui * im;
        // A real sine's analytic half has half its amplitude.
        lanes::store (b.amplitude + k, lanes::select (carries, two * (mag2 * im) / lanes::select (carries, det, one), zero));
        lanes::store (b.phaseRe + k, ppr);
        lanes::store (b.phaseIm + k, ppi);
        lanes::store (b.advanceRe + k, cr);
        lanes::store (b.advanceIm + k, ci);

        // The half phasor, signed after the band's own of the sample before (or a neighbour's)
        // moved on by half the advance.
        f8 h0, h1, s0, s1;
        halfAngle (ppr, ppi, h0, h1);
        halfAngle (cr, ci, s0, s1);
        const m8 own = lanes::gt (lanes::load (b.carried + k), zero);
        const m8 left = lanes::gt (lanes::load (b.carried + k - 1), zero);
        const m8 right = lanes::gt (lanes::load (b.carried + k + 1), zero);
        const f8 lr = lanes::select (own, lanes::load (b.heldRe + k), lanes::select (left, lanes::load (b.heldRe + k - 1), lanes::load (b.heldRe + k + 1)));
        const f8 li = lanes::select (own, lanes::load (b.heldIm + k), lanes::select (left, lanes::load (b.heldIm + k - 1), lanes::load (b.heldIm + k + 1)));
        const f8 refRe = lr * s0 - li * s1, refIm = lr * s1 + li * s0;
        const m8 flip = lanes::both (lanes::either (own, lanes::either (left, right)), lanes::lt (h0 * refRe + h1 * refIm, zero));
        lanes::store (b.halfRe + k, lanes::select (flip, -h0, h0));
        lanes::store (b.halfIm + k, lanes::select (flip, -h1, h1));
    }
}

void fastSum (const FastBankArrays& b, float* subOut, float* upOut) noexcept
{
    const f8 zero = lanes::zero(), one = splat (1.0f);
    f8 sub = zero, up = zero;
    for (int k = 0; k < b.bands; k += 8)
    {
        const f8 amp = lanes::load (b.amplitude + k);
        const f8 hr = lanes::load (b.halfRe + k), hi = lanes::load (b.halfIm + k);
        const m8 on = lanes::gt (amp, zero);
        lanes::store (b.heldRe + k, lanes::select (on, hr, zero));
        lanes::store (b.heldIm + k, lanes::select (on, hi, zero));
        lanes::store (b.carried + k, lanes::select (on, one, zero));
        const f8 pr = lanes::load (b.phaseRe + k), pi = lanes::load (b.phaseIm + k);
        sub += amp * hr;
        up += lanes::load (b.upScale + k) * amp * (pr * pr - pi * pi);
    }
    *subOut = lanes::total (sub);
    *upOut = lanes::total (up);
}

void oscillators (const OscillatorArrays& o, float* subOut, float* upOut) noexcept
{
    f8 sub = lanes::zero(), up = lanes::zero();
    for (int i = 0; i < o.count; i += 8)
    {
        const f8 a = lanes::load (o.amplitude + i);
        const f8 r = lanes::load (o.re + i), m = lanes::load (o.im + i);
        // The octave up: the real part of the phasor to the fourth.
        const f8 d = r * r - m * m, e = (r + r) * m;
        sub += a * r;
        up += (a * lanes::load (o.upScale + i)) * (d * d - e * e);
        const f8 tr = lanes::load (o.turnRe + i), ti = lanes::load (o.turnIm + i);
        lanes::store (o.re + i, r * tr - m * ti);
        lanes::store (o.im + i, r * ti + m * tr);
        lanes::store (o.amplitude + i, a + lanes::load (o.step + i));
    }
    *subOut = lanes::total (sub);
    *upOut = lanes::total (up);
}

//==============================================================================
void mix (float* __restrict io, const float* __restrict sub, const float* __restrict up, const float* __restrict dry,
          const float* __restrict subGain, const float* __restrict upGain, int n) noexcept
{
    int j = 0;
   #if defined(__FMA__)
    for (; j + 8 <= n; j += 8)
    {
        __m256 inner = _mm256_mul_ps (_mm256_loadu_ps (subGain + j), _mm256_loadu_ps (sub + j));
        inner = _mm256_fmadd_ps (_mm256_loadu_ps (io + j), _mm256_loadu_ps (dry + j), inner);
        _mm256_storeu_ps (io + j, _mm256_fmadd_ps (_mm256_loadu_ps (up + j), _mm256_loadu_ps (upGain + j), inner));
    }
   #endif
    for (; j < n; ++j)
        io[j] = __builtin_fmaf (up[j], upGain[j], __builtin_fmaf (io[j], dry[j], subGain[j] * sub[j]));
}

void windowed (const float* x, const float* w, float* out, int n) noexcept
{
    for (int i = 0; i < n; i += 8)
        lanes::store (out + i, lanes::load (x + i) * lanes::load (w + i));
}

// Radix-4 decimation in frequency: on each block of span 4q, a[j], a[j + q], a[j + 2q], a[j + 3q]
// become their sum, and their differences turned by W^2j, W^j and W^3j (W = e^{-2 pi i / 4q}),
// as two radix-2 passes would leave them.
void radix4Pass (float* __restrict re, float* __restrict im, int half, int q, const float* __restrict wr, const float* __restrict wi) noexcept
{
    for (int b = 0; b < half; b += 4 * q)
        for (int j = 0; j < q; j += 8)
        {
            float* r0 = re + b + j;
            float* i0 = im + b + j;
            const f8 a0r = lanes::load (r0), a0i = lanes::load (i0);
            const f8 a1r = lanes::load (r0 + q), a1i = lanes::load (i0 + q);
            const f8 a2r = lanes::load (r0 + 2 * q), a2i = lanes::load (i0 + 2 * q);
            const f8 a3r = lanes::load (r0 + 3 * q), a3i = lanes::load (i0 + 3 * q);
            const f8 t0r = a0r + a2r, t0i = a0i + a2i, t1r = a0r - a2r, t1i = a0i - a2i;
            const f8 t2r = a1r + a3r, t2i = a1i + a3i, t3r = a1r - a3r, t3i = a1i - a3i;
            const f8 w1r = lanes::load (wr + j), w1i = lanes::load (wi + j);
            const f8 w2r = lanes::load (wr + q + j), w2i = lanes::load (wi + q + j);
            const f8 w3r = lanes::load (wr + 2 * q + j), w3i = lanes::load (wi + 2 * q + j);
            const f8 ur = t0r - t2r, ui = t0i - t2i;            // turned by W^2j
            const f8 vr = t1r + t3i, vi = t1i - t3r;            // t1 - i t3, by W^j
            const f8 xr = t1r - t3i, xi = t1i + t3r;            // t1 + i t3, by W^3j
            lanes::store (r0, t0r + t2r);
            lanes::store (i0, t0i + t2i);
            lanes::store (r0 + q, ur * w2r - ui * w2i);
            lanes::store (i0 + q, ur * w2i + ui * w2r);
            lanes::store (r0 + 2 * q, vr * w1r - vi * w1i);
            lanes::store (i0 + 2 * q, vr * w1i + vi * w1r);
            lanes::store (r0 + 3 * q, xr * w3r - xi * w3i);
            lanes::store (i0 + 3 * q, xr * w3i + xi * w3r);
        }
}

void realFFT (const FFTArrays& t, float* __restrict re, float* __restrict im, float* __restrict outRe, float* __restrict outIm) noexcept
{
    const int half = t.half;
    int q = half / 4;
    const float* wr = t.twiddleRe;
    const float* wi = t.twiddleIm;
    for (int p = 0; p < t.passes; ++p, q /= 4)
    {
        radix4Pass (re, im, half, q, wr, wi);
        wr += 3 * q;
        wi += 3 * q;
    }

    if (t.radix2)
    {
        const f8 w16r = lanes::load (t.twiddle16Re), w16i = lanes::load (t.twiddle16Im);
        for (int b = 0; b < half; b += 16)
        {
            const f8 ar = lanes::load (re + b), ai = lanes::load (im + b);
            const f8 cr = lanes::load (re + b + 8), ci = lanes::load (im + b + 8);
            const f8 dr = ar - cr, di = ai - ci;
            lanes::store (re + b, ar + cr);
            lanes::store (im + b, ai + ci);
            lanes::store (re + b + 8, dr * w16r - di * w16i);
            lanes::store (im + b + 8, dr * w16i + di * w16r);
        }
    }

    // The last three passes, on eight groups of eight at once: each group's elements loaded
    // as lanes, then turned into rows, so the passes run down the lanes and each output row
    // lands on eight consecutive places of the bit-reversed order. Group c + (half / 64) h,
    // h = rev3 (r), goes into row r: output e of it belongs at
    // rev3 (e) half / 8 + rev (c) 8 + r, with rev (c) = reversed[c * 64].
    constexpr float r2 = 0.70710678118654752440f;
    constexpr int rev3[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
    float* __restrict zr = t.zRe;
    float* __restrict zi = t.zIm;
    const int columns = half / 64;
    for (int c = 0; c < columns; ++c)
    {
        f8 xr[8], xi[8];
        for (int r = 0; r < 8; ++r)
        {
            const int at = 8 * (c + columns * rev3[r]);
            xr[r] = lanes::load (re + at);
            xi[r] = lanes::load (im + at);
        }
        lanes::transpose (xr);
        lanes::transpose (xi);

        // Span 8: sums, and differences turned by W_8^e.
        f8 yr[8], yi[8];
        for (int e = 0; e < 4; ++e)
        {
            yr[e] = xr[e] + xr[e + 4];
            yi[e] = xi[e] + xi[e + 4];
            yr[e + 4] = xr[e] - xr[e + 4];
            yi[e + 4] = xi[e] - xi[e + 4];
        }
        {
            const f8 k = splat (r2);
            const f8 ar = yr[5], ai = yi[5];
            yr[5] = (ar + ai) * k;
            yi[5] = (ai - ar) * k;
            const f8 br = yr[6];
            yr[6] = yi[6];
            yi[6] = -br;
            const f8 cr = yr[7], ci = yi[7];
            yr[7] = (ci - cr) * k;
            yi[7] = -(cr + ci) * k;
        }

        // Spans 4 and 2 on each half.
        const int base = 8 * t.reversed[c * 64];
        for (int g = 0; g < 8; g += 4)
        {
            const f8 ar = yr[g] + yr[g + 2], ai = yi[g] + yi[g + 2], cr = yr[g] - yr[g + 2], ci = yi[g] - yi[g + 2];
            const f8 br = yr[g + 1] + yr[g + 3], bi = yi[g + 1] + yi[g + 3];
            const f8 dr = yi[g + 1] - yi[g + 3], di = yr[g + 3] - yr[g + 1];    // (x1 - x3) * -i
            const f8 outRe4[4] = { ar + br, ar - br, cr + dr, cr - dr };
            const f8 outIm4[4] = { ai + bi, ai - bi, ci + di, ci - di };
            for (int e = 0; e < 4; ++e)
            {
                const int at = rev3[g + e] * (half / 8) + base;
                lanes::store (zr + at, outRe4[e]);
                lanes::store (zi + at, outIm4[e]);
            }
        }
    }
    zr[half] = zr[0];
    zi[half] = zi[0];

    // X[k] = E[k] + e^{-2 pi i k / N} O[k], with E = (Z[k] + conj Z[half - k]) / 2 and
    // O = -i (Z[k] - conj Z[half - k]) / 2. Z[half - k] for eight k from k on: the eight
    // places from half - k - 7 on, turned round (zRe and zIm hold 8 places below 0).
    const f8 h = splat (0.5f);
    for (int k = 0; k <= half; k += 8)
    {
        const f8 ar = lanes::load (zr + k), ai = lanes::load (zi + k);
        const f8 cr = lanes::reverse (lanes::load (zr + half - k - 7)), ci = -lanes::reverse (lanes::load (zi + half - k - 7));
        const f8 er = h * (ar + cr), ei = h * (ai + ci);
        const f8 odr = h * (ai - ci), odi = -(h * (ar - cr));
        const f8 ur = lanes::load (t.unpackRe + k), ui = lanes::load (t.unpackIm + k);
        lanes::store (outRe + k, er + (odr * ur - odi * ui));
        lanes::store (outIm + k, ei + (odr * ui + odi * ur));
    }
}

float spectrumPower (const float* re, const float* im, float* power, float* magnitude, int n, int from, int to) noexcept
{
    f8 strongest = lanes::zero();
    for (int k = 0; k < n; k += 8)
    {
        const f8 r = lanes::load (re + k), i = lanes::load (im + k);
        const f8 p = r * r + i * i;
        lanes::store (power + k, p);
        lanes::store (magnitude + k, lanes::sqrt (p));
        const m8 index = lanes::indices (k);
        const m8 inside = lanes::both (lanes::ltInt (index, lanes::splatInt (to + 1)), lanes::ltInt (lanes::splatInt (from - 1), index));
        strongest = lanes::max (strongest, lanes::select (inside, p, lanes::zero()));
    }
    return lanes::largest (strongest);
}

int localMaxima (const float* power, int from, int to, float floor, int* out) noexcept
{
    const f8 least = splat (floor);
    const m8 end = lanes::splatInt (to + 1);
    int count = 0;
    for (int k = from; k <= to; k += 8)
    {
        const f8 p = lanes::load (power + k);
        const m8 peak = lanes::both (lanes::both (lanes::gt (p, least), lanes::gt (p, lanes::load (power + k - 1))),
                                     lanes::both (lanes::ge (p, lanes::load (power + k + 1)), lanes::ltInt (lanes::indices (k), end)));
        for (int l = 0; l < 8; ++l)
        {
            out[count] = k + l;
            count -= lanes::lane (peak, l);
        }
    }
    return count;
}

void peakEstimates (const PeakArrays& p, int count) noexcept
{
    const f8 zero = lanes::zero(), one = splat (1.0f), two = splat (2.0f), half = splat (0.5f);
    const f8 pi = splat (3.14159265358979323846f);
    for (int i = 0; i < count; i += 8)
    {
        const f8 m0 = lanes::load (p.below + i), m1 = lanes::load (p.at + i), m2 = lanes::load (p.above + i);
        const f8 curve = m0 - two * m1 + m2;
        const m8 bent = lanes::lt (curve, zero);
        const f8 parabola = lanes::select (bent, lanes::clamp (half * (m0 - m2) / lanes::select (bent, curve, one), -0.5f, 0.5f), zero);

        // The advance of the bin's phase over the hop, less the bin's own.
        const f8 xr = lanes::load (p.re + i), xi = lanes::load (p.im + i);
        const f8 yr = lanes::load (p.lastRe + i), yi = lanes::load (p.lastIm + i);
        const f8 tr = lanes::load (p.hopTurnRe + i), ti = lanes::load (p.hopTurnIm + i);
        const f8 dr = xr * yr + xi * yi, di = xi * yr - xr * yi;
        const f8 deviation = atan2 (dr * ti + di * tr, dr * tr - di * ti) * splat (p.binsPerRadianOfHop);
        const m8 known = lanes::both (lanes::gt (yr * yr + yi * yi, splat (1e-4f) * (xr * xr + xi * xi)),
                                      lanes::lt (lanes::abs (deviation - parabola), one));
        const f8 offset = lanes::select (known, deviation, parabola);

        // The Hann window's gain delta bins off its centre: sinc (delta) / (1 - delta^2).
        const f8 delta = lanes::clamp (offset, -0.9f, 0.9f);
        f8 s, c;
        sinCos (pi * delta, s, c);
        const m8 off = lanes::gt (lanes::abs (delta), splat (1e-6f));
        const f8 sinc = lanes::select (off, s / (pi * lanes::select (off, delta, one)), one);
        const f8 gain = sinc / (one - delta * delta);
        lanes::store (p.offset + i, offset);
        lanes::store (p.amplitude + i, splat (p.amplitudePerMagnitude) * m1 / gain);
        const m8 some = lanes::gt (m1, zero);
        const f8 inv = lanes::select (some, one / lanes::select (some, m1, one), zero);
        lanes::store (p.phaseRe + i, xr * inv);
        lanes::store (p.phaseIm + i, xi * inv);
    }
}

void anchor (const AnchorArrays& a, int count) noexcept
{
    const f8 zero = lanes::zero(), one = splat (1.0f), half = splat (0.5f);
    const f8 binWidth = splat (a.binWidth), correction = splat (a.phaseGain * a.inverseHop);
    for (int i = 0; i < count; i += 8)
    {
        const m8 on = lanes::gt (lanes::load (a.continues + i), zero);
        const f8 bin = lanes::load (a.bin + i), measured = lanes::load (a.offset + i), target = lanes::load (a.amplitude + i);

        // A continued partial's frequency is smoothed: what its neighbours leak into its bin
        // moves the measured one a little from one analysis to the next. The phase now is that
        // at the window's centre moved on by the frequency over the lag.
        const f8 place = lanes::load (a.oldPlace + i);
        const f8 offset = lanes::select (on, place + splat (a.smoothing) * (measured - place), measured);
        f8 s, c;
        sinCos (lanes::load (a.baseTurn + i) + offset * splat (a.binWidth * a.lag), s, c);
        const f8 cr = lanes::load (a.phaseRe + i), ci = lanes::load (a.phaseIm + i);
        const f8 pr = cr * c - ci * s, pim = cr * s + ci * c;

        // The half phasor whose sign follows the reference: its real part is the octave down,
        // its fourth power the octave up.
        f8 hr, hi;
        halfAngle (pr, pim, hr, hi);
        const m8 flip = lanes::lt (hr * lanes::load (a.refRe + i) + hi * lanes::load (a.refIm + i), zero);
        hr = lanes::select (flip, -hr, hr);
        hi = lanes::select (flip, -hi, hi);

        // Continued: from where the oscillator is, turning so as to make up part of the way to
        // the partial's phase over the next hop. Else there at once.
        const f8 osr = lanes::load (a.oldRe + i), osi = lanes::load (a.oldIm + i);
        const f8 sn2 = osr * osr + osi * osi;
        const m8 some = lanes::gt (sn2, zero);
        const f8 sn = lanes::select (some, one / lanes::sqrt (lanes::select (some, sn2, one)), zero);
        const f8 zsr = lanes::select (on, osr * sn, hr), zsi = lanes::select (on, osi * sn, hi);
        const f8 es = lanes::select (on, atan2 (hi * zsr - hr * zsi, hr * zsr + hi * zsi), zero);

        const f8 w = binWidth * (bin + offset);
        f8 ss, sc, as, ac;
        sinCos (half * w + es * correction, ss, sc);
        sinCos (w, as, ac);
        const f8 from = lanes::select (on, lanes::load (a.oldAmplitude + i), lanes::load (a.start + i));

        lanes::store (a.re + i, zsr);
        lanes::store (a.im + i, zsi);
        lanes::store (a.turnRe + i, sc);
        lanes::store (a.turnIm + i, ss);
        lanes::store (a.amplitudeNow + i, from);
        lanes::store (a.step + i, (target - from) * splat (a.inverseHop));
        lanes::store (a.target + i, target);
        lanes::store (a.upScale + i, lanes::clamp ((splat (a.upTop) - w * splat (0.15915494309f)) / splat (a.upFade), 0.0f, 1.0f));
        lanes::store (a.frequency + i, w);
        lanes::store (a.advanceRe + i, ac);
        lanes::store (a.advanceIm + i, as);
        lanes::store (a.offsetNow + i, offset);
    }
}

#undef LIVE_INLINE
} // namespace

extern const Kernels LIVE_KERNELS_TABLE;
const Kernels LIVE_KERNELS_TABLE { fastFilter, fastFlush, fastPartials, fastSum, oscillators, mix, windowed, realFFT, spectrumPower,
                                  localMaxima, peakEstimates, anchor,
                                  LIVE_KERNELS_NAME };

} // namespace glimmerdun::live
