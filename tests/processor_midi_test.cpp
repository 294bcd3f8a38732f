/*
 * Drives ClassicProcessor's MIDI handler directly with small buffers and compares raw parameter
 * values and learnTarget with what each message should have done. A controller moves the
 * parameters assigned to it or, while a learn is armed, becomes the armed target's assignment
 * unless another target owns it. The tests set parameters, arm learnTarget where a learn is
 * wanted, hand over a buffer, then read the parameters back. None of them calls prepareToPlay
 * itself, because assignments and knob moves are checked on the parameters alone.
 */
#include "editions.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Pairs of a value parameter and the parameter holding its controller number, in learn target
// order 0 to 3. Snapshots cover these ids alone, so a parameter missing here would escape the
// checks that nothing else moved.
const char* const allIds[] = { "a", "cc0", "b", "cc1", "c", "cc2", "enabled", "ccBypass" };

// JUCE hands back a pointer to the live atomic, or null for an unknown id, so the id must exist.
// The value is in the parameter's own units: cc0 reads 20 for controller 20.
float raw (ClassicProcessor& p, const char* id) { return p.params.getRawParameterValue (id)->load(); }

// Copies the floats out, so a snapshot taken before a block stays as it was. Map equality then
// compares each value exactly, with no tolerance.
std::map<std::string, float> values (ClassicProcessor& p)
{
    std::map<std::string, float> result;
    for (auto* id : allIds)
        result[id] = raw (p, id);
    return result;
}

// The channel comes last here but first in JUCE's factory, and runs from 1 to 16.
juce::MidiMessage cc (int controller, int value, int channel = 1)
{
    return juce::MidiMessage::controllerEvent (channel, controller, value);
}

// Hands a block's messages to the handler and checks that it consumed them.
void send (ClassicProcessor& p, std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer buffer;
    // Rising sample positions keep the messages in list order, which decides which of them meets
    // an armed learn first.
    int position = 0;
    for (const auto& m : messages)
        buffer.addEvent (m, position++);

    p.midi (buffer);
    EXPECT_TRUE (buffer.isEmpty());
}
} // namespace

class ProcessorMidi : public EditionTest
{
};
TARNWICK_FOR_EACH_EDITION (ProcessorMidi);

TEST_P (ProcessorMidi, WithNothingAssignedNoControllerChangesAnything)
{
    auto p = makeProcessor();
    // A stray message could only set the knob to 0 / 127 = 0 or 127 / 127 = 1, so starting at 0.5
    // makes either move visible.
    p->set ("b", 0.5f);
    const auto before = values (*p);

    for (int channel = 1; channel <= 16; ++channel)
        for (int controller = 0; controller < 128; ++controller)
            send (*p, { cc (controller, 0, channel), cc (controller, 127, channel) });

    EXPECT_EQ (values (*p), before);
    EXPECT_EQ (p->learnTarget.load(), -1);
}

