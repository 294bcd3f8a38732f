/*
 * Renders audio through processBlock and processBlockBypassed and compares the output with a
 * prediction: the input delayed by the latency, a straight ramp, or what a second processor makes
 * of the same input. Most tests set the knobs, call prepareToPlay, and often render a warm-up
 * longer than the latency before changing a setting and rendering again. The processor carries its
 * delay, engine and ramps from one call of the helpers to the next, so the order and length of the
 * renders matter. Where something must leave no trace, an undisturbed reference processor gets the
 * same audio and the outputs must be equal.
 */
#include "editions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
// A NaN is unequal even to itself, so results that may hold one are checked with std::isnan, not
// with an equality.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

using Signal = std::vector<std::vector<float>>; // [channel][sample]

// The fixed seed repeats the same signal for the same arguments. One generator fills the channels
// in turn, so they differ, and the range of 0.9 stays clear of the output limit of 1.
Signal noise (int channels, int samples, unsigned seed = 7)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-0.9f, 0.9f);
    Signal s ((size_t) channels, std::vector<float> ((size_t) samples));
    for (auto& c : s)
        for (auto& x : c)
            x = d (random);
    return s;
}

Signal constant (int channels, int samples, float value)
{
    return Signal ((size_t) channels, std::vector<float> ((size_t) samples, value));
}

// Renders the input in blocks whose sizes cycle through the pattern.
Signal run (ClassicProcessor& p, const Signal& in, std::vector<int> pattern = { 512 }, bool bypassed = false)
{
    const auto channels = (int) in.size();
    const auto total = (int) in[0].size();
    Signal out = in;
    // Allocated once at 4096 samples, which no pattern in these tests exceeds; the loop below only
    // changes the size in use.
    juce::AudioBuffer<float> buffer (channels, 4096);
    juce::MidiBuffer midi;

    for (int start = 0, n = 0; start < total; ++n)
    {
        // The pattern repeats and the last block is cut to what is left: 1000 samples with { 512,
        // 256 } give 512, 256 and 232. Sizes must be above 0, or start would not advance.
        const auto size = std::min (pattern[(size_t) n % pattern.size()], total - start);
        // The last argument lets JUCE keep the allocation when the size shrinks. The old content
        // is not preserved, so the copy below has to fill each channel anew.
        buffer.setSize (channels, size, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, in[(size_t) c].data() + start, size);

        if (bypassed)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + size, out[(size_t) c].begin() + start);
        start += size;
    }
    return out;
}

// Renders exactly one block, with MIDI if given.
void block (ClassicProcessor& p, juce::AudioBuffer<float>& buffer, std::initializer_list<juce::MidiMessage> messages = {},
            bool bypassed = false)
{
    juce::MidiBuffer midi;
    for (const auto& m : messages)
        midi.addEvent (m, 0);
    if (bypassed)
        p.processBlockBypassed (buffer, midi);
    else
        p.processBlock (buffer, midi);
    // Holds for both entry points, and in unprepared, oversized and odd-channel blocks too:
    // whatever happens to the audio, the messages are consumed.
    EXPECT_TRUE (midi.isEmpty());
}

float raw (ClassicProcessor& p, const char* id) { return p.params.getRawParameterValue (id)->load(); }

// With a at 1 and b and c at 0 the engine passes the delayed input alone; with all three at 0 it
// is silent. Setting these before prepareToPlay avoids a ramp at the start.
void knobs (ClassicProcessor& p, float a, float b, float c, bool enabled)
{
    p.set ("a", a);
    p.set ("b", b);
    p.set ("c", c);
    p.set ("enabled", enabled ? 1.0f : 0.0f);
}

