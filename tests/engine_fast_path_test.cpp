/*
 * Measures the fast path's routines against libm or the exact path, from single kernels up to
 * whole voices. Steps that only move, add and multiply must agree to the bit, while kernels that
 * approximate a function are allowed an ulp or a small relative error. Both sides of a comparison
 * get the same generated input, with NaN, infinities and zeros judged separately where rounding is
 * allowed. The seeds are fixed, so a failure repeats. Tests on the FastPath fixture are skipped
 * where the processor has no vector loops.
 */
#include "octave_engine.h"
#include "engine_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using glimmerdun::BinMaths;

using namespace engine_signals;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sampleRate = 48000.0;

// Copies the bytes because reading a float through an integer pointer is undefined in C++.
// Comparing these patterns is stricter than ==: it tells -0 (0x80000000) from +0, and finds two
// NaNs equal only if sign and payload match.
uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// Units in the last place between two floats of the same sign.
int64_t ulpsApart (float a, float b)
{
    // Neighbouring floats of one sign have consecutive bit patterns: 1.0 is 0x3F800000 and the
    // next float up is 0x3F800001, so they are 1 apart. The 64-bit casts keep the difference from
    // wrapping below zero. +0 against -0 gives 2^31, so a zero of the wrong sign fails a limit of
    // one or two.
    return std::abs ((int64_t) bitsOf (a) - (int64_t) bitsOf (b));
}

// Inverse of bitsOf. It lets a test count through bit patterns as integers and so visit floats one
// by one, with the top bit set for the negative ones.
float floatOf (uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// 60 s of stereo: a chord, noise bursts, a plucked tone and silence, in turn; the
// right channel plays them a little differently.
struct Music
{
    std::vector<float> left, right;
};

// Steps through four sections of 2.5 s, so the pattern repeats every 10 s and 60 s hold six
// rounds. At t = 6 s, 6 / 2.5 = 2.4 selects section 2, the plucked tone, with local = 1 s.
Music makeMusic (double seconds)
{
    const auto n = (size_t) (seconds * sampleRate);
    Music m { std::vector<float> (n), std::vector<float> (n) };
    uint32_t seed = 12345u;
    // Keeps the upper 24 bits of the seed, 0 to 16777215, and maps them to -1 up to just below 1.
    // Unsigned arithmetic wraps on overflow, so the sequence is the same on every platform.
    auto rand = [&seed] { seed = seed * 1664525u + 1013904223u; return (double) (seed >> 8) / 8388608.0 - 1.0; };

    // A loop of 218 samples repeats at 48000 / 218, about 220 Hz. Its content outlives the
    // section, but the refill at the start of the next plucked section replaces it.
    std::vector<double> string (218, 0.0);
    size_t stringPos = 0;

    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / sampleRate;
        const int section = (int) std::fmod (t / 2.5, 4.0);
        const double local = std::fmod (t, 2.5);
        double l = 0.0, r = 0.0;

        switch (section)
        {
            case 0:   // a chord that swells and fades
            {
                const double env = std::sin (pi * local / 2.5);
                for (double f : { 196.0, 246.94, 293.66, 392.0 })
                {
                    l += 0.12 * env * std::sin (2.0 * pi * f * t);
                    // The factor 1.0059 raises the right channel by about 10 cents and 0.3 shifts
                    // its phase, so the channels differ throughout the chord.
                    r += 0.12 * env * std::sin (2.0 * pi * f * 1.0059 * t + 0.3);
                }
                break;
            }
            case 1:   // noise bursts of 150 ms
            {
                // Each period of 0.4 s has noise in its first 0.15 s. The generator advances only
                // while a burst is on, and once for each channel, so left and right get different
                // noise.
                const bool on = std::fmod (local, 0.4) < 0.15;
                l = on ? 0.3 * rand() : 0.0;
                r = on ? 0.2 * rand() : 0.0;
                break;
            }
            case 2:   // a plucked string, picked every 0.8 s
            {
                // Holds within one sample period after a multiple of 0.8 s. Refilling the whole
                // loop with noise is the pick.
                if (std::fmod (local, 0.8) < 1.0 / sampleRate)
                    for (auto& s : string)
                        s = 0.5 * rand();

                const size_t next = (stringPos + 1) % string.size();
                // Averaging two neighbouring samples removes the high partials fastest, and 0.996
                // makes the rest decay, so the noise settles into a fading tone. The result goes
                // back into the slot just read and is averaged again on the next round.
                const double y = 0.996 * 0.5 * (string[stringPos] + string[next]);
                string[stringPos] = y;
                stringPos = next;
                l = y;
                r = 0.7 * y;
                break;
            }
            default:  // silence
                break;
        }

        m.left[i] = (float) l;
        m.right[i] = (float) r;
    }

    return m;
}

