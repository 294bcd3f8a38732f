/*
 * Drives octave voices with silence, noise and sines and holds their output to exact zeros, exact
 * repeats or levels worked out by hand; the last part calls the bin loops directly on hand-made
 * spectra. Each typed test runs once with the exact and once with the fast maths. Apart from the
 * deliberate resets, voices are made anew for each ratio, because the ring buffers and phases left
 * by one signal would change the next. Output is measured over windows of one frame, in which a
 * bin-centre sine makes a whole number of turns.
 */
#include "octave_engine.h"
#include "engine_signals.h"
#include "reference_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

using glimmerdun::BinMaths;

using namespace engine_signals;

namespace
{
// Largest deviation of y from the best-fitting sine at the centre of `bin`.
double residualFromSine (const std::vector<float>& y, size_t start, int bin)
{
    // Correlates one frame with the bin's complex exponential. Over whole turns the sine's mirror
    // frequency sums to zero, so A*cos(wn + p) leaves A * frameSize / 2 at angle p. This needs a
    // bin strictly between 0 and frameSize / 2.
    std::complex<double> sum;

    for (size_t n = 0; n < (size_t) glimmerdun::frameSize; ++n)
        sum += (double) y[start + n] * std::polar (1.0, -2.0 * pi * bin * (double) n / glimmerdun::frameSize);

    // Twice the mean is the complex amplitude, level and phase together, so the fit needs no
    // separate phase search.
    const auto c = 2.0 * sum / (double) glimmerdun::frameSize;
    double worst = 0.0;

    for (size_t n = 0; n < (size_t) glimmerdun::frameSize; ++n)
    {
        // Uses the same n as the sum, counted from start, so the fitted phase belongs to this
        // stretch of y.
        const double fit = std::real (c * std::polar (1.0, 2.0 * pi * bin * (double) n / glimmerdun::frameSize));
        worst = std::max (worst, std::abs ((double) y[start + n] - fit));
    }

    return worst;
}

} // namespace

template <typename P>
class VoiceTest : public ::testing::Test
{
protected:
    // Voices, reference voices and the bin loops all take their maths from this one constant, so a
    // typed test cannot mix the two paths.
    static constexpr BinMaths maths = P::value;
    using Voice = ChannelVoice<maths>;

    static std::unique_ptr<Voice> make (float ratio) { return std::make_unique<Voice> (ratio); }
};

using Paths = ::testing::Types<Path<BinMaths::exact>, Path<BinMaths::fast>>;

struct PathName
{
    // Puts "exact" or "fast" in the test names where GoogleTest would otherwise put the type's
    // index. A third path would need its own name here, or it would be reported as "fast".
    template <typename P>
    static std::string GetName (int) { return P::value == BinMaths::exact ? "exact" : "fast"; }
};

TYPED_TEST_SUITE (VoiceTest, Paths, PathName);

TYPED_TEST (VoiceTest, SilenceGivesExactZerosForBothRatios)
{
    for (float ratio : { 0.5f, 2.0f })
    {
        auto voice = TestFixture::make (ratio);
        const auto y = run (*voice, std::vector<float> (20000, 0.0f));

        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ (y[i], 0.0f) << "ratio " << ratio << " sample " << i;
    }
}

// A frame that holds sample s ends at s + 2047 at the latest, and its output covers the 2048
// samples after its end. Nothing of s can therefore sound from s + 4096 on: with s = 9000, zeros
// are due from 13096.
TYPED_TEST (VoiceTest, FirstOutputsAreZeroAndTheTailEndsExactly4096SamplesAfterTheLastInput)
{
    for (float ratio : { 0.5f, 2.0f })
    {
        auto voice = TestFixture::make (ratio);
        auto x = noise (12000, 7u);
        const size_t lastNonZero = 9000;
        // The + 1 keeps sample 9000 itself as the last noise sample.
        std::fill (x.begin() + (long) lastNonZero + 1, x.end(), 0.0f);
        x.resize (20000, 0.0f);

        auto y = run (*voice, x);

        // With a hop of 256 the first frame is added from sample 256 on, and the Hann window
        // starts at zero, so sample 256 is still silent and 257 is the first that may sound.
        for (size_t i = 0; i < 257; ++i)
            ASSERT_EQ (y[i], 0.0f) << "ratio " << ratio << " sample " << i;

        EXPECT_NE (y[300], 0.0f);
        EXPECT_NE (y[lastNonZero + 2048], 0.0f) << "the last sample comes out 2048 later";

        for (size_t i = lastNonZero + 4096; i < y.size(); ++i)
            ASSERT_EQ (y[i], 0.0f) << "ratio " << ratio << " sample " << i;

        // The same holds from a reset in the middle of a stream.
        voice->reset();
        y = run (*voice, noise (300, 9u));

        for (size_t i = 0; i < 257; ++i)
            ASSERT_EQ (y[i], 0.0f) << "after reset, ratio " << ratio << " sample " << i;
    }
}