// The output is the input delayed by exactly the latency, zeros before it.
void expectDelayed (const Signal& in, const Signal& out, int latency)
{
    for (size_t c = 0; c < in.size(); ++c)
        for (size_t i = 0; i < in[c].size(); ++i)
        {
            // The comparison comes first because the unsigned subtraction would wrap for the early
            // samples. With a latency of 2048, output sample 2050 must be input sample 2.
            const auto expected = i < (size_t) latency ? 0.0f : in[c][i - (size_t) latency];
            ASSERT_EQ (out[c][i], expected) << "channel " << c << ", sample " << i;
        }
}

// The footswitch smoother's rounding: it adds a float step per sample, each addition off by
// at most half an ulp of a value below 1.
float rampTolerance (int steps) { return (float) (steps + 2) * std::numeric_limits<float>::epsilon() * 0.5f; }

// Every edition's render path: the same processor around its own engine.
class ProcessorRender : public EditionTest
{
};
} // namespace

TARNWICK_FOR_EACH_EDITION (ProcessorRender);

TEST_P (ProcessorRender, BeforePrepareBlocksAreSilentWhileMidiAndResetsAreServed)
{
    auto p = makeProcessor();
    p->set ("cc1", 20.0f);
    p->resetRequested = true;

    juce::AudioBuffer<float> buffer (2, 512);
    // The buffer starts at 0.5, so silence has to be written; merely returning early would leave
    // the input standing.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 512);

    block (*p, buffer, { juce::MidiMessage::controllerEvent (3, 20, 127) });

    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (raw (*p, "b"), 1.0f);
    EXPECT_FALSE (p->resetRequested.load());
    // The latency is reported only from prepareToPlay on.
    EXPECT_EQ (p->getLatencySamples(), 0);

    // Blocks of no samples are no trouble either, and their MIDI is served.
    for (const int channels : { 1, 2 })
    {
        // The values 0 and then 127 move the knob both ways, so each empty block has to have
        // handled its own message.
        juce::AudioBuffer<float> empty (channels, 0);
        block (*p, empty, { juce::MidiMessage::controllerEvent (1, 20, 0) });
        EXPECT_EQ (raw (*p, "b"), 0.0f);
        block (*p, empty, { juce::MidiMessage::controllerEvent (1, 20, 127) });
        EXPECT_EQ (raw (*p, "b"), 1.0f);
    }
}