// Sums in double, so small squares are not lost in a long stretch. The caller keeps start + length
// within the vector and length above 0, as an empty stretch would give 0 / 0.
double rms (const std::vector<float>& y, size_t start, size_t length)
{
    double sum = 0.0;

    for (size_t i = start; i < start + length; ++i)
        sum += (double) y[i] * y[i];

    return std::sqrt (sum / (double) length);
}

// GTEST_SKIP in SetUp keeps the test body from running, so a processor without vector loops
// reports these tests as skipped instead of comparing the exact loops with themselves.
class FastPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! fastLoopsAvailable())
            GTEST_SKIP() << "no vector loops for this processor (AVX2 and FMA on x86-64): the fast path runs the exact ones";
    }
};
} // namespace

TEST_F (FastPath, RemainderGivesTheBitsOfLibmOverTheRangesThatOccur)
{
    // Every float from 2^-3 to 2048 of either sign (analysis and synthesis arguments stay
    // below about 1700), every 61st float below that, and the special values.
    std::vector<float> inputs;
    // Inputs are checked in batches, as all of them at once would need about a gigabyte for each
    // copy. clear() keeps the capacity, so the vector fills to the same size each time without
    // reallocating.
    inputs.reserve (1u << 20);
    size_t checked = 0;

    // Runs the kernel in place on a copy, because the untouched inputs are still needed for libm's
    // answer and for the message. A NaN need only be a NaN; everything else, signed zeros
    // included, must match to the bit.
    auto flush = [&]
    {
        std::vector<float> fast = inputs;
        kernels (BinMaths::fast).remainderTwoPi (fast.data(), (int) fast.size());

        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const float expected = std::remainder (inputs[i], glimmerdun::twoPi);

            if (std::isnan (expected))
            {
                ASSERT_TRUE (std::isnan (fast[i])) << inputs[i];
            }
            else
            {
                ASSERT_EQ (bitsOf (fast[i]), bitsOf (expected)) << "x = " << inputs[i] << " (bits " << std::hex << bitsOf (inputs[i]) << ")";
            }
        }

        checked += inputs.size();
        inputs.clear();
    };

    // From 2^-3 to 2^11 there are 14 powers of two with 2^23 floats each, so the dense loop below
    // visits 117440512 values for each sign.
    const uint32_t low = bitsOf (0.125f), high = bitsOf (2048.0f);

    for (uint32_t sign : { 0u, 0x80000000u })
    {
        // The pattern of 0.125 is 0x3E000000, or 1040187392, so a stride of 61 leaves about 17
        // million values for each sign.
        for (uint32_t b = 0; b < low; b += 61)
        {
            inputs.push_back (floatOf (b | sign));
            if (inputs.size() == inputs.capacity()) flush();
        }

        for (uint32_t b = low; b < high; ++b)
        {
            inputs.push_back (floatOf (b | sign));
            if (inputs.size() == inputs.capacity()) flush();
        }
    }

    const float inf = std::numeric_limits<float>::infinity();

    // Infinities and NaN must give NaN. The large finite values lie beyond the dense range, and
    // the smallest denormal, pattern 1, is one the stride of 61 steps over.
    for (float x : { 0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e30f, -3e6f, 1048577.0f,
                     std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::max() })
        inputs.push_back (x);

    // Checks what the loops left in the batch together with the special values, which no earlier
    // flush has seen.
    flush();
    // The dense range alone gives 2 * 117440512 = 234881024 inputs, so a loop that ended early
    // would show here.
    EXPECT_GT (checked, 200000000u);
}