namespace
{
// One learn: a target armed (or none), the assignments beforehand, one block of messages,
// and what must hold afterwards. Parameters not named in `after` keep their values.
struct LearnCase
{
    const char* what;
    // 0 to 2 arm cc0 to cc2 with the knobs a to c, 3 arms ccBypass with enabled, and -1 arms
    // nothing. Any other integer must name no target.
    int armed;
    std::map<std::string, float> before;
    std::vector<juce::MidiMessage> block;
    std::map<std::string, float> after;
    // -1 once the learn was taken or dropped; the armed index again when the controller was
    // refused or no controller came.
    int learnAfter;
};

// The third case traced: target 1 is armed and cc0 owns controller 20, so (20, 100) is refused and
// the learn stays armed. Then (21, 5) is free, cc1 becomes 21, the same message sets b to 5 / 127,
// about 0.039, and learnTarget falls to -1.
const LearnCase learnCases[] = {
    { "a free controller is learned and moves its knob in the same block",
      1, {}, { cc (20, 100, 7) }, { { "cc1", 20.0f }, { "b", 100.0f / 127.0f } }, -1 },
    { "a controller owned by another knob is refused and moves nothing",
      1, { { "cc0", 20.0f } }, { cc (20, 100) }, {}, 1 },
    { "after a refusal the next free controller is learned",
      1, { { "cc0", 20.0f } }, { cc (20, 100), cc (21, 5) }, { { "cc1", 21.0f }, { "b", 5.0f / 127.0f } }, -1 },
    { "a target may learn the controller it already has",
      2, { { "cc2", 20.0f } }, { cc (20, 64) }, { { "cc2", 20.0f }, { "c", 64.0f / 127.0f } }, -1 },
    { "the footswitch learns and takes the message's state",
      3, {}, { cc (64, 0) }, { { "ccBypass", 64.0f }, { "enabled", 0.0f } }, -1 },
    { "the footswitch's controller is refused to a knob",
      0, { { "ccBypass", 64.0f } }, { cc (64, 0) }, {}, 0 },
    { "a knob's controller is refused to the footswitch",
      3, { { "cc2", 11.0f } }, { cc (11, 0) }, {}, 3 },
    { "controller 127 is learned like any other",
      0, {}, { cc (127, 127, 16) }, { { "cc0", 127.0f }, { "a", 1.0f } }, -1 },
    { "controller 120 is learned like any other",
      3, {}, { cc (120, 0) }, { { "ccBypass", 120.0f }, { "enabled", 0.0f } }, -1 },
    { "controller 0 is learned like any other",
      2, {}, { cc (0, 0) }, { { "cc2", 0.0f }, { "c", 0.0f } }, -1 },
    { "the first message takes the learn, later ones control, the last value wins",
      1, {}, { cc (30, 10), cc (31, 90), cc (30, 50) }, { { "cc1", 30.0f }, { "b", 50.0f / 127.0f } }, -1 },
    { "notes, program changes, pitch bend, aftertouch and SysEx leave the learn armed",
      2, {},
      { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::programChange (1, 2),
        juce::MidiMessage::pitchWheel (1, 9000), juce::MidiMessage::channelPressureChange (1, 50),
        juce::MidiMessage::aftertouchChange (1, 60, 50),
        juce::MidiMessage::createSysExMessage ("0123456789abcdef0123456789abcdef", 32),
        juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::midiClock() },
      {}, 2 },
    { "with no learn armed an assigned controller only moves its knob",
      -1, { { "cc1", 20.0f } }, { cc (20, 127) }, { { "b", 1.0f } }, -1 },
    // Learn targets that name no target: the learn is dropped, the message only controls.
    { "target 4 learns nothing", 4, {}, { cc (20, 100) }, {}, -1 },
    { "target 5 learns nothing and an assigned controller still moves its knob",
      5, { { "cc1", 20.0f } }, { cc (20, 127) }, { { "b", 1.0f } }, -1 },
    { "the largest int as a target learns nothing", std::numeric_limits<int>::max(), {}, { cc (0, 127) }, {}, -1 },
    { "a negative target other than -1 learns nothing", -7, {}, { cc (20, 100) }, {}, -1 },
    { "the smallest int as a target learns nothing", std::numeric_limits<int>::min(), {}, { cc (0, 127) }, {}, -1 },
};
} // namespace

TEST_P (ProcessorMidi, LearnFlowsAndRefusals)
{
    for (const auto& c : learnCases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeProcessor();
        // No MIDI value gives these positions: 0.25, 0.5 and 0.75 times 127 are 31.75, 63.5 and
        // 95.25. An unwanted move therefore shows whatever value the message carried.
        p->set ("a", 0.25f);
        p->set ("b", 0.5f);
        p->set ("c", 0.75f);
        for (const auto& [id, value] : c.before)
            p->set (id, value);
        p->learnTarget = c.armed;

        // Taken after the setup and overlaid with the case's changes, so a parameter the case does
        // not name has to come out exactly as it went in.
        auto expected = values (*p);
        for (const auto& [id, value] : c.after)
            expected[id] = value;

        juce::MidiBuffer buffer;
        // JUCE places events of equal position after those already there, so the block keeps its
        // order even with all messages at sample 0.
        for (const auto& m : c.block)
            buffer.addEvent (m, 0);
        p->midi (buffer);

        EXPECT_TRUE (buffer.isEmpty());
        EXPECT_EQ (values (*p), expected);
        EXPECT_EQ (p->learnTarget.load(), c.learnAfter);
        EXPECT_EQ (p->getCurrentProgram(), 0) << "a program change never selects a program";
    }
}