TEST_P (ProcessorRender, BothSteadyPathsAreTheInputDelayedExactly)
{
    // Switched off, the output comes from the delayed dry signal and the knobs must not matter.
    // Switched on with only the first gain up, the engine itself must return the input unchanged
    // and with the same delay.
    const struct { const char* what; float a, b, c; bool enabled; int channels; std::vector<int> pattern; } cases[] = {
        { "footswitch off, knobs anywhere", 0.3f, 0.9f, 0.7f, false, 2, { 512 } },
        { "footswitch off, uneven blocks", 0.0f, 1.0f, 1.0f, false, 2, { 1, 37, 256, 512, 500 } },
        { "footswitch on, dry only", 1.0f, 0.0f, 0.0f, true, 2, { 512, 256, 3 } },
        { "mono, footswitch off", 0.2f, 0.6f, 0.4f, false, 1, { 512, 100 } },
        { "mono, footswitch on, dry only", 1.0f, 0.0f, 0.0f, true, 1, { 256, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeProcessor();
        // The settings come before prepareToPlay, so the smoothers start at them. Set afterwards,
        // they would begin a ramp and the first samples could not match exactly.
        knobs (*p, c.a, c.b, c.c, c.enabled);
        p->prepareToPlay (48000.0, 512);
        const auto latency = p->getLatencySamples();
        // The live edition may choose a short latency of up to 64 samples; the others must report
        // exactly 2048.
        if (isLive())
            EXPECT_TRUE (latency >= 0 && latency <= 64) << latency;
        else
            EXPECT_EQ (latency, 2048);

        const auto in = noise (c.channels, 4 * 2048 + 123);
        expectDelayed (in, run (*p, in, c.pattern), latency);
    }
}

// The renderer runs the channels of a stereo file through a mono processor each, on threads of
// their own: every engine must keep its channels apart, to the bit, also while they are the same.
TEST_P (ProcessorRender, EachChannelOfAStereoBlockIsWhatAMonoProcessorMakesOfIt)
{
    auto in = noise (2, 6 * 2048 + 77, 11);
    auto same = in;
    std::copy (in[0].begin(), in[0].begin() + 5000, same[1].begin());    // equal, then parting

    for (const auto* input : { &in, &same })
    {
        // Equal-sized and uneven blocks both, because state shared between channels may show only
        // when a block ends in the middle of an engine's own step.
        for (const std::vector<int>& pattern : { std::vector<int> { 512 }, std::vector<int> { 1, 64, 300 } })
        {
            auto stereo = makeProcessor();
            knobs (*stereo, 0.4f, 0.8f, 0.6f, true);
            stereo->prepareToPlay (48000.0, 512);
            const auto out = run (*stereo, *input, pattern);

            for (size_t c = 0; c < 2; ++c)
            {
                auto mono = makeProcessor();
                knobs (*mono, 0.4f, 0.8f, 0.6f, true);
                // The layout has to be in place before prepareToPlay, which sets the processor up
                // for it.
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (juce::AudioChannelSet::mono());
                layout.outputBuses.add (juce::AudioChannelSet::mono());
                ASSERT_TRUE (mono->setBusesLayout (layout));
                mono->prepareToPlay (48000.0, 512);
                const auto alone = run (*mono, Signal { (*input)[c] }, pattern);

                // Comparing the bytes is stricter than ==, which would let 0 and -0 pass as equal.
                for (size_t i = 0; i < alone[0].size(); ++i)
                    ASSERT_EQ (std::memcmp (&alone[0][i], &out[c][i], sizeof (float)), 0)
                        << (input == &in ? "different channels" : "equal channels, then parting") << ", channel " << c << ", sample " << i;
            }
        }
    }
}

TEST_P (ProcessorRender, AnOversizedBlockIsSilencedAndAdvancesNothing)
{
    auto p = makeProcessor();
    auto reference = makeProcessor();
    // Both processors must share settings, sample rate and history, or the exact comparison at the
    // end would mean nothing.
    for (auto* q : { p.get(), reference.get() })
    {
        knobs (*q, 0.0f, 0.0f, 0.0f, true);
        q->prepareToPlay (48000.0, 512);
    }

    const auto in = noise (2, 3000);
    // 3000 samples exceed the longest latency of 2048, so the delays hold real audio when the long
    // block arrives.
    run (*p, in);
    run (*reference, in);

    // The same change reaches both; only p then gets a block too long for it.
    p->set ("enabled", 0.0f);
    reference->set ("enabled", 0.0f);
    // Twice the 512 samples announced to prepareToPlay. The footswitch change is still pending, so
    // a ramp wrongly started or advanced by this block would put p ahead of the reference.
    juce::AudioBuffer<float> tooLong (2, 1024);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (tooLong.getWritePointer (c), 0.5f, 1024);
    block (*p, tooLong);
    EXPECT_EQ (tooLong.getMagnitude (0, 1024), 0.0f);

    // From here on the two must be indistinguishable: delay, engine and ramps stood still.
    const auto more = noise (2, 4000, 99);
    // The footswitch ramp takes 720 samples at 48 kHz and so falls inside these 4000, along with
    // the audio left in the delay.
    EXPECT_EQ (run (*p, more, { 512, 256 }), run (*reference, more, { 512, 256 }));
}

TEST_P (ProcessorRender, BuffersOfOtherChannelCountsPassThroughUntouched)
{
    auto p = makeProcessor();
    auto reference = makeProcessor();
    for (auto* q : { p.get(), reference.get() })
        q->prepareToPlay (48000.0, 512);

    const auto in = noise (2, 2500);
    run (*p, in);
    run (*reference, in);

    juce::AudioBuffer<float> three (3, 512);
    // 3, 4 and 5 lie beyond the output limit and one sample is NaN, so limiting, cleaning or
    // silencing the buffer would show at once.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 512; ++i)
            three.setSample (c, i, i == 5 ? notANumber : 3.0f + (float) c);
    block (*p, three);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 512; ++i)
            if (i == 5)
                ASSERT_TRUE (std::isnan (three.getSample (c, i)));
            else
                ASSERT_EQ (three.getSample (c, i), 3.0f + (float) c);

    // No channels at all counts as another unsupported layout; the block must neither fail nor
    // advance the delay.
    juce::AudioBuffer<float> none (0, 512);
    block (*p, none);

    const auto more = noise (2, 3000, 5);
    EXPECT_EQ (run (*p, more), run (*reference, more));
}

namespace
{
// Engine silenced (all gains 0) under a steady input of 0.5: the output is 0.5 × (1 - e),
// so it shows the footswitch smoother e directly.
std::unique_ptr<ClassicProcessor> footswitchRig (std::unique_ptr<ClassicProcessor> p, double sampleRate)
{
    knobs (*p, 0.0f, 0.0f, 0.0f, true);
    p->prepareToPlay (sampleRate, 512);
    // The extra 512 samples outlast the latency, so the delay holds nothing but 0.5 at the end.
    // The output is still 0 there because e is 1 and the engine is silent. The curves below rely
    // on this state.
    const auto out = run (*p, constant (2, p->getLatencySamples() + 512, 0.5f));
    EXPECT_EQ (out[0].back(), 0.0f);
    return p;
}

// Solves y = 0.5 × (1 - e) for e: an output of 0.125 means e = 0.75. It holds only while the delay
// is full of 0.5, so the processor must come from a steady input like footswitchRig's.
std::vector<float> footswitchCurve (ClassicProcessor& p, int samples, bool bypassed = false)
{
    const auto out = run (p, constant (2, samples, 0.5f), { 64 }, bypassed);
    EXPECT_EQ (out[0], out[1]);
    std::vector<float> e;
    for (auto y : out[0])
        e.push_back (1.0f - y / 0.5f);
    return e;
}

// A straight line from `from` to `to` over `steps` samples, then exactly `to`.
void expectRamp (const std::vector<float>& e, float from, float to, int steps, int count)
{
    // The first sample has already taken one step: over 720 steps from 1 to 0, sample 0 is 719/720
    // and sample 719 is exactly 0. With 0 steps the first branch holds from sample 0, so the
    // change must be immediate.
    for (int j = 0; j < count; ++j)
    {
        if (j >= steps - 1)
            ASSERT_EQ (e[(size_t) j], to) << "sample " << j;
        else
            ASSERT_NEAR (e[(size_t) j], from + (to - from) * (float) (j + 1) / (float) steps, rampTolerance (steps))
                << "sample " << j;
    }
}
} // namespace

TEST_P (ProcessorRender, TheFootswitchCrossfadesAlongAStraightLine)
{
    const auto inf64 = std::numeric_limits<double>::infinity();
    // The ramp lasts 15 ms, cut to whole samples: 44100 × 0.015 = 661.5 gives 661. The upper clamp
    // gives 1e6 × 0.015 = 15000, and at 1 Hz 0.015 becomes 0 steps, a plain switch.
    const struct { double rate; int steps; } rates[] = {
        { 44100.0, 661 }, { 48000.0, 720 }, { 96000.0, 1440 },
        // Rates no host means are clamped to 1 Hz to 1 MHz; not a number counts as 48 kHz.
        { 1e6, 15000 }, { 1e12, 15000 }, { inf64, 15000 }, { 0.5, 0 }, { 0.0, 0 }, { -48000.0, 0 },
        { -inf64, 0 }, { std::numeric_limits<double>::quiet_NaN(), 720 },
    };

    for (const auto& r : rates)
    {
        SCOPED_TRACE (r.rate);
        auto p = footswitchRig (makeProcessor(), r.rate);

        p->set ("enabled", 0.0f);
        // The 200 samples past the end check that e stays on its target, which is also where the
        // next ramp must begin.
        expectRamp (footswitchCurve (*p, r.steps + 200), 1.0f, 0.0f, r.steps, r.steps + 200);

        p->set ("enabled", 1.0f);
        expectRamp (footswitchCurve (*p, r.steps + 200), 0.0f, 1.0f, r.steps, r.steps + 200);
    }
}

TEST_P (ProcessorRender, EachCrossfadedSampleIsOneFusedMultiplyAdd)
{
    // With Dry at 0.5 the engine gives exactly half the delayed input, so every sample of the
    // crossfade can be predicted to the bit from a smoother like the processor's.
    auto p = makeProcessor();
    knobs (*p, 0.5f, 0.0f, 0.0f, true);
    p->prepareToPlay (48000.0, 512);
    const auto latency = p->getLatencySamples();
    const auto in = noise (2, latency + 512 + 1000, 21);
    // The first latency + 512 samples fill the delay while e rests at 1. The remaining 1000 hold
    // the whole fade of 720 steps and some plain dry signal after it.
    const Signal warm { { in[0].begin(), in[0].begin() + latency + 512 }, { in[1].begin(), in[1].begin() + latency + 512 } };
    const Signal fade { { in[0].begin() + latency + 512, in[0].end() }, { in[1].begin() + latency + 512, in[1].end() } };
    run (*p, warm);

    p->set ("enabled", 0.0f);
    const auto out = run (*p, fade, { 100 });

    // Both values are set to 1 before the target moves to 0, so the first value drawn has already
    // taken one of the 720 steps, as in the processor.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> e;
    e.reset (720);
    e.setCurrentAndTargetValue (1.0f);
    e.setTargetValue (0.0f);

    int inexactOtherwise = 0;
    for (size_t j = 0; j < out[0].size(); ++j)
    {
        // Drawn once per sample, outside the channel loop, so both channels are faded by the same
        // gain.
        const auto gain = e.getNextValue();
        for (size_t c = 0; c < 2; ++c)
        {
            // Output sample j of the fade is input sample latency + 512 + j, delayed by latency,
            // hence 512 + j whatever the edition's latency is.
            const auto d = in[c][512 + j];
            const auto y = 0.5f * d;
            // A gain of 1 gives the engine's y, 0 the delayed input d. Since y is exactly half of
            // d, their difference is exact too, and the multiply-add is the only place where
            // rounding can differ.
            ASSERT_EQ (out[c][j], std::fma (y - d, gain, d)) << "channel " << c << ", sample " << j;
            // Going through a volatile keeps the compiler from fusing the two operations itself,
            // so the product is rounded before the sum.
            const volatile auto product = (y - d) * gain;
            inexactOtherwise += (product + d) != out[c][j];
        }
    }
    // If both ways of rounding agreed on each sample, the equality above would prove nothing about
    // which one the processor uses.
    EXPECT_GT (inexactOtherwise, 0) << "the input does not tell a fused multiply-add from two roundings";
}

TEST_P (ProcessorRender, AChangeMidRampStartsAFullRampFromWhereItStood)
{
    constexpr int steps = 720;
    auto p = footswitchRig (makeProcessor(), 48000.0);

    p->set ("enabled", 0.0f);
    const auto first = footswitchCurve (*p, 320);
    const auto reached = first.back();
    // 320 of 720 steps down from 1 leaves e at about 0.556.
    ASSERT_NEAR (reached, 1.0f - 320.0f / steps, rampTolerance (steps));

    p->set ("enabled", 1.0f);
    const auto second = footswitchCurve (*p, steps + 100);
    // The way back takes 720 samples again although only 320 steps had been made: the slope is
    // worked out anew from the value reached.
    expectRamp (second, reached, 1.0f, steps, steps + 100);
    EXPECT_LT (second[steps - 2], 1.0f) << "the new ramp takes its full length";
}

TEST_P (ProcessorRender, ATargetWithinRoundingOfThePresentOneDoesNotRestartTheRamp)
{
    constexpr int steps = 720;
    auto p = makeProcessor();
    knobs (*p, 1.0f, 0.0f, 0.0f, true);
    p->prepareToPlay (48000.0, 512);
    run (*p, constant (2, p->getLatencySamples() + 512, 0.5f));

    // The dry gain ramps 1 -> 0.5; halfway the knob moves by one ulp.
    p->set ("a", 0.5f);
    // Half of the 720 steps, so the dry gain stands near 0.75 when the knob moves again.
    auto out = run (*p, constant (2, 360, 0.5f), { 360 });
    p->set ("a", std::nextafter (0.5f, 1.0f));
    // A parameter that snapped to 0.5 would leave nothing to test, so the tiny change must really
    // have arrived.
    ASSERT_NE (raw (*p, "a"), 0.5f);
    // 360 + 600 = 960 samples in all. A ramp restarted at the halfway point would run until 360 +
    // 720 = 1080 and miss its target within them.
    const auto rest = run (*p, constant (2, 600, 0.5f), { 120 });
    out[0].insert (out[0].end(), rest[0].begin(), rest[0].end());

    // The ramp ends where and when it was going to.
    for (size_t j = steps - 1; j < out[0].size(); ++j)
        ASSERT_EQ (out[0][j], 0.25f) << "sample " << j;
    // One sample before the end the gain must still be on its way, so a ramp cut short fails as
    // well.
    EXPECT_GT (out[0][steps - 2], 0.25f);
}

TEST_P (ProcessorRender, HostBypassRampsToTheDelayedDryAndBack)
{
    constexpr int steps = 720;
    auto p = footswitchRig (makeProcessor(), 48000.0);

    // Host bypass uses the same ramp as the footswitch, and the first bypassed block starts it.
    expectRamp (footswitchCurve (*p, steps + 100, true), 1.0f, 0.0f, steps, steps + 100);
    // Bypassing leaves the player's switch alone, so the processor knows which state to return to.
    EXPECT_EQ (raw (*p, "enabled"), 1.0f);

    // MIDI is handled while bypassed too.
    p->set ("ccBypass", 64.0f);
    juce::AudioBuffer<float> buffer (2, 64);
    // The curves' steady input goes on, so that the delayed dry signal stays at 0.5.
    const auto steady = [&buffer]() -> juce::AudioBuffer<float>&
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 64);
        return buffer;
    };
    block (*p, steady(), { juce::MidiMessage::controllerEvent (1, 64, 127) }, true);
    EXPECT_EQ (raw (*p, "enabled"), 1.0f);
    block (*p, steady(), { juce::MidiMessage::controllerEvent (1, 64, 0) }, true);
    EXPECT_EQ (raw (*p, "enabled"), 0.0f);
    // Switched on again while still bypassed, so that there is an engine state to ramp back to
    // afterwards.
    block (*p, steady(), { juce::MidiMessage::controllerEvent (1, 64, 127) }, true);

    // The bypassed blocks held e at 0 whatever the switch said, so the way up starts there with
    // the first ordinary block.
    expectRamp (footswitchCurve (*p, steps + 100), 0.0f, 1.0f, steps, steps + 100);
    EXPECT_EQ (raw (*p, "enabled"), 1.0f);
}