// The vector routines against libm, lane by lane, over the values a voice gives them and the
// special ones: SLEEF's u10 routines are within one ulp, the magnitude within one of hypot.
TEST_F (FastPath, RoutinesStayWithinAnUlpOfLibm)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> a, b;
    uint32_t seed = 5u;
    auto rand = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) ((double) (seed >> 8) / 8388608.0 - 1.0); };

    for (int i = 0; i < 200000; ++i)
    {
        // The exponent lies between -70 and 69 and is shared by the pair. With a scale for each,
        // one part would mostly swamp the other and the angles would crowd around the axes.
        const float scale = std::ldexp (1.0f, (int) (rand() * 70.0f));
        a.push_back (rand() * scale);
        b.push_back (rand() * scale);
    }

    // Takes all 64 pairs, since the special cases depend on both arguments: hypot of an infinity
    // and a NaN is infinity, and 3.4e38 with 3e38 overflows to infinity.
    for (float x : { 0.0f, -0.0f, inf, -inf, nan, 1e-40f, -3e38f, 3.4e38f })
        for (float y : { 0.0f, -0.0f, inf, -inf, nan, 1.0f, -2.5e-39f, 3e38f })
        {
            a.push_back (x);
            b.push_back (y);
        }

    const auto n = (int) a.size();
    std::vector<float> out (a.size()), sine (a.size()), cosine (a.size());
    const auto& fast = kernels (BinMaths::fast);

    // Infinity and zero must compare equal, though == accepts a zero of either sign; other values
    // may be one ulp off. An ASSERT in here leaves only the lambda, so the remaining lanes are
    // still checked after a failure.
    const auto check = [] (const char* what, float got, float expected, float x, float y)
    {
        if (std::isnan (expected))
        {
            ASSERT_TRUE (std::isnan (got)) << what << " (" << x << ", " << y << ")";
        }
        else if (std::isinf (expected) || expected == 0.0f)
        {
            ASSERT_EQ (got, expected) << what << " (" << x << ", " << y << ")";
        }
        else
        {
            ASSERT_LE (ulpsApart (got, expected), 1) << what << " (" << x << ", " << y << "): " << got << " against " << expected;
        }
    };

    fast.atan2 (a.data(), b.data(), out.data(), n);
    for (size_t i = 0; i < a.size(); ++i)
        check ("atan2", out[i], std::atan2 (a[i], b[i]), a[i], b[i]);

    fast.magnitude (a.data(), b.data(), out.data(), n);
    for (size_t i = 0; i < a.size(); ++i)
        check ("magnitude", out[i], std::hypot (a[i], b[i]), a[i], b[i]);

    // Sine and cosine of the phases a synthesis gives them: IEEE remainders, within a half turn.
    std::vector<float> phases (a.size());
    // An infinite or NaN input becomes a NaN phase, so the sine and cosine of those lanes must be
    // NaN as well.
    for (size_t i = 0; i < a.size(); ++i)
        phases[i] = std::remainder (a[i], glimmerdun::twoPi);

    fast.sincos (phases.data(), sine.data(), cosine.data(), n);
    for (size_t i = 0; i < a.size(); ++i)
    {
        check ("sine", sine[i], std::sin (phases[i]), phases[i], 0.0f);
        check ("cosine", cosine[i], std::cos (phases[i]), phases[i], 0.0f);
    }
}

