/*
 * Uses the per-thread counters of thread_watch.h to check that rendering performs no allocation or
 * release and that restoring a state costs no more than its size allows. A Window zeroes and
 * starts the counters, the processor call runs inside it, and the test then reads watch.
 * Processors and input are made before a Window opens, since their own memory would count. A
 * separate test checks the counting itself, as otherwise a zero would prove nothing.
 */
#include "editions.h"
#include "thread_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <random>

namespace
{
juce::MemoryBlock stateOf (ClassicProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

class RenderAllocations : public EditionTest
{
};
TARNWICK_FOR_EACH_EDITION (RenderAllocations);

class RestoreAllocations : public EditionTest
{
};
TARNWICK_FOR_EACH_EDITION (RestoreAllocations);

TEST (AllocationCounting, TheCountingReplacementSeesAllocations)
{
    Window window;
    auto* p = new int (3);
    delete p;
    juce::String s ("not a literal kept in the binary");
    juce::HeapBlock<float> heap (100);
    juce::MemoryBlock block (1000);
    // One allocation each for p, s, heap and block; only p is given back before the counts are
    // read, so just one release is certain.
    EXPECT_GE (watch.allocations, 4);
    EXPECT_GE (watch.releases, 1);
}

// A minute of audio at each block size, with everything a host and a player can throw at the
// processor between and inside blocks; nothing inside render may allocate or release memory.
TEST_P (RenderAllocations, RenderingNeverAllocates)
{
    constexpr double sampleRate = 48000.0;
    constexpr int prepared = 512;
    constexpr int samplesPerSize = 60 * 48000;

    auto p = makeProcessor();
    p->set ("cc0", 1.0f);
    p->set ("cc1", 2.0f);
    p->set ("cc2", 3.0f);
    p->set ("ccBypass", 4.0f);
    p->prepareToPlay (sampleRate, prepared);

    auto fresh = makeProcessor();
    fresh->setCurrentProgram (2);
    const juce::MemoryBlock states[] = { stateOf (*p), stateOf (*fresh) };

    juce::AudioBuffer<float> buffer (3, 2 * prepared);
    juce::MidiBuffer midi;
    // processBlock gets this buffer by reference, so room is reserved now: growth during render
    // would count as an allocation.
    midi.ensureSize (4096);
    std::mt19937 random (42);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    const juce::uint8 sysex[64] = { 0xf0, 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xf7 };

    long blocks = 0, failedBlocks = 0, total = 0;
    size_t firstSize = 0;

    for (const int size : { 1, 32, 64, 100, 256, 511, 512 })
    {
        SCOPED_TRACE (size);

        for (int done = 0; done < samplesPerSize; done += size, ++blocks)
        {
            // Set-up outside the window, as a host and the message thread would do it.
            const auto r = random();
            // One draw r decides the block's shape and events, and the prime divisors let events
            // combine: r = 55 sends controller 4 with value 55 on channel 8 and a note on as well.
            // Mono wins when 97 and 997 both divide r.
            const auto channels = (r % 97 == 0) ? 1 : (r % 997 == 0) ? 3 : 2;
            // About one block in 1999 has 1024 samples, twice what prepareToPlay announced; done
            // still advances by size.
            const auto length = (r % 1999 == 0) ? 2 * prepared : size;
            buffer.setSize (channels, length, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, sample (random));
            if (r % 13 == 0)
                buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());

            midi.clear();
            if (r % 5 == 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1 + (int) (r % 16), 1 + (int) (r % 4), (int) (r % 128)), 0);
            if (r % 11 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
            if (r % 17 == 0)
                midi.addEvent (sysex, 16, 0);
            if (r % 19 == 0)
                midi.addEvent (juce::MidiMessage::programChange (1, 3), 0);
            if (r % 23 == 0)
            {
                // A learn, taken or refused inside render.
                p->learnTarget = (int) (r % 4);
                // Target and controller both come from r, so target t meets controller t or t + 4:
                // r = 23 pairs 3 with 7.
                midi.addEvent (juce::MidiMessage::controllerEvent (1, (int) (r % 8), 64), 0);
            }
            if (r % 29 == 0)
                p->set ("a", sample (random) * 0.5f + 0.5f);
            if (r % 31 == 0)
                p->set ("enabled", (r & 64) != 0 ? 1.0f : 0.0f);
            if (r % 37 == 0)
                p->setCurrentProgram ((int) (r % 4));
            if (r % 4001 == 0)
            {
                // 4001 is odd, so both states can come up. Most restores happen at size 1, with
                // its 2880000 blocks; size 512 has only 5625.
                const auto& s = states[r % 2];
                p->setStateInformation (s.getData(), (int) s.getSize());
            }

            {
                Window window;
                if (r % 41 == 0)
                    p->processBlockBypassed (buffer, midi);
                else
                    p->processBlock (buffer, midi);

                // Failures are only counted here and reported once after the loops, because a
                // check per block could print millions of messages.
                if (watch.allocations != 0 || watch.releases != 0)
                {
                    if (failedBlocks++ == 0)
                        firstSize = watch.largest;
                    total += watch.allocations + watch.releases;
                }
            }
        }
    }

    EXPECT_EQ (failedBlocks, 0) << total << " allocations or releases in " << failedBlocks << " of " << blocks
                                << " blocks; the first block's largest was " << firstSize << " bytes";
}

namespace
{
// Takes the first byte in memory of each int, which on a little-endian machine is the value itself
// for 0 to 255.
juce::MemoryBlock bytes (std::initializer_list<int> list)
{
    juce::MemoryBlock block;
    for (auto b : list)
        block.append (&b, 1);
    return block;
}

juce::MemoryBlock hex (const char* text)
{
    juce::MemoryBlock block;
    block.loadFromHexString (text);
    return block;
}
} // namespace

// Hostile restore data must cost work and memory in proportion to its size. Past its budget
// the window makes operator new throw and large requests fail, so a reader that trusts the
// data's counts fails here at once, not after billions of steps or gigabytes.
TEST_P (RestoreAllocations, WorkStaysInProportionToTheData)
{
    auto source = makeProcessor();
    // The first case is a genuine state, which must fit the same budget. In little-endian order
    // 0xff 0xff 0xff 0x7f is 2147483647 and 0 0 0 0x40 is 1073741824, far more than these few
    // bytes can hold.
    const juce::MemoryBlock cases[] = {
        stateOf (*source),
        bytes ({ 'T', 0, 4, 0xff, 0xff, 0xff, 0x7f }),
        bytes ({ 'T', 'A', 'R', 'N', 'W', 'I', 'C', 'K', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f, 'P', 0, 0, 0 }),
        bytes ({ 'T', 'A', 'R', 'N', 'W', 'I', 'C', 'K', 0, 0, 4, 0, 0, 0, 0x40, 'P', 0, 0, 0, 'P', 0, 0, 0 }),
        bytes ({ 'T', 0, 1, 1, 'p', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0x7f }),
        bytes ({ 'T', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 1, 2, 3, 0 }),
        bytes ({ 'T', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 5, 'x', 'y', 0, 0 }),
        // Value sizes that JUCE reads as negative, after which it takes later bytes as counts.
        hex ("5441524e5749434b000101700004000000800401000000630004ff00ff7f"),
        hex ("5441524e5749434b0001017000040000008004000000406300000000"),
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.toBase64Encoding());
        auto p = makeProcessor();
        bool threw = false;
        {
            // The 7-byte case may make 7 * 16 + 256 = 368 allocations, with single requests of up
            // to 4208 bytes. Direct malloc calls use up the budget too, but only operator new
            // throws when it is spent.
            Window window ((long) c.getSize() * 16 + 256, c.getSize() * 16 + 4096);
            try
            {
                p->setStateInformation (c.getData(), (int) c.getSize());
            }
            catch (const std::bad_alloc&)
            {
                threw = true;
            }
        }
        // Closing the Window stops the counters but keeps their values for this message. Checking
        // refused also catches a malloc that returned null without any exception.
        EXPECT_FALSE (threw || watch.refused > 0)
            << watch.allocations << " allocations, " << watch.refused << " refused, the largest " << watch.largest << " bytes";
    }
}
