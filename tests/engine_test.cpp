/*
 * Checks the complete engine through tick() and process(), once for the exact path and once for
 * the fast one. Expected values come from the delayed input, from a fresh engine, or from
 * reference voices that each run alone and share no work. Most comparisons are exact, because
 * sharing work between channels or voices, and splitting the input into blocks, must not change a
 * single bit. An engine carries state from one run to the next, so tests call reset() before they
 * use it for a new signal.
 */
#include "octave_engine.h"
#include "engine_signals.h"
#include "reference_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

using glimmerdun::BinMaths;

using namespace engine_signals;

namespace
{
// Filled by position, in the order in which tick() takes its gains: { 1, 0, 0 } is the dry signal
// alone.
struct Gains { float dry, sub, up; };

struct Stereo
{
    std::vector<float> left, right;
};

// Feeds one sample pair per tick and continues from whatever state the engine is in. The right
// input must be at least as long as the left, whose length sets the number of ticks.
template <typename Engine>
Stereo run (Engine& engine, const std::vector<float>& left, const std::vector<float>& right, Gains g)
{
    Stereo out { std::vector<float> (left.size()), std::vector<float> (left.size()) };

    for (size_t i = 0; i < left.size(); ++i)
    {
        const auto [l, r] = engine.tick (left[i], right[i], g.dry, g.sub, g.up);
        out.left[i] = l;
        out.right[i] = r;
    }

    return out;
}

// One channel as defined, with nothing shared: two voices, each alone, and a 2048-sample dry
// line, mixed as tick() mixes them.
template <BinMaths maths>
std::vector<float> runAlone (const std::vector<float>& x, Gains g)
{
    auto sub = std::make_unique<ReferenceVoice<maths>> (0.5f);
    auto up = std::make_unique<ReferenceVoice<maths>> (2.0f);
    std::vector<float> y (x.size());

    for (size_t i = 0; i < x.size(); ++i)
    {
        // The dry signal is zero until the line has filled; from then on it is the input of
        // latency samples earlier.
        const float d = i >= (size_t) glimmerdun::latency ? x[i - (size_t) glimmerdun::latency] : 0.0f;
        const float s = sub->process (x[i]);
        const float u = up->process (x[i]);
        // The nesting matters because the result is compared by bits. The sub product is rounded
        // first, then each fused multiply-add rounds once, for dry and then for up; another order
        // could change the last bit.
        y[i] = std::fma (u, g.up, std::fma (d, g.dry, g.sub * s));
    }

    return y;
}

// Used where == is not enough: it takes +0 and -0 for equal and a NaN for different from itself.
uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

} // namespace

// GoogleTest builds a new fixture for each test, so each one starts with a newly made engine. The
// type parameter only carries the BinMaths value that selects the path.
template <typename P>
class EngineTest : public ::testing::Test
{
protected:
    using Engine = glimmerdun::BasicOctaveDSP<P::value>;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
};

using Paths = ::testing::Types<Path<BinMaths::exact>, Path<BinMaths::fast>>;

// Puts the path into the test names, as in EngineTest/fast, where GoogleTest would otherwise show
// an index.
struct PathName
{
    template <typename P>
    static std::string GetName (int) { return P::value == BinMaths::exact ? "exact" : "fast"; }
};

TYPED_TEST_SUITE (EngineTest, Paths, PathName);

// Equality is exact: with a dry gain of 1 and the others 0, nothing may be rounded. Output 2048 is
// input 0, and the 2048 outputs before it are zero.
TYPED_TEST (EngineTest, DryAloneIsTheInputDelayedByExactly2048Ticks)
{
    const auto left = noise (10000, 1u), right = noise (10000, 2u);
    const auto out = run (*this->engine, left, right, { 1.0f, 0.0f, 0.0f });

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], i < 2048 ? 0.0f : left[i - 2048]) << "tick " << i;
        ASSERT_EQ (out.right[i], i < 2048 ? 0.0f : right[i - 2048]) << "tick " << i;
    }
}