// The bin moves, the overlap-add and the mixes round nothing a processor could round otherwise:
// the vector loops must give the exact loops' bits, also for special values.
TEST_F (FastPath, ExactStepsGiveTheExactLoopsBits)
{
    using glimmerdun::numBins;
    using glimmerdun::frameSize;
    const auto& fast = kernels (BinMaths::fast);
    const auto& exact = kernels (BinMaths::exact);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();

    // Finite values get exponents from -30 to 29. Special ones go into every 37th place: index 0
    // takes odd[0], 37 takes odd[1], 74 takes odd[2], and as 37 % 6 is 1, all six come round. 37
    // is also odd, so they fall into different lanes of a vector of eight.
    auto values = [] (size_t n, uint32_t seed, bool specials)
    {
        std::vector<float> x (n);
        for (size_t i = 0; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            x[i] = std::ldexp ((float) ((double) (seed >> 8) / 8388608.0 - 1.0), (int) (seed % 60) - 30);
        }
        if (specials)
        {
            const float odd[] = { 0.0f, -0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                  3e38f, 1e-40f };
            for (size_t i = 0; i < n; i += 37)
                x[i] = odd[i % 6];
        }
        return x;
    };

    // Compares patterns, so even a NaN must have the same sign and payload in both, and the two
    // zeros count as different.
    const auto same = [] (const std::vector<float>& a, const std::vector<float>& b, const char* what)
    {
        ASSERT_EQ (a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ (bitsOf (a[i]), bitsOf (b[i])) << what << ", value " << i;
    };

    for (bool specials : { false, true })
    {
        SCOPED_TRACE (specials ? "with special values" : "finite");
        const auto m = values (numBins, 3u, specials), mw = values (numBins, 4u, specials);

        for (float ratio : { 0.5f, 2.0f, 1.5f })
        {
            // One side starts at 9 and the other at -9, so a bin that either loop leaves unwritten
            // shows up as a difference.
            std::vector<float> magA (numBins, 9.0f), freqA (numBins, 9.0f), magB (numBins, -9.0f), freqB (numBins, -9.0f);
            fast.move (ratio, m.data(), mw.data(), magA.data(), freqA.data());
            exact.move (ratio, m.data(), mw.data(), magB.data(), freqB.data());
            same (magA, magB, "moved magnitude");
            same (freqA, freqB, "moved frequency");
        }

        const auto frame = values (frameSize, 5u, false), window = values (frameSize, 6u, false);

        // The delay line is a ring: value i of the frame comes from (oldest + i) % frameSize, so
        // each start puts the wrap in a different place.
        for (int oldest : { 0, 256, 1792 })
        {
            // The first values, as many as zeros says, must be 0 whatever the delay line holds
            // there, even NaN. Counts of 1 and 7 end inside a group of eight floats, and frameSize
            // leaves nothing to window.
            for (int zeros : { 0, 1, 7, 300, 1900, frameSize })
            {
                const auto delay = values (frameSize, 15u, specials);
                std::vector<float> a (frameSize, 9.0f), b (frameSize, -9.0f), expected (frameSize);
                fast.windowFrame (delay.data(), oldest, zeros, window.data(), a.data());
                exact.windowFrame (delay.data(), oldest, zeros, window.data(), b.data());
                for (int i = 0; i < frameSize; ++i)
                    expected[(size_t) i] = i < zeros ? 0.0f : delay[(size_t) ((oldest + i) % frameSize)] * window[(size_t) i];
                same (a, b, "window");
                same (a, expected, "window");
            }
        }

        // The second start is one hop before the ring's end, so a frame longer than a hop has to
        // wrap to the beginning.
        for (int start : { 0, glimmerdun::outputRingSize - glimmerdun::hopSize })
        {
            auto ringA = values (glimmerdun::outputRingSize, 7u, specials), ringB = ringA;
            auto bad = frame;
            // One non-finite value in the frame must make overlapAdd return false, while special
            // values already in the ring must not: the good frame expects true even with those
            // present. The rings are compared after both calls, so the two paths must also treat
            // the rejected frame alike.
            bad[1000] = specials ? nan : inf;
            EXPECT_TRUE (fast.overlapAdd (frame.data(), 0.25f, window.data(), ringA.data(), start, true));
            EXPECT_TRUE (exact.overlapAdd (frame.data(), 0.25f, window.data(), ringB.data(), start, true));
            EXPECT_FALSE (fast.overlapAdd (bad.data(), 0.25f, window.data(), ringA.data(), start, true));
            EXPECT_FALSE (exact.overlapAdd (bad.data(), 0.25f, window.data(), ringB.data(), start, true));
            same (ringA, ringB, "overlap-add");
        }

        // Lengths below, at and above one group of eight floats; 255 is 31 groups and 7 left over.
        for (int n : { 1, 7, 8, 255, 256 })
        {
            const auto in = values ((size_t) n, 8u, specials), g1 = values ((size_t) n, 9u, specials),
                       g2 = values ((size_t) n, 10u, specials), g3 = values ((size_t) n, 11u, specials);
            auto delayA = values ((size_t) n, 12u, specials), subA = values ((size_t) n, 13u, specials), upA = values ((size_t) n, 14u, specials);
            auto delayB = delayA, subB = subA, upB = upA, outA = in, outB = in;
            // Input and output are the same buffer, so an input has to be read before its place is
            // overwritten. Afterwards the delay line holds the input and the sub and up slots are
            // zero.
            fast.takeAndMix (outA.data(), delayA.data(), subA.data(), upA.data(), g1.data(), g2.data(), g3.data(), outA.data(), n);
            exact.takeAndMix (outB.data(), delayB.data(), subB.data(), upB.data(), g1.data(), g2.data(), g3.data(), outB.data(), n);
            same (outA, outB, "mix");
            same (delayA, in, "delay line");
            same (delayB, in, "delay line");
            same (subA, std::vector<float> ((size_t) n, 0.0f), "emptied slots");
            same (upB, std::vector<float> ((size_t) n, 0.0f), "emptied slots");

            auto yA = in, yB = in;
            fast.crossfadeAndLimit (yA.data(), g1.data(), g2.data(), n);
            exact.crossfadeAndLimit (yB.data(), g1.data(), g2.data(), n);
            same (yA, yB, "crossfade");
        }
    }
}

// A plain TEST, so it also runs without vector loops. A NaN or negative magnitude gives NaN in
// both parts, while an infinite magnitude keeps an infinite real part even where the phase is NaN
// or infinite.
TEST (Polar, SpecialValuesFollowTheirRules)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Row { float magnitude, phase; float re, im; };   // NaN in re or im means NaN expected
    const Row rows[] = {
        { nan, 1.0f, nan, nan },
        { -1.0f, 1.0f, nan, nan },
        { 2.0f, nan, nan, nan },
        { inf, nan, inf, nan },
        { inf, inf, inf, nan },
        { 2.0f, inf, nan, nan },
        { inf, 0.0f, inf, 0.0f },        // inf * sin 0 is NaN, replaced by 0
        { 0.0f, 1.0f, 0.0f, 0.0f },
        { 2.0f, 0.0f, 2.0f, 0.0f },
    };

    for (const auto& row : rows)
    {
        const auto y = polar (row.magnitude, row.phase);
        const auto check = [&row] (float got, float expected, const char* part)
        {
            if (std::isnan (expected))
            {
                EXPECT_TRUE (std::isnan (got)) << part << " of (" << row.magnitude << ", " << row.phase << ")";
            }
            else
            {
                EXPECT_EQ (got, expected) << part << " of (" << row.magnitude << ", " << row.phase << ")";
            }
        };
        check (y.real(), row.re, "real");
        check (y.imag(), row.im, "imag");
    }

    // An ordinary value beside the special rows: 2 * sin 0.5 is about 0.9589.
    EXPECT_NEAR (polar (2.0f, 0.5f).imag(), 2.0 * std::sin (0.5), 1e-6);
}

