/*
 * Checks how a ClassicProcessor picks its programs and how it saves and restores its state, with
 * the same tests run per edition. Most tests push a processor away from its defaults with
 * moveEverything, take a Snapshot, act, then compare parameters, program, armed learn and reset
 * flag. Restore tests save a real state, edit it as a ValueTree, write it back to bytes and feed
 * those to setStateInformation. An accepted state must cancel the learn and request a reset, while
 * a refused one must leave the processor as it was. Refused inputs are gathered in badStates,
 * which derives many of them from one valid state.
 */
#include "editions.h"
#include "processor_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Same order as Snapshot's values, so an index names the same parameter in both: 0, 2 and 4 are
// the knobs a, b and c, and the rest are the assignments and the switch. Reordering one without
// the other breaks the index list in the program test.
const char* const allIds[] = { "a", "cc0", "b", "cc1", "c", "cc2", "enabled", "ccBypass" };

// Reads the parameter's plain value, so cc0 comes back as 7 and not as a 0 to 1 fraction. The id
// must exist, because getRawParameterValue returns null for an unknown one and the result is
// dereferenced.
float raw (ClassicProcessor& p, const char* id) { return p.params.getRawParameterValue (id)->load(); }

// A processor far from its defaults, with a learn armed and no reset pending.
void moveEverything (ClassicProcessor& p)
{
    // Comes before the knobs because choosing a program overwrites a, b and c. The knob values
    // below match no program's settings, so a test can tell a program's knobs from these.
    p.setCurrentProgram (1);
    p.set ("a", 0.125f);
    p.set ("b", 0.75f);
    p.set ("c", 0.5f);
    p.set ("cc0", 7.0f);
    p.set ("cc1", 20.0f);
    p.set ("cc2", 127.0f);
    p.set ("ccBypass", 64.0f);
    p.set ("enabled", 0.0f);
    // An armed learn and a cleared reset flag are the opposite of what an accepted restore leaves
    // (-1 and true), so either change shows up in a Snapshot.
    p.learnTarget = 2;
    p.resetRequested = false;
}