namespace
{
// Raw bytes as a host or a driver may hand them over: control changes that are not whole.
struct BrokenCase
{
    const char* what;
    std::vector<juce::uint8> bytes;
};

// A control change is a status of 0xb0 to 0xbf and two data bytes below 0x80. Merely masking off
// the top bit would turn these into plausible messages: 0xff becomes controller 127, and a value
// of 0x80 becomes 0.
const BrokenCase brokenCases[] = {
    { "both data bytes with the top bit set", { 0xb0, 0x90, 0xc8 } },
    { "a value of 0x80", { 0xb0, 0x07, 0x80 } },
    { "a value that is a note-on status", { 0xb1, 0x07, 0x90 } },
    { "a controller number of 0xff, a reset byte", { 0xbf, 0xff, 0x40 } },
    { "a clock byte where the controller number belongs", { 0xb0, 0xf8, 0x07 } },
    { "a clock byte where the value belongs", { 0xb0, 0x07, 0xf8 } },
    { "a controller number without a value", { 0xb0, 0x07 } },
    { "the status byte alone", { 0xb0 } },
    { "data bytes with no status byte before them", { 0x07, 0x64 } },
};
} // namespace

// A broken message takes no armed learn and moves nothing; the next whole one is learned.
TEST_P (ProcessorMidi, BrokenControlChangesNeitherTakeALearnNorMoveAnything)
{
    for (const auto& c : brokenCases)
        for (const int armed : { 1, -1 })
        {
            SCOPED_TRACE (std::string (c.what) + (armed >= 0 ? ", learn armed" : ", no learn armed"));
            auto p = makeProcessor();
            p->set ("a", 0.25f);
            p->set ("b", 0.5f);
            p->set ("enabled", 0.0f);
            // Controllers 7 and 127 are assigned so that a misread message has something to move.
            // Masked, { 0xbf, 0xff, 0x40 } would be controller 127 at 64 and switch enabled on; {
            // 0xb0, 0x07, 0x80 } would send the knob on cc0 to 0.
            p->set ("cc0", 7.0f);
            p->set ("ccBypass", 127.0f);
            p->learnTarget = armed;
            const auto before = values (*p);

            juce::MidiBuffer buffer;
            buffer.addEvent (c.bytes.data(), (int) c.bytes.size(), 0);
            p->midi (buffer);

            EXPECT_TRUE (buffer.isEmpty());
            EXPECT_EQ (values (*p), before);
            EXPECT_EQ (p->learnTarget.load(), armed);

            if (armed >= 0)
            {
                // Controller 21 is owned by no target here, so only a learn lost to the broken
                // message could keep it from being assigned.
                send (*p, { cc (21, 5) });
                EXPECT_EQ (raw (*p, "cc1"), 21.0f);
                EXPECT_EQ (raw (*p, "b"), 5.0f / 127.0f);
            }
        }
}