TEST_F (FastPath, SynthesisOfSpecialMagnitudesMatchesTheExactLoop)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> mag (glimmerdun::numBins), freq (glimmerdun::numBins), phaseFast (glimmerdun::numBins), phaseExact;

    for (int k = 0; k < glimmerdun::numBins; ++k)
    {
        // The patterns repeat after 7, 3 and 11 bins. These share no factor, so the combinations
        // of magnitude, frequency and phase repeat only after 231 bins.
        const float specials[] = { 0.0f, nan, inf, -1.0f, 1e-12f, 0.25f, 3.0e38f };
        mag[(size_t) k] = specials[k % 7];
        freq[(size_t) k] = k % 3 == 0 ? inf : 0.01f * (float) k;
        phaseFast[(size_t) k] = k % 11 == 0 ? nan : 0.001f * (float) k;
    }

    // Copied once the values are filled in, so both paths start from the same phases, each in its
    // own buffer.
    phaseExact = phaseFast;
    std::vector<std::complex<float>> fast ((size_t) glimmerdun::frameSize), exact ((size_t) glimmerdun::frameSize);
    synthesise (BinMaths::fast, mag.data(), freq.data(), phaseFast.data(), fast.data());
    synthesise (BinMaths::exact, mag.data(), freq.data(), phaseExact.data(), exact.data());

    for (size_t k = 0; k < (size_t) glimmerdun::frameSize; ++k)
    {
        for (int part = 0; part < 2; ++part)
        {
            const float a = part == 0 ? fast[k].real() : fast[k].imag();
            const float b = part == 0 ? exact[k].real() : exact[k].imag();

            if (std::isnan (b))
            {
                ASSERT_TRUE (std::isnan (a)) << "bin " << k << " part " << part;
            }
            else if (std::isinf (b) || b == 0.0f)
            {
                // The absolute values are compared, so the sign of an infinity or a zero is left
                // open here.
                ASSERT_EQ (std::fabs (a), std::fabs (b)) << "bin " << k << " part " << part;
            }
            else
            {
                // The limit is relative, 2e-6 of the exact value, or about 17 times the float
                // epsilon of 1.19e-7.
                ASSERT_NEAR (a, b, 2e-6 * std::fabs (b)) << "bin " << k << " part " << part;
            }
        }
    }
}