// Covers both ways to silence: noise with all gains at zero, and silent input with large or
// negative gains. The reset in each round clears the noise that the first row leaves in the
// engine. == accepts -0 as zero.
TYPED_TEST (EngineTest, ZeroGainsAndSilenceGiveExactZeros)
{
    const auto left = noise (12000, 3u), right = noise (12000, 4u);
    const std::vector<float> silence (12000, 0.0f);

    struct Row { const std::vector<float>* l; const std::vector<float>* r; Gains g; };
    const Row rows[] = {
        { &left, &right, { 0.0f, 0.0f, 0.0f } },
        { &silence, &silence, { 1.0f, 1.0f, 1.0f } },
        { &silence, &silence, { 3.5f, -2.0f, 100.0f } },
    };

    for (const auto& row : rows)
    {
        this->engine->reset();
        const auto out = run (*this->engine, *row.l, *row.r, row.g);

        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_EQ (out.left[i], 0.0f) << "tick " << i;
            ASSERT_EQ (out.right[i], 0.0f) << "tick " << i;
        }
    }
}

TYPED_TEST (EngineTest, AfterResetTheFirst257TicksAreZeroAndTheOutputMatchesANewEngine)
{
    const Gains g { 0.7f, 1.3f, 0.9f };
    // Fills the dry line and the voices with other noise, so that anything reset() leaves behind
    // would show in the comparison with the fresh engine.
    run (*this->engine, noise (5000, 5u), noise (5000, 6u), g);
    this->engine->reset();

    const auto left = noise (9000, 7u), right = noise (9000, 8u);
    // The dry gain is 0 here, so the leading zeros and the non-zero value at tick 300 come from
    // the voices alone.
    const auto out = run (*this->engine, left, right, { 0.0f, 1.3f, 0.9f });

    for (size_t i = 0; i < 257; ++i)
    {
        ASSERT_EQ (out.left[i], 0.0f) << "tick " << i;
        ASSERT_EQ (out.right[i], 0.0f) << "tick " << i;
    }

    EXPECT_NE (out.left[300], 0.0f);

    typename TestFixture::Engine fresh;
    const auto expected = run (fresh, left, right, { 0.0f, 1.3f, 0.9f });

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], expected.left[i]) << "tick " << i;
        ASSERT_EQ (out.right[i], expected.right[i]) << "tick " << i;
    }

    // The 2049th tick after a reset returns the first tick's dry input.
    this->engine->reset();
    const auto dry = run (*this->engine, left, right, { 1.0f, 0.0f, 0.0f });
    EXPECT_EQ (dry.left[2048], left[0]);
    EXPECT_EQ (dry.left[2047], 0.0f);
}

TYPED_TEST (EngineTest, EqualInputsGiveEqualOutputsAndChannelsDoNotMix)
{
    const auto mono = noise (12000, 9u);
    const auto same = run (*this->engine, mono, mono, { 0.8f, 0.6f, 0.4f });

    for (size_t i = 0; i < mono.size(); ++i)
        ASSERT_EQ (same.left[i], same.right[i]) << "tick " << i;

    std::vector<float> impulse (12000, 0.0f), silence (12000, 0.0f);
    impulse[1000] = 1.0f;

    for (int side = 0; side < 2; ++side)
    {
        this->engine->reset();
        const auto out = side == 0 ? run (*this->engine, impulse, silence, { 1.0f, 1.0f, 1.0f })
                                   : run (*this->engine, silence, impulse, { 1.0f, 1.0f, 1.0f });
        const auto& driven = side == 0 ? out.left : out.right;
        const auto& other = side == 0 ? out.right : out.left;

        double energy = 0.0;

        for (size_t i = 0; i < other.size(); ++i)
        {
            ASSERT_EQ (other[i], 0.0f) << "side " << side << " tick " << i;
            energy += (double) driven[i] * driven[i];
        }

        // The dry impulse by itself gives exactly 1, at tick 3048, so the sum exceeds 1 only if
        // the voices contribute too.
        EXPECT_GT (energy, 1.0) << "the impulse reaches its own channel";
    }
}