// A Hann window spreads the sine over bins b - 1, b and b + 1 with weights 1/2, 1, 1/2. Octave up
// sets these two bins apart, where the synthesis window averages the outer ones away: 1/2 remains,
// against 3/4 for an unmoved sine, hence 2/3. Bin 511 goes to 1022, still below the top bin, 1024.
TYPED_TEST (VoiceTest, OctaveUpMovesABinCentreSineToTwiceItsBinAtTwoThirds)
{
    for (int bin : { 2, 5, 64, 300, 511 })
    {
        auto voice = TestFixture::make (2.0f);
        const auto y = run (*voice, binCentreSine (bin, 16384));

        for (size_t start : { (size_t) 8192, (size_t) 14000 })
        {
            EXPECT_NEAR (binAmplitude (y, start, 2 * bin), 2.0 / 3.0, 2e-5) << "bin " << bin;
            EXPECT_LT (residualFromSine (y, start, 2 * bin), 5e-5) << "bin " << bin;
        }
    }
}

// For an even bin b, b - 1 and b both land in b/2 (1/2 + 1 = 3/2) and b + 1 lands in b/2 + 1
// (1/2). After the synthesis window the neighbour adds or takes up to 1/8 from 3/4, depending on
// the angle between the two bins, so the level lies between 5/6 and 7/6.
TYPED_TEST (VoiceTest, OctaveDownMovesAnEvenBinCentreSineToHalfItsBinAtFiveToSevenSixths)
{
    // From about bin 140 up, the level drifts by up to 2e-4 over 7000 samples, by an amount that
    // depends on the rounding of the FFT and of libm, so it differs between x86-64 and AArch64.
    for (int bin : { 2, 4, 100, 600, 1020 })
    {
        // The level depends on the synthesis phases the start-up leaves in bins i/2 and i/2 + 1.
        for (size_t silence : { (size_t) 0, (size_t) 1000 })
        {
            auto voice = TestFixture::make (0.5f);
            const auto y = run (*voice, binCentreSine (bin, 24000, silence));

            const double early = binAmplitude (y, 14000, bin / 2);
            const double late = binAmplitude (y, 21000, bin / 2);
            EXPECT_GE (early, 5.0 / 6.0 - 1e-5) << "bin " << bin;
            EXPECT_LE (early, 7.0 / 6.0 + 1e-5) << "bin " << bin;
            // Compares the level with its own earlier value, since any value in the range is valid
            // but it must then hold.
            EXPECT_NEAR (late, early, bin < 128 ? 2e-5 : 3e-4) << "steady, bin " << bin;
            EXPECT_LT (residualFromSine (y, 21000, bin / 2), 3e-4) << "bin " << bin;

            if (silence == 0)
            {
                EXPECT_NEAR (early, 7.0 / 6.0, 0.01) << "a sine that starts with the voice lands near 7/6, bin " << bin;
            }
        }
    }
}

TYPED_TEST (VoiceTest, ResetMidStreamGivesExactlyTheOutputOfANewVoice)
{
    for (float ratio : { 0.5f, 2.0f })
    {
        auto used = TestFixture::make (ratio);
        // 5000 samples end 136 into a hop, so the reset must also restart the hop count; otherwise
        // the frames would be cut at other samples than the new voice's.
        run (*used, noise (5000, 3u));
        used->reset();

        auto fresh = TestFixture::make (ratio);
        const auto x = noise (9000, 11u);
        const auto a = run (*used, x);
        const auto b = run (*fresh, x);

        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << "ratio " << ratio << " sample " << i;
    }
}