TEST_F (FastPath, AnalysisGivesThePhasesAndSumsOfTheExactLoop)
{
    // Random bins over a wide range of magnitudes, with zeros, denormals, huge parts that
    // would overflow a squared sum in float, and a whole group of zeros.
    const int n = glimmerdun::numBins;
    std::vector<std::complex<float>> spectrum ((size_t) n);
    uint32_t seed = 77u;
    auto rand = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) ((double) (seed >> 8) / 8388608.0 - 1.0); };

    for (int i = 0; i < n; ++i)
    {
        const float scale = std::ldexp (1.0f, (int) (rand() * 60.0f));
        spectrum[(size_t) i] = { rand() * scale, rand() * scale };
    }

    // 200 is 25 * 8, so these bins fill one group of eight counted from bin 0.
    for (int i = 200; i < 208; ++i)
        spectrum[(size_t) i] = { 0.0f, 0.0f };

    // The magnitude is 3e38 * sqrt 2, about 4.24e38, above the largest float of 3.4e38, so it
    // becomes infinite although both parts are finite.
    spectrum[3] = { 3.0e38f, 3.0e38f };
    spectrum[4] = { std::numeric_limits<float>::denorm_min(), -0.0f };
    // A negative real part with a +0 imaginary part has the phase +pi, the very end of the range.
    spectrum[512] = { -2.5f, 0.0f };
    spectrum[(size_t) n - 1] = { 7.0f, 0.0f };

    for (float ratio : { 0.5f, 2.0f })
    {
        std::vector<float> phaseFast ((size_t) n, 0.25f), magFast ((size_t) n, 0.0f), freqFast ((size_t) n, 0.0f);
        auto phaseExact = phaseFast, magExact = magFast, freqExact = freqFast;
        analyseAndMove (BinMaths::fast, ratio, spectrum.data(), phaseFast.data(), magFast.data(), freqFast.data());
        analyseAndMove (BinMaths::exact, ratio, spectrum.data(), phaseExact.data(), magExact.data(), freqExact.data());

        for (int i = 0; i < n; ++i)
        {
            ASSERT_LE (ulpsApart (phaseFast[(size_t) i], phaseExact[(size_t) i]), 1) << "phase of bin " << i << ", ratio " << ratio;

            // One term per bin for the octave up (within an ulp of hypot), two for the octave down.
            ASSERT_LE (ulpsApart (magFast[(size_t) i], magExact[(size_t) i]), ratio == 2.0f ? 1 : 2)
                << "magnitude into bin " << i << ", ratio " << ratio << ": " << magFast[(size_t) i] << " against " << magExact[(size_t) i];

            // Frequencies differ by the phases' and magnitudes' ulps; an overflowed one must overflow alike.
            if (std::isinf (freqExact[(size_t) i]))
                ASSERT_EQ (freqFast[(size_t) i], freqExact[(size_t) i]) << "weighted frequency into bin " << i << ", ratio " << ratio;
            else
                ASSERT_NEAR (freqFast[(size_t) i], freqExact[(size_t) i], 1e-5f * std::fabs (freqExact[(size_t) i]) + 1e-30f)
                    << "weighted frequency into bin " << i << ", ratio " << ratio;
        }
    }
}