TEST_P (ProcessorRender, NonFiniteInputIsSilenceOnBothPaths)
{
    for (const bool enabled : { false, true })
    {
        SCOPED_TRACE (enabled ? "footswitch on, dry only" : "footswitch off");
        auto p = makeProcessor();
        knobs (*p, 1.0f, 0.0f, 0.0f, enabled);
        p->prepareToPlay (48000.0, 512);

        auto in = noise (2, 3 * 2048);
        auto clean = in;
        // The positions fall in different blocks of 256, and sample 2100 is bad in both channels
        // at once. Only the bad samples may become 0; their neighbours must come out untouched.
        const struct { size_t channel, sample; float value; } bad[] = {
            { 0, 10, notANumber }, { 1, 11, inf }, { 0, 700, -inf }, { 1, 2100, notANumber }, { 0, 2100, inf },
        };
        for (const auto& b : bad)
        {
            in[b.channel][b.sample] = b.value;
            clean[b.channel][b.sample] = 0.0f;
        }
        expectDelayed (clean, run (*p, in, { 256 }), p->getLatencySamples());
    }
}

TEST_P (ProcessorRender, OutputIsAlwaysFiniteAndWithinOne)
{
    auto in = noise (2, 3 * 2048, 3);
    // Every seventh sample is replaced: in the first channel by 1e30 at even positions and -5 at
    // odd ones, in the second by NaN at multiples of 3 and 3 elsewhere. Huge, merely loud and
    // non-finite samples thus meet in the engine's history.
    for (size_t i = 0; i < in[0].size(); i += 7)
    {
        in[0][i] = (i % 2 == 0) ? 1e30f : -5.0f;
        in[1][i] = (i % 3 == 0) ? notANumber : 3.0f;
    }

    const struct { float a, b, c; bool enabled; } settings[] = {
        { 1.0f, 1.0f, 1.0f, true }, { 1.0f, 1.0f, 1.0f, false }, { 0.0f, 1.0f, 1.0f, true }, { 0.5f, 0.5f, 0.5f, true },
    };

    for (const auto& s : settings)
    {
        auto p = makeProcessor();
        knobs (*p, s.a, s.b, s.c, s.enabled);
        p->prepareToPlay (48000.0, 512);
        const auto out = run (*p, in);

        for (const auto& channel : out)
            for (auto y : channel)
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 1.0f) << y;
    }

    // Beyond +-1 the delayed dry signal is limited, not wrapped or dropped.
    auto p = makeProcessor();
    knobs (*p, 1.0f, 0.0f, 0.0f, false);
    p->prepareToPlay (48000.0, 512);
    const auto latency = (size_t) p->getLatencySamples();
    // One channel of silence with three marked samples; 4096 samples are enough for them to come
    // out even after a latency of 2048.
    auto loud = constant (1, 2 * 2048, 0.0f);
    loud[0][3] = 3.0f;
    loud[0][4] = -7.0f;
    loud[0][5] = 1.0f;
    const auto out = run (*p, loud);
    // 3 is cut to 1 and -7 to -1, while 1 itself lies on the limit and passes unchanged.
    EXPECT_EQ (out[0][latency + 3], 1.0f);
    EXPECT_EQ (out[0][latency + 4], -1.0f);
    EXPECT_EQ (out[0][latency + 5], 1.0f);
}