// Channels with the same input share their voices' work; the output must be, to the bit,
// what each channel's own voices give, also where the inputs part, and again after a reset.
TYPED_TEST (EngineTest, SharedChannelsGiveTheBitsOfEachChannelRunAlone)
{
    constexpr auto maths = TypeParam::value;
    const size_t n = 20000;
    const auto a = noise (n, 3u), b = noise (n, 4u);

    // Returns a right channel equal to a before split and to b from there on. A split of 0 differs
    // from the start, and n - 1 differs in the last sample only. 5017 lies 153 samples into a hop
    // of 256, while 4 * 256 - 1 is the last sample of the fourth hop.
    auto partAt = [&] (size_t split)
    {
        auto right = a;
        std::copy (b.begin() + (std::ptrdiff_t) split, b.end(), right.begin() + (std::ptrdiff_t) split);
        return right;
    };

    auto signedZeros = a;                    // +0 on the left, -0 on the right from sample 7001
    std::fill (signedZeros.begin() + 7001, signedZeros.begin() + 7100, -0.0f);
    // The two signals are equal under == but differ in 99 sign bits, so channels compared by value
    // would count as the same here although their bits differ.
    auto plusZeros = a;
    std::fill (plusZeros.begin() + 7001, plusZeros.begin() + 7100, 0.0f);

    auto withNaN = a;                        // the same NaN burst on both sides stays shared
    for (size_t i = 6000; i < 6300; ++i)
        withNaN[i] = std::numeric_limits<float>::quiet_NaN();

    struct Case { const char* name; std::vector<float> left, right; };
    const Case cases[] = {
        { "mono", a, a },
        { "parting mid-hop", a, partAt (5017) },
        { "parting at a hop", a, partAt (4 * 256 - 1) },
        { "parting on the first sample", a, partAt (0) },
        { "parting on the last sample", a, partAt (n - 1) },
        { "+0 against -0", plusZeros, signedZeros },
        { "NaN burst on both", withNaN, withNaN },
    };

    const Gains g { 0.7f, 0.9f, 0.6f };

    for (const auto& c : cases)
    {
        for (int pass = 0; pass < 2; ++pass)    // a new engine, then the same one after a reset
        {
            if (pass == 1)
            {
                run (*this->engine, b, a, g);   // unshares it
                this->engine->reset();
            }

            const auto out = run (*this->engine, c.left, c.right, g);
            const auto left = runAlone<maths> (c.left, g);
            const auto right = runAlone<maths> (c.right, g);

            for (size_t i = 0; i < n; ++i)
            {
                ASSERT_EQ (bitsOf (out.left[i]), bitsOf (left[i])) << c.name << ", pass " << pass << ", left, tick " << i;
                ASSERT_EQ (bitsOf (out.right[i]), bitsOf (right[i])) << c.name << ", pass " << pass << ", right, tick " << i;
            }
        }

        // From the second case on, the first pass starts from this reset rather than from a newly
        // built engine.
        this->engine->reset();
    }
}