//==============================================================================
// The fast path against the exact one on 60 s of music-like stereo input.
TEST_F (FastPath, SoundsTheSameAsTheExactPath)
{
    const auto music = makeMusic (60.0);
    const size_t n = music.left.size();

    // The dry path is shared.
    {
        auto fast = std::make_unique<glimmerdun::OctaveDSP>();
        auto exact = std::make_unique<glimmerdun::ExactOctaveDSP>();

        for (size_t i = 0; i < 20000; ++i)
        {
            const auto a = fast->tick (music.left[i], music.right[i], 1.0f, 0.0f, 0.0f);
            const auto b = exact->tick (music.left[i], music.right[i], 1.0f, 0.0f, 0.0f);
            ASSERT_EQ (a, b) << "tick " << i;
        }
    }

    const size_t stretch = 4800;                    // 100 ms
    const size_t startWindow = 2400 + 2048;         // the first 50 ms of output after the latency

    for (const auto* channel : { &music.left, &music.right })
    {
        for (float ratio : { 0.5f, 2.0f })
        {
            auto fastVoice = std::make_unique<ChannelVoice<BinMaths::fast>> (ratio);
            auto exactVoice = std::make_unique<ChannelVoice<BinMaths::exact>> (ratio);
            const auto a = run (*fastVoice, *channel);
            const auto b = run (*exactVoice, *channel);

            // Sample by sample over the first 50 ms, relative to the RMS.
            const double level = rms (b, 0, startWindow);
            // The sample limit below is a fraction of this level, so near-silence would make the
            // comparison meaningless.
            ASSERT_GT (level, 1e-3);

            for (size_t i = 0; i < startWindow; ++i)
                ASSERT_LE (std::abs ((double) a[i] - b[i]), 1e-3 * level) << "ratio " << ratio << " sample " << i;

            // Level in every 100 ms stretch.
            const double tolerance = ratio == 2.0f ? 0.1 : 0.3;
            double worst = 0.0;

            for (size_t start = 0; start + stretch <= n; start += stretch)
            {
                const double la = rms (a, start, stretch), lb = rms (b, start, stretch);

                // Both must be silent to be passed over. If only one is, the ratio goes far from
                // 1, or to zero or infinity, and the decibel limit fails.
                if (la < 1e-6 && lb < 1e-6)
                    continue;   // silence on both

                const double db = 20.0 * std::log10 (la / lb);
                worst = std::max (worst, std::abs (db));
                ASSERT_LE (std::abs (db), tolerance) << "ratio " << ratio << ", stretch at " << (double) start / sampleRate << " s";
            }

            std::cout << "ratio " << ratio << ": largest level difference " << worst << " dB\n";
        }
    }
}