TEST_P (ProcessorRender, ARestoreClearsTheHistoriesOnceAtTheNextBlock)
{
    auto p = makeProcessor();
    knobs (*p, 1.0f, 0.0f, 0.0f, true);
    p->prepareToPlay (48000.0, 512);
    // Leaves audio in the delay and the engine, which the restore has to wipe.
    run (*p, noise (2, 3000, 11));

    juce::MemoryBlock state;
    p->getStateInformation (state);
    // Restoring the processor's own state changes no setting, so no ramp can blur the comparison
    // below. The histories are not cleared here; the call only raises the flag for the next block.
    p->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (p->resetRequested.load());

    // A block of no samples serves the request as well as any.
    juce::AudioBuffer<float> empty (2, 0);
    block (*p, empty);
    EXPECT_FALSE (p->resetRequested.load());

    // From silent histories, like a processor prepared afresh; and only once.
    auto fresh = makeProcessor();
    knobs (*fresh, 1.0f, 0.0f, 0.0f, true);
    fresh->prepareToPlay (48000.0, 512);
    const auto after = noise (2, 3 * 2048, 12);
    // A second reset at any later block would cut the delayed audio and make the outputs differ.
    EXPECT_EQ (run (*p, after, { 512, 100 }), run (*fresh, after, { 512, 100 }));
}