TYPED_TEST (EngineTest, BothVoicesOfAChannelRecoverFromANaNBurstAndTheOtherChannelIsUntouched)
{
    const int bin = 48;
    const size_t total = 40000, burstStart = 12000, burstEnd = 12500;
    std::vector<float> left (total), right (total);

    // The tone completes 48 whole periods in a frame, so it sits exactly on a bin. Both channels
    // are equal up to the burst at 12000 and part there.
    for (size_t i = 0; i < total; ++i)
        left[i] = right[i] = (float) (0.5 * std::sin (2.0 * pi * bin * (double) i / glimmerdun::frameSize));

    auto damaged = left;

    // Alternates NaN with 1e37, so the voices meet both invalid samples and finite ones large
    // enough to strain the sums.
    for (size_t i = burstStart; i < burstEnd; ++i)
        damaged[i] = (i & 1) ? std::numeric_limits<float>::quiet_NaN() : 1e37f;

    for (Gains g : { Gains { 0.0f, 1.0f, 0.0f }, Gains { 0.0f, 0.0f, 1.0f }, Gains { 1.0f, 1.0f, 1.0f } })
    {
        this->engine->reset();
        const auto out = run (*this->engine, damaged, right, g);

        typename TestFixture::Engine fresh;
        const auto clean = run (fresh, left, right, g);

        for (size_t i = 0; i < total; ++i)
            ASSERT_EQ (out.right[i], clean.right[i]) << "tick " << i;

        // Allows 4096 samples after the burst for the damage to pass out, so the output must be
        // finite from sample 16596 on.
        for (size_t i = burstEnd + 4096; i < total; ++i)
            ASSERT_TRUE (std::isfinite (out.left[i])) << "tick " << i;

        // With the up voice alone the tone moves to bin 96. In the other two cases the sub voice's
        // bin 24 is measured, which neither the dry tone at 48 nor the octave up at 96 occupies.
        const int outBin = g.up > 0.0f && g.sub == 0.0f ? 2 * bin : bin / 2;
        const double expected = binAmplitude (clean.left, total - 2048, outBin);
        EXPECT_GT (expected, 0.2);
        EXPECT_NEAR (binAmplitude (out.left, total - 2048, outBin), expected, 0.02 * expected);
    }
}

// The two voices of a channel share their frames while they are in step. Inputs so large that
// one voice's sums or transforms overflow while the other's do not part them; the frames must
// still be, to the bit, those of each voice alone, and so after they are in step again. A huge
// tone above the octave-up voice's bins overflows the octave-down voice alone.
TYPED_TEST (EngineTest, AChannelsVoicesGiveTheBitsOfEachVoiceAloneAlsoWhereOneDropsAFrame)
{
    constexpr auto maths = TypeParam::value;
    const size_t n = 30000;
    bool parted = false;

    struct Burst { float amplitude; double frequency; size_t length; };
    // The largest amplitude, 3.4e38, is just below the largest float, so the samples themselves
    // stay finite and an overflow can arise only in the voices' arithmetic.
    const Burst bursts[] = {
        { 2.5e35f, 15000.0, 100 }, { 4e35f, 15000.0, 600 }, { 6e35f, 19000.0, 3000 },
        { 1e36f, 9000.0, 3000 }, { 1e37f, 9000.0, 400 }, { 3.4e38f, 330.0, 300 },
    };

    for (const auto& burst : bursts)
    {
        auto x = noise (n, 21u, 0.01f);

        for (size_t i = 0; i < n; ++i)
        {
            const double t = (double) i / 48000.0;
            x[i] += (float) (0.3 * std::sin (2.0 * pi * 220.0 * t));

            // The longest burst ends at 11000, which leaves 5000 ordinary samples before the
            // second one at 16000. That one then meets voices that have already been through a
            // burst.
            for (size_t start : { (size_t) 8000, (size_t) 16000 })
                if (i >= start && i < start + burst.length)
                    x[i] += (float) (burst.amplitude * std::sin (2.0 * pi * burst.frequency * t));
        }

        auto sub = std::make_unique<ReferenceVoice<maths>> (0.5f);
        auto up = std::make_unique<ReferenceVoice<maths>> (2.0f);
        const auto expectedSub = sub->run (x), expectedUp = up->run (x);
        // Records whether any burst made the two voices drop different numbers of frames. Without
        // such a burst the test would pass without reaching the case it is for.
        parted = parted || sub->drops != up->drops;

        for (int block : { 1, 256, 1000 })
        {
            auto channel = std::make_unique<glimmerdun::BasicOctaveChannel<maths>>();
            std::vector<float> dry (n), s (n), u (n);

            for (size_t i = 0; i < n; i += (size_t) block)
            {
                // The last block takes what is left: with blocks of 256, 30000 samples are 117
                // blocks and 48 more.
                const auto length = (int) std::min ((size_t) block, n - i);
                runStreams (*channel, x.data() + i, dry.data() + i, s.data() + i, u.data() + i, length);
            }

            for (size_t i = 0; i < n; ++i)
            {
                ASSERT_EQ (bitsOf (s[i]), bitsOf (expectedSub[i])) << "burst " << burst.amplitude << ", block " << block << ", sub, sample " << i;
                ASSERT_EQ (bitsOf (u[i]), bitsOf (expectedUp[i])) << "burst " << burst.amplitude << ", block " << block << ", up, sample " << i;
                ASSERT_EQ (bitsOf (dry[i]), bitsOf (i < 2048 ? 0.0f : x[i - 2048])) << "dry, sample " << i;
            }
        }
    }

    EXPECT_TRUE (parted) << "no input made one voice drop a frame the other kept";
}