TYPED_TEST (VoiceTest, SynthesisPhasesStayWithinPlusMinusPiAfterEveryFrame)
{
    const float halfTurn = 0.5f * glimmerdun::twoPi;

    for (float ratio : { 0.5f, 2.0f })
    {
        // The reference voice is used here because it gives access to its synthesis phases.
        auto voice = std::make_unique<ReferenceVoice<TestFixture::maths>> (ratio);
        auto x = noise (24000, 5u);

        // Adds a sine of about 4.47 bins, which lies between bin centres, to the noise.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += (float) std::sin (0.0137 * (double) i);

        for (size_t i = 0; i < x.size(); ++i)
        {
            voice->process (x[i]);

            // True just after the samples on which process() runs a transform, so each new set of
            // phases is checked once.
            if (((i + 1) & (glimmerdun::hopSize - 1)) == 0)
            {
                for (float p : voice->getSumPhase())
                    ASSERT_TRUE (p >= -halfTurn && p <= halfTurn) << p << " after sample " << i;
            }
        }
    }
}

//==============================================================================
// The bin loops on their own.
TYPED_TEST (VoiceTest, BinsMoveToTheNearestBinOfRatioTimesIndex)
{
    constexpr auto path = TestFixture::maths;
    std::vector<std::complex<float>> spectrum ((size_t) glimmerdun::frameSize);

    // Distinct whole-number magnitudes show which bins reached a target, and their sums are small
    // enough to be exact in float.
    for (int i = 0; i < glimmerdun::numBins; ++i)
        spectrum[(size_t) i] = { (float) (i + 1), 0.0f };   // magnitude i + 1, exact through hypot

    struct Row { float ratio; int target; double expected; };
    const Row rows[] = {
        { 0.5f, 0, 1.0 },           // bin 0 alone
        { 0.5f, 1, 2.0 + 3.0 },     // bins 1 and 2 (a half goes away from zero)
        { 0.5f, 2, 4.0 + 5.0 },     // bins 3 and 4
        { 0.5f, 512, 1024.0 + 1025.0 },
        { 2.0f, 0, 1.0 },
        { 2.0f, 2, 2.0 },
        { 2.0f, 1024, 513.0 },      // bin 512
    };

    for (const auto& row : rows)
    {
        std::vector<float> lastPhase (glimmerdun::numBins, 0.0f), mag (glimmerdun::numBins, 0.0f), freq (glimmerdun::numBins, 0.0f);
        analyseAndMove (path, row.ratio, spectrum.data(), lastPhase.data(), mag.data(), freq.data());
        EXPECT_EQ (mag[(size_t) row.target], (float) row.expected) << "ratio " << row.ratio << " bin " << row.target;

        double total = 0.0;

        for (int k = 0; k < glimmerdun::numBins; ++k)
        {
            total += mag[(size_t) k];

            // Octave down ends at 1024 / 2 = 512, and octave up reaches even bins only.
            if ((row.ratio == 0.5f && k > 512) || (row.ratio == 2.0f && (k % 2) == 1))
            {
                ASSERT_EQ (mag[(size_t) k], 0.0f) << "bin " << k;
            }
        }

        // Octave down keeps every bin; octave up drops analysis bins 513 to 1024.
        EXPECT_EQ (total, row.ratio == 0.5f ? 1025.0 * 1026.0 / 2.0 : 513.0 * 514.0 / 2.0);

        // Every bin's analysis phase is kept, also for the dropped ones.
        for (int i = 0; i < glimmerdun::numBins; ++i)
            ASSERT_EQ (lastPhase[(size_t) i], 0.0f);
    }

    // Phases start at 1 and the spectrum points along the imaginary axis, so pi / 2 can only be
    // there if that bin was written, including bins 513 to 1024, which octave up drops.
    std::vector<float> lastPhase (glimmerdun::numBins, 1.0f), mag (glimmerdun::numBins, 0.0f), freq (glimmerdun::numBins, 0.0f);

    for (auto& s : spectrum)
        s = { 0.0f, 1.0f };

    analyseAndMove (path, 2.0f, spectrum.data(), lastPhase.data(), mag.data(), freq.data());

    for (int i = 0; i < glimmerdun::numBins; ++i)
        ASSERT_NEAR (lastPhase[(size_t) i], 0.5 * pi, 1e-6) << "bin " << i;
}