TEST_P (ProcessorRender, PreparingLeavesAPendingResetForTheNextBlock)
{
    auto p = makeProcessor();
    p->resetRequested = true;
    p->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p->resetRequested.load());

    juce::AudioBuffer<float> buffer (2, 512);
    // A new AudioBuffer's samples are uninitialised, so they are cleared before being rendered.
    buffer.clear();
    block (*p, buffer);
    EXPECT_FALSE (p->resetRequested.load());
}

TEST_P (ProcessorRender, ARestoreRampsTheSmoothersFromWhereTheyStood)
{
    // At 192 kHz a ramp (2880 steps) outlasts the silent samples after the reset.
    constexpr int steps = 2880;
    auto p = makeProcessor();
    knobs (*p, 0.0f, 0.0f, 0.0f, false);
    juce::MemoryBlock off;
    // The state is saved with the footswitch off; restoring it later, while the processor runs
    // switched on, is what starts the ramp.
    p->getStateInformation (off);

    p->set ("enabled", 1.0f);
    p->prepareToPlay (192000.0, 512);
    run (*p, constant (2, 4000, 0.5f));

    p->setStateInformation (off.getData(), (int) off.getSize());
    const auto latency = p->getLatencySamples();
    // With a latency as long as the ramp, the ramp would be over before the first audible sample
    // and nothing of it could be checked.
    ASSERT_LT (latency, steps);
    const auto e = footswitchCurve (*p, latency + steps + 100);

    // The output is 0 while the cleared delay refills, and footswitchCurve turns 0 into 1 whatever
    // e is. The ramp is already running unseen.
    for (int j = 0; j < latency; ++j)
        ASSERT_EQ (e[(size_t) j], 1.0f) << "silent histories, sample " << j;
    // The ramp counts from the first sample after the restore, not from the first audible one:
    // with a latency of 2048 it appears at 1 - 2049/2880, about 0.289. A smoother that had jumped
    // to its target would read 0 here.
    for (int j = latency; j < latency + steps + 100; ++j)
        if (j >= steps - 1)
            ASSERT_EQ (e[(size_t) j], 0.0f) << "sample " << j;
        else
            ASSERT_NEAR (e[(size_t) j], 1.0f - (float) (j + 1) / steps, rampTolerance (steps)) << "sample " << j;
}