// The processor runs the engine in blocks of any length; each must give the bits of one sample
// frame at a time, also where the channels part inside a block and for mono blocks after that.
TYPED_TEST (EngineTest, BlocksOfAnyLengthGiveTheBitsOfOneTickAtATime)
{
    const size_t n = 12000;
    const auto a = noise (n, 31u), b = noise (n, 32u);
    auto right = a;
    std::copy (b.begin() + 5000, b.end(), right.begin() + 5000);

    // The gains change at each sample, so a gain held for a whole block, or read from the wrong
    // offset, would alter the output.
    std::vector<float> dryGain (n), subGain (n), upGain (n);
    for (size_t i = 0; i < n; ++i)
    {
        dryGain[i] = 0.5f + 0.5f * (float) std::sin (0.001 * (double) i);
        subGain[i] = 1.0f - 0.00005f * (float) i;
        upGain[i] = 0.3f + 0.00004f * (float) i;
    }

    // Mono from sample 9000 on: the left channel alone, as a mono block is.
    const size_t monoFrom = 9000;

    typename TestFixture::Engine reference;
    std::vector<float> expectedLeft (n), expectedRight (n);

    for (size_t i = 0; i < n; ++i)
    {
        // From sample 9000 on the reference gets the left input on both sides. Its left output is
        // then what a one-channel block must give; the right is not compared there.
        const auto [l, r] = reference.tick (a[i], i < monoFrom ? right[i] : a[i], dryGain[i], subGain[i], upGain[i]);
        expectedLeft[i] = l;
        expectedRight[i] = r;
    }

    // The lengths include one sample, the values on either side of the 256-sample hop, and blocks
    // that span several hops.
    for (int block : { 1, 3, 64, 255, 256, 257, 1000, 4096 })
    {
        this->engine->reset();
        // process() works in place and overwrites its input with the output, so each block length
        // needs fresh copies.
        auto left = a, r = right;

        for (size_t i = 0; i < n;)
        {
            auto length = std::min ((size_t) block, n - i);
            // The channel count holds for a whole call, so no block may cross sample 9000. With
            // blocks of 4096 the third starts at 8192 and is cut to 808 samples.
            if (i < monoFrom)
                length = std::min (length, monoFrom - i);

            float* io[2] = { left.data() + i, r.data() + i };
            this->engine->process (io, i < monoFrom ? 2 : 1, (int) length, dryGain.data() + i, subGain.data() + i, upGain.data() + i);
            i += length;
        }

        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_EQ (bitsOf (left[i]), bitsOf (expectedLeft[i])) << "block " << block << ", left, sample " << i;
            if (i < monoFrom)
            {
                ASSERT_EQ (bitsOf (r[i]), bitsOf (expectedRight[i])) << "block " << block << ", right, sample " << i;
            }
        }
    }
}