// Values from 64 up mean on and those below mean off. The repeated 127 and 0 tell this from a
// toggle, which would flip at the second one.
TEST_P (ProcessorMidi, TheFootswitchFollowsEveryValueAbsolutely)
{
    auto p = makeProcessor();
    p->set ("ccBypass", 64.0f);

    const struct { int value; float enabled; } steps[] = {
        { 63, 0.0f }, { 64, 1.0f }, { 127, 1.0f }, { 127, 1.0f }, { 0, 0.0f }, { 0, 0.0f }, { 100, 1.0f }, { 1, 0.0f },
    };

    for (const auto& s : steps)
    {
        // The remainder varies the channel while staying within 1 to 16: 63 goes out on channel
        // 16, 64 on channel 1, 100 on channel 5.
        send (*p, { cc (64, s.value, 1 + s.value % 16) });
        EXPECT_EQ (raw (*p, "enabled"), s.enabled) << s.value;
    }

    // A message on another controller leaves it alone.
    send (*p, { cc (65, 127) });
    // The last step left the switch off, so a 127 wrongly taken from controller 65 would read 1
    // here.
    EXPECT_EQ (raw (*p, "enabled"), 0.0f);
}

TEST_P (ProcessorMidi, KnobsTakeValueOver127OnEveryChannel)
{
    auto p = makeProcessor();
    p->set ("cc0", 7.0f);

    for (int channel = 1; channel <= 16; ++channel)
        for (int value = 0; value < 128; ++value)
        {
            send (*p, { cc (7, value, channel) });
            // Compared exactly: the handler must arrive at the same float as this division, for
            // which multiplying by a rounded 1 / 127 could be off in the last bit.
            ASSERT_EQ (raw (*p, "a"), (float) value / 127.0f) << "value " << value << ", channel " << channel;
        }

    send (*p, { cc (7, 0) });
    EXPECT_EQ (raw (*p, "a"), 0.0f);
    send (*p, { cc (7, 127) });
    EXPECT_EQ (raw (*p, "a"), 1.0f);
}

TEST_P (ProcessorMidi, OneControllerSharedByEveryTargetMovesThemAll)
{
    auto p = makeProcessor();
    // Learning refuses a controller that another target owns, but setting the parameters directly
    // can still share one.
    for (auto* id : { "cc0", "cc1", "cc2", "ccBypass" })
        p->set (id, 7.0f);

    send (*p, { cc (7, 0) });
    for (auto* id : { "a", "b", "c", "enabled" })
        EXPECT_EQ (raw (*p, id), 0.0f) << id;

    send (*p, { cc (7, 127, 9) });
    for (auto* id : { "a", "b", "c", "enabled" })
        EXPECT_EQ (raw (*p, id), 1.0f) << id;

    // Every target but the armed one owns the controller, so the learn is refused.
    p->set ("cc2", -1.0f);
    p->learnTarget = 2;
    // A refused message is dropped whole. Its value 0 does not reach a, b or enabled either,
    // although their assignments still name controller 7, so they stay at 1.
    send (*p, { cc (7, 0) });
    EXPECT_EQ (p->learnTarget.load(), 2);
    EXPECT_EQ (raw (*p, "cc2"), -1.0f);
    for (auto* id : { "a", "b", "c", "enabled" })
        EXPECT_EQ (raw (*p, id), 1.0f) << id;
}

TEST_P (ProcessorMidi, EachArmedLearnIsTakenByOneMessageOnly)
{
    auto p = makeProcessor();

    // The first message consumes the learn; the second is ordinary control and learns nothing.
    p->learnTarget = 0;
    // Controller 41 is free as well, so only the fact that the first message disarmed the learn
    // keeps it from being assigned.
    send (*p, { cc (40, 10), cc (41, 20) });
    EXPECT_EQ (raw (*p, "cc0"), 40.0f);
    EXPECT_EQ (raw (*p, "cc1"), -1.0f);
    EXPECT_EQ (raw (*p, "a"), 10.0f / 127.0f);
    EXPECT_EQ (p->learnTarget.load(), -1);

    // Learning again moves the assignment; the old controller no longer drives the knob.
    p->learnTarget = 0;
    send (*p, { cc (42, 127) });
    EXPECT_EQ (raw (*p, "cc0"), 42.0f);
    // The knob stands at 1 from controller 42; if controller 40 were still assigned, this 0 would
    // pull it down.
    send (*p, { cc (40, 0) });
    EXPECT_EQ (raw (*p, "a"), 1.0f);
}