// A bin must be above the floor for its weighted frequency to be divided by its magnitude; at the
// floor, at zero or for NaN it advances at its centre frequency instead. That avoids 0 / 0 and
// keeps NaN out of the phase sum.
TYPED_TEST (VoiceTest, ASummedMagnitudeOfExactlyTheFloorTurnsAtTheBinCentre)
{
    constexpr auto path = TestFixture::maths;
    const int k = 37;
    const float floor = glimmerdun::magnitudeFloor;
    const float above = std::nextafter (floor, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // The order of the multiplications matters, as the phases are compared bit for bit.
    const float centre = ((float) k * glimmerdun::twoPi) * glimmerdun::inverseFrameSize;
    // One hop of 256 samples from phase zero: bin 37 makes 37 * 256 / 2048 = 4.625 turns, which
    // wraps to -0.375 turn.
    const float atCentre = std::remainder (std::fma (centre, 256.0f, 0.0f), glimmerdun::twoPi);

    struct Row { float magnitude; float weightedFrequency; float expectedPhase; };
    const Row rows[] = {
        { floor, floor * 0.3f, atCentre },
        { 0.0f, 0.0f, atCentre },
        { nan, 1.0f, atCentre },
        { above, above * 0.3f, std::remainder (std::fma ((above * 0.3f) / above, 256.0f, 0.0f), glimmerdun::twoPi) },
    };

    // Were the two phases equal, the last row could not tell the measured frequency from the bin
    // centre.
    ASSERT_NE (rows[3].expectedPhase, atCentre);

    for (const auto& row : rows)
    {
        std::vector<float> mag (glimmerdun::numBins, 0.0f), freq (glimmerdun::numBins, 0.0f), sum (glimmerdun::numBins, 0.0f);
        std::vector<std::complex<float>> spectrum ((size_t) glimmerdun::frameSize);
        mag[(size_t) k] = row.magnitude;
        freq[(size_t) k] = row.weightedFrequency;

        synthesise (path, mag.data(), freq.data(), sum.data(), spectrum.data());
        EXPECT_EQ (sum[(size_t) k], row.expectedPhase) << "magnitude " << row.magnitude;

        // A NaN magnitude has no expected bin value to compare with; only its phase is defined.
        if (std::isnan (row.magnitude))
            continue;

        // The bin is the magnitude at the new phase.
        const auto expected = polar (row.magnitude, row.expectedPhase);
        EXPECT_NEAR (spectrum[(size_t) k].real(), expected.real(), 1e-6f * row.magnitude + 1e-30f);
        EXPECT_NEAR (spectrum[(size_t) k].imag(), expected.imag(), 1e-6f * row.magnitude + 1e-30f);
    }
}

//==============================================================================
// Non-finite input must not silence a voice for good.
TYPED_TEST (VoiceTest, RecoversFromNaNAndHugeInputBursts)
{
    const int bin = 40;
    const size_t burstStart = 10000, burstLength = 700, total = 40000;

    // 1e37 is finite, but a bin adding up 700 of them can pass float's limit of about 3.4e38, so
    // the overflow arises inside the transform.
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), 1e37f, std::numeric_limits<float>::infinity() })
    {
        for (float ratio : { 0.5f, 2.0f })
        {
            auto x = binCentreSine (bin, total);
            std::fill (x.begin() + (long) burstStart, x.begin() + (long) (burstStart + burstLength), bad);

            auto voice = TestFixture::make (ratio);
            const auto y = run (*voice, x);

            const size_t burstEnd = burstStart + burstLength;

            for (size_t i = burstEnd + 4096; i < total; ++i)
                ASSERT_TRUE (std::isfinite (y[i])) << "bad " << bad << ", ratio " << ratio << ", sample " << i;

            // Only NaN promises finite output throughout. A frame with huge samples may overflow
            // or still come out finite and huge, so those bursts are checked only once their tail
            // has passed.
            if (std::isnan (bad))
            {
                for (size_t i = 0; i < total; ++i)
                    ASSERT_TRUE (std::isfinite (y[i])) << "a NaN frame is dropped, sample " << i;
            }

            // The level comes from an undisturbed voice because octave down has no single fixed
            // level.
            auto fresh = TestFixture::make (ratio);
            const auto reference = run (*fresh, binCentreSine (bin, total));
            const int outBin = ratio == 2.0f ? 2 * bin : bin / 2;
            const double expected = binAmplitude (reference, total - 2048, outBin);
            EXPECT_NEAR (binAmplitude (y, total - 2048, outBin), expected, 0.02 * expected)
                << "bad " << bad << ", ratio " << ratio;
            // Recovery must be complete 8192 samples after the burst, not just by the end of the
            // run.
            EXPECT_NEAR (binAmplitude (y, burstEnd + 8192, outBin), expected, 0.02 * expected)
                << "bad " << bad << ", ratio " << ratio;
        }
    }
}