juce::MemoryBlock save (ClassicProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::ValueTree savedTree (ClassicProcessor& p)
{
    const auto block = save (p);
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    // The stream grows the block in larger steps than it needs. The flush trims it to the bytes
    // written before it is returned; without that, exact size checks and byte comparisons would
    // include slack.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    out.flush();
    return block;
}

// The result refers to the child inside the given tree and is no copy, so setting a property on it
// edits that tree. With no match it is an invalid tree, on which isValid is false.
juce::ValueTree childWithId (const juce::ValueTree& tree, const char* id)
{
    return tree.getChildWithProperty ("id", id);
}

void restore (ClassicProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

// Empty, so program tests are reported under their own suite name. What they share, such as
// makeProcessor, comes from EditionTest.
class ProcessorPrograms : public EditionTest
{
};
TARNWICK_FOR_EACH_EDITION (ProcessorPrograms);

// A second empty fixture for the save and restore tests; each parameterised suite needs its own
// instantiation below it.
class ProcessorState : public EditionTest
{
};
TARNWICK_FOR_EACH_EDITION (ProcessorState);

TEST_P (ProcessorPrograms, NamesAreClampedToTheTable)
{
    auto p = makeProcessor();
    // Indices below 0 give the first name and those above 3 the last. The two int limits would
    // expose arithmetic on the index that overflows before the clamp.
    const struct { int index; const char* name; } cases[] = {
        { 0, "Tarnwick" }, { 1, "Deep Tentacle" }, { 2, "Upper Current" }, { 3, "Eight Arms" },
        { -1, "Tarnwick" }, { 4, "Eight Arms" }, { std::numeric_limits<int>::min(), "Tarnwick" },
        { std::numeric_limits<int>::max(), "Eight Arms" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p->getProgramName (c.index), c.name) << c.index;
}

TEST_P (ProcessorPrograms, SelectingSetsOnlyTheKnobsAndClampsTheIndex)
{
    // Each row gives the index asked for, the program it must land on and that program's knobs:
    // index 9 lands on program 3, and -5 on program 0.
    const struct { int index, program; float a, b, c; } cases[] = {
        { 0, 0, 1.0f, 0.35f, 0.35f },
        { 1, 1, 0.65f, 0.8f, 0.0f },
        { 2, 2, 0.8f, 0.0f, 0.6f },
        { 3, 3, 0.65f, 0.65f, 0.65f },
        { 9, 3, 0.65f, 0.65f, 0.65f },
        { -5, 0, 1.0f, 0.35f, 0.35f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        auto p = makeProcessor();
        // Starts from knobs at 0.125, 0.75 and 0.5, which differ from each expected value below,
        // so a call that sets nothing fails. Program 1 is already current here, which makes the
        // row for index 1 a reselection.
        moveEverything (*p);
        const auto before = Snapshot::of (*p);

        p->setCurrentProgram (c.index);

        EXPECT_EQ (p->getCurrentProgram(), c.program);
        EXPECT_EQ (raw (*p, "a"), c.a);
        EXPECT_EQ (raw (*p, "b"), c.b);
        EXPECT_EQ (raw (*p, "c"), c.c);

        // The footswitch, the assignments and the learn are left alone.
        const auto after = Snapshot::of (*p);
        // These are cc0, cc1, cc2, enabled and ccBypass. The skipped indices 0, 2 and 4 are the
        // knobs, which the program is meant to change.
        for (const size_t i : { 1u, 3u, 5u, 6u, 7u })
            EXPECT_EQ (after.values[i], before.values[i]) << allIds[i];
        EXPECT_EQ (after.learn, before.learn);
        EXPECT_EQ (after.reset, before.reset);
    }
}

TEST_P (ProcessorPrograms, TheProgramRecordsAChoiceAndReselectingReappliesIt)
{
    auto p = makeProcessor();
    EXPECT_EQ (p->getCurrentProgram(), 0);

    p->setCurrentProgram (2);
    p->set ("a", 0.1f);
    p->set ("c", 0.9f);
    EXPECT_EQ (p->getCurrentProgram(), 2) << "moving a knob does not change the program";

    // Choosing the number that is already current must still write the knobs: a goes from 0.1 back
    // to 0.8 and c from 0.9 to 0.6. A shortcut that returns early for an unchanged index would
    // fail here.
    p->setCurrentProgram (2);
    EXPECT_EQ (raw (*p, "a"), 0.8f);
    EXPECT_EQ (raw (*p, "c"), 0.6f);
}

TEST_P (ProcessorState, AFreshProcessorSavesItsDefaultsAndProgramZero)
{
    auto p = makeProcessor();
    const auto tree = savedTree (*p);

    EXPECT_TRUE (tree.hasType ("TARNWICK"));
    ASSERT_TRUE (tree.hasProperty ("program"));
    // The stored type matters as well as the number: a double or a 64-bit int holding 0 would
    // convert to the same value below but fail this check.
    EXPECT_TRUE (tree.getProperty ("program").isInt());
    EXPECT_EQ ((int) tree.getProperty ("program"), 0);
    ASSERT_EQ (tree.getNumChildren(), 8);

    // Values are saved as doubles widened from the float parameters. 0.35f widened is slightly
    // below 0.35, so the expectation needs the cast; a plain 0.35 would not compare equal.
    const struct { const char* id; double value; } expected[] = {
        { "a", 1.0 }, { "b", (double) 0.35f }, { "c", (double) 0.35f }, { "cc0", -1.0 },
        { "cc1", -1.0 }, { "cc2", -1.0 }, { "ccBypass", -1.0 }, { "enabled", 1.0 },
    };

    for (const auto& e : expected)
    {
        const auto child = childWithId (tree, e.id);
        ASSERT_TRUE (child.isValid()) << e.id;
        EXPECT_TRUE (child.hasType ("PARAM")) << e.id;
        EXPECT_EQ ((double) child.getProperty ("value"), e.value) << e.id;
    }
}

TEST_P (ProcessorState, SavingReplacesWhatTheBlockHeld)
{
    auto p = makeProcessor();
    const auto expected = save (*p);

    // Larger than the state and filled with a visible pattern, so appending to the block, or
    // writing over its start without shrinking it, leaves bytes that fail the comparison.
    juce::MemoryBlock block (100000, true);
    block.fillWith (0xab);
    p->getStateInformation (block);
    EXPECT_TRUE (block == expected) << block.getSize() << " bytes, expected " << expected.getSize();
}

TEST_P (ProcessorState, RestoreBringsBackEveryParameterAndTheProgramAndRequestsAReset)
{
    auto source = makeProcessor();
    moveEverything (*source);
    // Program 3 sets b to 0.65, then b is moved to 0.2. The saved state therefore disagrees with
    // its own program, and a restore that reapplied the program's knobs would bring back 0.65.
    source->setCurrentProgram (3);
    source->set ("b", 0.2f);
    const auto saved = Snapshot::of (*source);
    const auto block = save (*source);

    // Into the same processor after everything moved again, and into a fresh one.
    auto fresh = makeProcessor();
    // The pointers don't own the processors; source and fresh outlive the loop.
    std::vector<ClassicProcessor*> targets { source.get(), fresh.get() };
    source->setCurrentProgram (0);
    source->set ("cc0", 3.0f);
    source->set ("ccBypass", -1.0f);
    source->set ("enabled", 1.0f);

    for (auto* p : targets)
    {
        // Armed in both targets so that the -1 expected below can only come from the restore. For
        // source this also replaces the learn target 2 set by moveEverything.
        p->learnTarget = 1;
        restore (*p, block);

        auto restored = Snapshot::of (*p);
        EXPECT_EQ (restored.values, saved.values);
        EXPECT_EQ (restored.program, 3);
        EXPECT_EQ (restored.learn, -1) << "a restore cancels the armed learn";
        EXPECT_TRUE (restored.reset);

        // What is restored saves back byte for byte.
        EXPECT_TRUE (save (*p) == block) << "the restored state saves differently";
    }
}

TEST_P (ProcessorState, TheSavedProgramIsClampedAndNeverAppliesItsKnobs)
{
    auto source = makeProcessor();
    moveEverything (*source);
    const auto base = savedTree (*source);

    // A void program stands for a missing property and gives 0. Fractions are cut, so 2.9 gives 2,
    // and NaN gives 0. For the 64-bit rows, 2^32 has 32 zero low bits: narrowing to int before
    // clamping would give 0 instead of the expected 3.
    const struct { juce::var program; int expected; } cases[] = {
        { 7, 3 }, { -2, 0 }, { {}, 0 }, { 2, 2 }, { 2.9, 2 }, { 1e300, 3 }, { -1e300, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 }, { "3", 3 }, { "-2147483648", 0 }, { true, 1 },
        // A 64-bit int is clamped as a double is, not wrapped.
        { (juce::int64) 2, 2 }, { (juce::int64) 1 << 32, 3 }, { (juce::int64) 1 << 40, 3 },
        { -((juce::int64) 1 << 32), 0 }, { std::numeric_limits<juce::int64>::min(), 0 },
    };

    for (const auto& c : cases)
    {
        // Not toString: JUCE converts a NaN double to int on the way.
        SCOPED_TRACE ("case " + std::to_string (&c - cases));
        // Copies deeply, because assigning a ValueTree shares its contents and one case's program
        // would leak into the next.
        auto tree = base.createCopy();
        if (c.program.isVoid())
            tree.removeProperty ("program", nullptr);
        else
            tree.setProperty ("program", c.program, nullptr);

        auto p = makeProcessor();
        restore (*p, bytesOf (tree));

        EXPECT_EQ (p->getCurrentProgram(), c.expected);
        // The knobs must be the ones saved by moveEverything, whatever program the case names:
        // program 2, for instance, would have put a at 0.8.
        EXPECT_EQ (raw (*p, "a"), 0.125f);
        EXPECT_EQ (raw (*p, "b"), 0.75f);
        EXPECT_EQ (raw (*p, "c"), 0.5f);
        EXPECT_TRUE (p->resetRequested.load());
    }
}

TEST_P (ProcessorState, AcceptsValuesOnTheBoundsAndAChildWithoutValue)
{
    auto source = makeProcessor();
    const auto base = savedTree (*source);

    const struct { const char* id; double value; float expected; } cases[] = {
        { "a", 1.0, 1.0f }, { "a", 0.0, 0.0f }, { "cc0", -1.0, -1.0f }, { "cc0", 127.0, 127.0f },
        { "enabled", 0.0, 0.0f }, { "ccBypass", 0.0, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        auto tree = base.createCopy();
        childWithId (tree, c.id).setProperty ("value", c.value, nullptr);

        auto p = makeProcessor();
        // Moves the parameter away from the expected bound first: ids starting with c are
        // controller numbers and start at 5, the others at 0.5.
        p->set (c.id, c.id[0] == 'c' ? 5.0f : 0.5f);
        restore (*p, bytesOf (tree));
        EXPECT_EQ (raw (*p, c.id), c.expected);
        EXPECT_TRUE (p->resetRequested.load());
    }

    // A child without a value gives its parameter the default.
    auto tree = base.createCopy();
    // Both parameters are moved off their defaults below, so 0.35 and -1 show that the restore
    // wrote the default and did not skip the child.
    childWithId (tree, "b").removeProperty ("value", nullptr);
    childWithId (tree, "cc2").removeProperty ("value", nullptr);
    auto p = makeProcessor();
    p->set ("b", 0.9f);
    p->set ("cc2", 12.0f);
    restore (*p, bytesOf (tree));
    EXPECT_EQ (raw (*p, "b"), 0.35f);
    EXPECT_EQ (raw (*p, "cc2"), -1.0f);
    EXPECT_TRUE (p->resetRequested.load());

    // Text in any valid UTF-8 is fine, and so is every other kind of value JUCE writes; all of it
    // saves back as it came.
    auto named = base.createCopy();
    // Holds characters of two, three and four UTF-8 bytes, so the check must accept multi-byte
    // sequences of each length.
    named.setProperty ("name", juce::String::fromUTF8 ("T\xc3\xa4rnwick \xe2\x9c\x93 \xf0\x9d\x84\x9e"), nullptr);
    named.setProperty ("empty", juce::String(), nullptr);
    named.setProperty ("list", juce::Array<juce::var> { 1, (juce::int64) 1 << 40, 2.5, true, false, "x",
                                                        juce::Array<juce::var> { "nested" }, juce::Array<juce::var>() }, nullptr);
    // The length is passed explicitly since the data starts with a zero byte.
    named.setProperty ("blob", juce::MemoryBlock ("\0\1\2", 3), nullptr);
    named.setProperty ("nothing", juce::var(), nullptr);
    // Goes under the first parameter's child, not under the root, so the root still has its 8
    // children while the restore has to keep a nested tree.
    named.getChild (0).appendChild (juce::ValueTree ("EXTRA", { { "x", 1 } }), nullptr);
    auto q = makeProcessor();
    restore (*q, bytesOf (named));
    ASSERT_TRUE (q->resetRequested.load());
    const auto back = savedTree (*q);
    for (const char* name : { "name", "empty", "list", "blob", "nothing" })
        EXPECT_TRUE (back.getProperty (name) == named.getProperty (name)) << name << ": " << back.getProperty (name).toString();
    // Compares contents, because == on two ValueTrees asks whether they are the same object.
    EXPECT_TRUE (back.getChild (0).getChild (0).isEquivalentTo (named.getChild (0).getChild (0)));
}

TEST_P (ProcessorState, AcceptsUpTo65536Bytes)
{
    auto source = makeProcessor();
    moveEverything (*source);
    auto tree = savedTree (*source);

    // A string property fills the state to exactly 65536 bytes, then one byte more.
    const auto sizeWithName = [&] (int length)
    {
        // Replaces the same property on each call, so the tree's size follows the latest length.
        tree.setProperty ("name", juce::String::repeatedString ("x", length), nullptr);
        return bytesOf (tree);
    };
    // Everything but the text has a fixed size, found by subtracting 1000 from a trial. If the
    // trial took 1400 bytes, the rest is 400 and the length 65136. This holds because the value's
    // size field takes two bytes at both lengths.
    const auto length = 65536 - ((int) sizeWithName (1000).getSize() - 1000);   // same count size
    const auto largest = sizeWithName (length);
    ASSERT_EQ (largest.getSize(), 65536u);

    auto p = makeProcessor();
    restore (*p, largest);
    EXPECT_EQ (raw (*p, "cc2"), 127.0f);
    EXPECT_TRUE (p->resetRequested.load());

    const auto tooLarge = sizeWithName (length + 1);
    ASSERT_EQ (tooLarge.getSize(), 65537u);
    auto q = makeProcessor();
    restore (*q, tooLarge);
    // Still the default: the same state one byte shorter set cc2 to 127, so size alone decides the
    // refusal.
    EXPECT_EQ (raw (*q, "cc2"), -1.0f);
    EXPECT_FALSE (q->resetRequested.load());
}

namespace
{
// Bad restore data, each built from a real state unless it is raw bytes.
struct BadState
{
    const char* what;
    juce::MemoryBlock bytes;
};

// Starts from a valid state and mostly makes one change per case, so a refusal can be traced to
// that change. The label and size reach the test's trace.
std::vector<BadState> badStates()
{
    // Both editions save the same format.
    auto source = std::make_unique<ClassicProcessor>();
    const auto base = savedTree (*source);
    const auto real = bytesOf (base);

    std::vector<BadState> cases;
    // The edit receives its own deep copy by reference and may even replace the whole tree, as the
    // type change below does.
    const auto addTree = [&] (const char* what, auto&& edit)
    {
        auto tree = base.createCopy();
        edit (tree);
        cases.push_back ({ what, bytesOf (tree) });
    };
    const auto addBytes = [&] (const char* what, std::initializer_list<int> bytes)
    {
        juce::MemoryBlock block;
        // Appends the first byte in memory of each int, which on a little-endian machine is its
        // low byte: 0x81 adds the single byte 81.
        for (auto b : bytes)
            block.append (&b, 1);
        cases.push_back ({ what, block });
    };
    const auto setValue = [] (const char* id, double value)
    {
        // Captures by value, because the returned lambda runs after setValue has returned.
        return [id, value] (juce::ValueTree& t) { childWithId (t, id).setProperty ("value", value, nullptr); };
    };

    cases.push_back ({ "65537 bytes of a real state and zeros", [&] { auto b = real; b.setSize (65537, true); return b; }() });

    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random (1234);
    for (const auto size : { 1, 7, 100, 4096, 65536 })
    {
        juce::MemoryBlock block ((size_t) size);
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = (char) (random() & 0xff);
        cases.push_back ({ "random bytes", block });
    }

    // A ValueTree's type is fixed when it is made, so the contents move into a new tree that
    // differs in type alone.
    addTree ("another tree type", [] (juce::ValueTree& t)
    {
        juce::ValueTree other ("OTHER");
        other.copyPropertiesAndChildrenFrom (t, nullptr);
        t = other;
    });
    addTree ("7 children", [] (juce::ValueTree& t) { t.removeChild (t.getChildWithProperty ("id", "c"), nullptr); });
    addTree ("9 children", [] (juce::ValueTree& t) { t.appendChild (juce::ValueTree ("PARAM", { { "id", "x" }, { "value", 0.0 } }), nullptr); });
    addTree ("an unknown id", [] (juce::ValueTree& t) { childWithId (t, "c").setProperty ("id", "d", nullptr); });
    addTree ("a child without an id", [] (juce::ValueTree& t) { childWithId (t, "c").removeProperty ("id", nullptr); });
    // Still 8 children with known ids, but a appears twice and c is missing, so counting children
    // and looking up ids is not enough.
    addTree ("a repeated id", [] (juce::ValueTree& t) { childWithId (t, "c").setProperty ("id", "a", nullptr); });
    addTree ("a at 1.5", setValue ("a", 1.5));
    addTree ("a just below 0", setValue ("a", -1e-9));
    addTree ("cc0 at 128", setValue ("cc0", 128.0));
    addTree ("cc0 at -2", setValue ("cc0", -2.0));
    addTree ("b not a number", setValue ("b", std::numeric_limits<double>::quiet_NaN()));
    addTree ("b infinite", setValue ("b", std::numeric_limits<double>::infinity()));
    addTree ("b minus infinity", setValue ("b", -std::numeric_limits<double>::infinity()));
    addTree ("enabled at 2", setValue ("enabled", 2.0));
    // Text converts to a number when read as a double, so the range check has to look at the
    // converted value.
    addTree ("ccBypass infinite as a string", [] (juce::ValueTree& t) { childWithId (t, "ccBypass").setProperty ("value", "inf", nullptr); });
    // The seven children before it are valid. A restore that applied parameters while still
    // checking would have changed them by the time it met 1000, which lies outside each
    // parameter's range.
    addTree ("a valid tree refused only at its last child",
             [] (juce::ValueTree& t) { t.getChild (t.getNumChildren() - 1).setProperty ("value", 1000.0, nullptr); });

    // Names and strings that are not UTF-8, which JUCE would read past and write back broken.
    // Overwrites the end of the last occurrence of `text` with `replacement`.
    const auto replaceLast = [] (juce::MemoryBlock block, const char* text, const char* replacement)
    {
        auto* data = static_cast<char*> (block.getData());
        const auto length = std::strlen (text), replaced = std::strlen (replacement);
        for (size_t i = block.getSize() - length; i-- > 0;)
            if (std::memcmp (data + i, text, length) == 0)
            {
                std::memcpy (data + i + length - replaced, replacement, replaced);
                break;
            }
        return block;
    };
    cases.push_back ({ "a child type ending in a UTF-8 lead byte", replaceLast (real, "PARAM", "\xf0") });
    cases.push_back ({ "a child type with an overlong character", replaceLast (real, "PARAM", "\xc1\xb2") });
    cases.push_back ({ "a child type with an encoded surrogate", replaceLast (real, "PARAM", "\xed\xa0\x80") });
    {
        auto tree = base.createCopy();
        tree.setProperty ("name", "xy", nullptr);
        cases.push_back ({ "a string value ending in a UTF-8 lead byte", replaceLast (bytesOf (tree), "xy", "\xc3") });
        cases.push_back ({ "a property name ending in a UTF-8 lead byte", replaceLast (bytesOf (tree), "name", "\xe2") });
    }

    // A state cut short anywhere: JUCE's reader pads with zeros and would accept some of these.
    for (size_t size = 1; size < real.getSize(); ++size)
        cases.push_back ({ "a truncated real state", juce::MemoryBlock (real.getData(), size) });

    // Counts that promise far more than the bytes hold.
    addBytes ("a tree asking for 2^31 - 1 properties", { 'T', 0, 4, 0xff, 0xff, 0xff, 0x7f });
    // The size byte 4 announces four count bytes, low byte first, so ff ff ff 7f reads as 2^31 -
    // 1. One small child follows, so the refusal can't rest on the data ending right there.
    addBytes ("a tree asking for 2^31 - 1 children", { 'T', 'A', 'R', 'N', 'W', 'I', 'C', 'K', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f, 'P', 0, 0, 0 });
    addBytes ("a tree asking for 2^30 children", { 'T', 'A', 'R', 'N', 'W', 'I', 'C', 'K', 0, 0, 4, 0, 0, 0, 0x40, 'P', 0, 0, 0, 'P', 0, 0, 0 });
    addBytes ("an array asking for 2^31 - 1 elements", { 'T', 0, 1, 1, 'p', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0x7f });
    addBytes ("a 2 GB binary value", { 'T', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 1, 2, 3, 0 });
    addBytes ("a count with a five-byte size", { 'T', 0, 5, 1, 0, 0, 0, 0, 0 });
    addBytes ("a negative property count", { 'T', 0, 0x81, 1, 0 });

    // Counts as JUCE reads them: the top bit of the size byte and of the fourth byte are signs.
    const auto addHex = [&] (const char* what, const char* hex)
    {
        juce::MemoryBlock block;
        block.loadFromHexString (hex);
        cases.push_back ({ what, block });
    };
    addHex ("a value size read as negative, then 2^31 - 1 elements (minutes of work)",
            "5441524e5749434b000101700004000000800401000000630004ff00ff7f");
    addHex ("a value size read as negative, then 2^30 children (gigabytes reserved)",
            "5441524e5749434b0001017000040000008004000000406300000000");
    addBytes ("a property count of -2^31", { 'T', 0, 4, 0, 0, 0, 0x80, 0 });
    // An int holds -2^31 but not 2^31, so negating this count is a signed overflow.
    addBytes ("a property count of -(-2^31), which overflows", { 'T', 0, 0x84, 0, 0, 0, 0x80, 0 });
    addBytes ("a child count read as negative", { 'T', 0, 0, 4, 0xff, 0xff, 0xff, 0xff });
    addBytes ("an array count read as negative", { 'T', 0, 1, 1, 'p', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0xff, 0 });
    addBytes ("a value size cut short", { 'T', 0, 1, 1, 'p', 0, 2, 5 });
    addBytes ("a value size with a seven-byte size", { 'T', 0, 1, 1, 'p', 0, 7, 5, 0, 0, 0, 0, 0, 0, 2, 0 });

    // Values whose size disagrees with their type: JUCE reads a number's bytes whatever it says.
    addBytes ("an int of size 9", { 'T', 0, 1, 1, 'p', 0, 1, 9, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 });
    addBytes ("an int of size 1", { 'T', 0, 1, 1, 'p', 0, 1, 1, 1, 1, 0, 0, 0, 0 });
    addBytes ("a double of size 5", { 'T', 0, 1, 1, 'p', 0, 1, 5, 4, 0, 0, 0, 0, 0 });
    addBytes ("a 64-bit int of size 2", { 'T', 0, 1, 1, 'p', 0, 1, 2, 6, 0, 0 });
    addBytes ("a bool of size 2", { 'T', 0, 1, 1, 'p', 0, 1, 2, 2, 0, 0 });
    addBytes ("a string without its terminator", { 'T', 0, 1, 1, 'p', 0, 1, 3, 5, 'x', 'y', 0 });
    addBytes ("a string with a zero inside", { 'T', 0, 1, 1, 'p', 0, 1, 4, 5, 'x', 0, 0, 0 });
    // Claims 9 bytes, but the marker, the two-byte count, the element's two-byte size and its
    // one-byte value make 6.
    addBytes ("an array whose size is not its elements' size", { 'T', 0, 1, 1, 'p', 0, 1, 9, 7, 1, 1, 1, 1, 2, 0, 0, 0, 0 });
    addBytes ("the marker of an undefined value", { 'T', 0, 1, 1, 'p', 0, 1, 1, 9, 0 });
    addBytes ("an unknown marker", { 'T', 0, 1, 1, 'p', 0, 1, 1, 0x7f, 0 });
    addBytes ("a marker of 0", { 'T', 0, 1, 1, 'p', 0, 1, 5, 0, 1, 0, 0, 0, 0 });

    // Values that reach undefined behaviour inside JUCE while it reads them.
    addHex ("two empty binary values for one property (memcmp on null)",
            "5441524e5749434b0001027000010108700001010800");
    // Size 1 is the marker alone, with no data behind it.
    addBytes ("one empty binary value", { 'T', 0, 1, 1, 'p', 0, 1, 1, 8, 0 });
    addTree ("an id that is a NaN double",
             [] (juce::ValueTree& t) { childWithId (t, "c").setProperty ("id", std::numeric_limits<double>::quiet_NaN(), nullptr); });
    addTree ("an id that is an int", [] (juce::ValueTree& t) { childWithId (t, "c").setProperty ("id", 0, nullptr); });
    addTree ("an id that is binary",
             [] (juce::ValueTree& t) { childWithId (t, "c").setProperty ("id", juce::MemoryBlock ("c", 1), nullptr); });

    // A restore reads the whole block or nothing.
    for (const int extra : { 0x00, 0x01, 0xff })
    {
        // Even a single trailing zero must be refused, so the reader has to check that it used up
        // the block.
        auto block = real;
        block.append (&extra, 1);
        cases.push_back ({ "a real state and one byte more", block });
    }
    {
        auto twice = real;
        twice.append (real.getData(), real.getSize());
        cases.push_back ({ "two real states joined", twice });
        auto padded = real;
        // Exactly at the accepted maximum, so the size limit lets it through and the leftover
        // zeros must be the reason for refusal.
        padded.setSize (65536, true);
        cases.push_back ({ "a real state padded with zeros to 65536 bytes", padded });
    }

    {
        // Nesting far deeper than any state.
        juce::MemoryBlock deep;
        // Each level takes 5 bytes, and 10000 of them plus the innermost 4 make 50004, under the
        // size limit. Depth itself must be bounded, or a recursive reader could exhaust the stack.
        // The lengths are explicit because the strings contain zeros.
        for (int i = 0; i < 10000; ++i)
            deep.append ("T\0\0\1\1", 5);
        deep.append ("T\0\0\0", 4);
        cases.push_back ({ "10000 nested trees", deep });
    }

    return cases;
}
} // namespace

TEST_P (ProcessorState, RefusedRestoresChangeNothing)
{
    for (const auto& c : badStates())
    {
        SCOPED_TRACE (juce::String (c.what) + ", " + juce::String (c.bytes.getSize()) + " bytes");
        auto p = makeProcessor();
        moveEverything (*p);
        // Covers the learn, still armed at 2, and the reset flag, still false, which an accepted
        // restore would alter. The saved bytes are compared as well because a state can carry
        // properties that are not parameters.
        const auto before = Snapshot::of (*p);
        const auto savedBefore = save (*p);

        // The steady clock can't jump when the system time is changed.
        const auto started = std::chrono::steady_clock::now();
        restore (*p, c.bytes);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        // Refused in proportion to the bytes, not after minutes of counting.
        EXPECT_LT (seconds, 10.0) << "the refusal took " << seconds << " s";
        EXPECT_EQ (Snapshot::of (*p), before);
        EXPECT_TRUE (save (*p) == savedBefore) << "the saved state changed";
    }
}

TEST_P (ProcessorState, AStateSavedByEitherEditionRestoresInThisOne)
{
    for (const auto* saver : editions::all())
    {
        SCOPED_TRACE (saver->name);
        ClassicProcessor source (*saver);
        moveEverything (source);
        const auto saved = save (source);

        auto p = makeProcessor();
        restore (*p, saved);
        EXPECT_TRUE (save (*p) == saved) << "it saves back the same bytes";

        // Takes the source's parameters and program, then replaces the two fields that a restore
        // sets itself: learn goes from 2 to -1 and reset from false to true.
        auto expected = Snapshot::of (source);
        expected.learn = -1;
        expected.reset = true;
        EXPECT_EQ (Snapshot::of (*p), expected);
    }
}

TEST_P (ProcessorState, RefusesMissingAndEmptyData)
{
    auto p = makeProcessor();
    moveEverything (*p);
    const auto before = Snapshot::of (*p);
    // This is the processor's own state, so restoring it would change no parameter. An accepted
    // call would show through the cancelled learn and the raised reset flag in the Snapshot.
    const auto real = save (*p);

    p->setStateInformation (nullptr, 0);
    p->setStateInformation (nullptr, (int) real.getSize());
    p->setStateInformation (real.getData(), 0);
    // A negative size must be caught while it is still signed: converted to size_t, -1 becomes the
    // largest possible length.
    p->setStateInformation (real.getData(), -1);
    EXPECT_EQ (Snapshot::of (*p), before);
}