TEST_P (ProcessorRender, PreparingAgainStartsAtThePresentSettingsWithSilentHistories)
{
    auto p = makeProcessor();
    knobs (*p, 0.0f, 0.0f, 0.0f, true);
    p->prepareToPlay (192000.0, 512);
    // Fills the delay with 0.5 and leaves e at 1, so that both old audio and an old ramp position
    // would show below.
    run (*p, constant (2, 4000, 0.5f));

    // No ramp from the old footswitch state, no audio from before.
    p->set ("enabled", 0.0f);
    p->prepareToPlay (192000.0, 256);
    const auto latency = p->getLatencySamples();
    const auto out = run (*p, constant (2, latency + 600, 0.5f), { 256 });
    // The step from 0 straight to 0.5 proves both points. Old audio would sound before the latency
    // is over, and a ramp of 2880 samples would still be running after it and hold the output
    // below 0.5.
    for (int j = 0; j < latency + 600; ++j)
        ASSERT_EQ (out[0][(size_t) j], j < latency ? 0.0f : 0.5f) << "sample " << j;

    // The new, smaller block size is the limit now.
    juce::AudioBuffer<float> tooLong (2, 512);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (tooLong.getWritePointer (c), 0.5f, 512);
    block (*p, tooLong);
    // 512 samples were allowed by the first prepareToPlay but exceed the 256 of the second, so the
    // block is silenced.
    EXPECT_EQ (tooLong.getMagnitude (0, 512), 0.0f);
}
