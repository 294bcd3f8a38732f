// The standalone app's MIDI path on its real-time threads: JACK's process thread filling the
// queue and the audio thread emptying it neither allocate nor lock, over bursts far larger than
// the queue, and a full queue drops the newest messages and counts them.

#include "PluginProcessor.h"
#include "ShortMidiQueue.h"
#include "thread_watch.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int burst = 10000;

// Message number i of a run, carried in its channel, controller number and value.
std::array<juce::uint8, 3> numbered (int i)
{
    return { (juce::uint8) (0xb0 | ((i >> 14) & 0x0f)), (juce::uint8) ((i >> 7) & 0x7f), (juce::uint8) (i & 0x7f) };
}

int numberOf (const tarnwick::ShortMidiQueue::Message& m)
{
    return ((m.bytes[0] & 0x0f) << 14) | (m.bytes[1] << 7) | m.bytes[2];
}

std::unique_ptr<ClassicProcessor> makeStandaloneProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto p = std::unique_ptr<ClassicProcessor> (dynamic_cast<ClassicProcessor*> (createPluginFilter()));
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

struct Counts
{
    long allocations, releases, locks;
};

Counts counted() { return { watch.allocations, watch.releases, watch.locks }; }
} // namespace

// What JACK's process thread did before: one collector call per message. The counting sees its
// locks and reallocations.
TEST (MidiRealtime, TheCountingSeesTheCollectorsLocksAndAllocations)
{
    juce::MidiMessageCollector collector;
    collector.reset (48000.0);
    const juce::MidiMessage message (0xb0, 7, 64, juce::Time::getMillisecondCounterHiRes() * 0.001);

    Counts c {};
    {
        Window window;
        for (int i = 0; i < burst; ++i)
            collector.addMessageToQueue (message);
        c = counted();
    }
    std::printf ("juce::MidiMessageCollector, %d messages on one thread: %ld allocations, %ld releases, %ld locks\n",
                 burst, c.allocations, c.releases, c.locks);
    EXPECT_GE (c.locks, burst);
    EXPECT_GT (c.allocations, 0);
}

// One period of 10,000 messages, whole and broken, with nobody emptying the queue: nothing
// allocates or locks, the first whole ones stay in order and the rest are counted.
TEST (MidiRealtime, ABurstInOnePeriodNeitherAllocatesNorLocks)
{
    auto queue = std::make_unique<tarnwick::ShortMidiQueue>();
    const std::array<juce::uint8, 3> broken { 0xb0, 0x90, 0xc8 };

    long whole = 0, accepted = 0;
    Counts c {};
    {
        Window window;
        for (int i = 0; i < burst; ++i)
        {
            if (i % 10 == 9)
            {
                EXPECT_FALSE (queue->push (broken.data(), broken.size()));
                continue;
            }
            const auto m = numbered ((int) whole++);
            accepted += queue->push (m.data(), m.size()) ? 1 : 0;
        }
        c = counted();
    }
    std::printf ("tarnwick::ShortMidiQueue, %d messages on one thread: %ld allocations, %ld releases, %ld locks\n",
                 burst, c.allocations, c.releases, c.locks);
    EXPECT_EQ (c.allocations + c.releases, 0);
    EXPECT_EQ (c.locks, 0);

    EXPECT_EQ (accepted, (long) tarnwick::ShortMidiQueue::capacity);
    EXPECT_EQ ((long) queue->droppedCount(), whole - accepted);

    int next = 0;
    bool inOrder = true;
    {
        Window window;
        queue->popAll ([&] (const auto& m) { inOrder = inOrder && numberOf (m) == next++; });
        c = counted();
    }
    EXPECT_EQ (c.allocations + c.releases + c.locks, 0);
    EXPECT_EQ (next, (int) tarnwick::ShortMidiQueue::capacity);
    EXPECT_TRUE (inOrder);

    // Emptied, it takes messages again.
    const auto m = numbered (0);
    EXPECT_TRUE (queue->push (m.data(), m.size()));
}

// The two threads at once, bursts of up to 12,000: each side stays free of allocations and locks,
// and every message is either received, in order, or counted as dropped.
TEST (MidiRealtime, BothSidesAtOnceLoseNothingUncounted)
{
    auto queue = std::make_unique<tarnwick::ShortMidiQueue>();
    constexpr int bursts = 40;      // 248,860 messages: fewer than 2^18, so each carries a number of its own
    std::atomic<bool> producing { true };
    Counts producer {}, consumer {};
    int sent = 0, received = 0;
    bool inOrder = true;

    std::thread jack ([&]
    {
        Window window;
        for (int b = 0; b < bursts; ++b)
        {
            const int size = 1 + (b * 7919) % 12000;
            for (int i = 0; i < size; ++i, ++sent)
            {
                const auto m = numbered (sent);
                queue->push (m.data(), m.size());
            }
            std::this_thread::yield();
        }
        producer = counted();
        producing = false;
    });

    std::thread audio ([&]
    {
        Window window;
        int last = -1;
        const auto take = [&] (const tarnwick::ShortMidiQueue::Message& m)
        {
            // Dropped ones leave gaps, but there is never a step back.
            const int n = numberOf (m);
            inOrder = inOrder && n > last;
            last = n;
            ++received;
        };
        while (producing)
            queue->popAll (take);
        queue->popAll (take);
        consumer = counted();
    });

    jack.join();
    audio.join();

    EXPECT_EQ (producer.allocations + producer.releases + producer.locks, 0);
    EXPECT_EQ (consumer.allocations + consumer.releases + consumer.locks, 0);
    EXPECT_EQ ((long) received + (long) queue->droppedCount(), (long) sent);
    EXPECT_TRUE (inOrder);
    EXPECT_GT (received, 0);
    ASSERT_LT (sent, 1 << 18);
}

// The audio thread's side in the processor: a block that empties a full queue of control
// changes, learning and moving knobs, allocates nothing.
TEST (MidiRealtime, RenderingAFullQueueNeverAllocates)
{
    auto p = makeStandaloneProcessor();
    p->prepareToPlay (48000.0, 256);
    p->set ("cc0", 7.0f);
    p->learnTarget = 1;

    auto& queue = ClassicProcessor::standaloneMidi;
    queue.popAll ([] (const auto&) {});
    for (int i = 0; i < burst; ++i)
    {
        const std::array<juce::uint8, 3> m { 0xb0, (juce::uint8) (i % 2 == 0 ? 7 : 21), (juce::uint8) (i % 128) };
        queue.push (m.data(), m.size());
    }

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    Counts c {};
    {
        Window window;
        p->processBlock (buffer, midi);
        c = counted();
    }
    std::printf ("a block that empties %u queued control changes: %ld allocations, %ld releases, %ld locks (JUCE's parameter change notifications)\n",
                 tarnwick::ShortMidiQueue::capacity, c.allocations, c.releases, c.locks);
    EXPECT_EQ (c.allocations + c.releases, 0);

    // The queue is empty, the learn was taken by the first free controller, and the knobs
    // followed the last values they were sent.
    int left = 0;
    queue.popAll ([&] (const auto&) { ++left; });
    EXPECT_EQ (left, 0);
    EXPECT_EQ (p->learnTarget.load(), -1);
    EXPECT_EQ (p->params.getRawParameterValue ("cc1")->load(), 21.0f);
    const int lastSeven = (int) tarnwick::ShortMidiQueue::capacity - 2, lastTwentyOne = (int) tarnwick::ShortMidiQueue::capacity - 1;
    EXPECT_EQ (p->params.getRawParameterValue ("a")->load(), (float) (lastSeven % 128) / 127.0f);
    EXPECT_EQ (p->params.getRawParameterValue ("b")->load(), (float) (lastTwentyOne % 128) / 127.0f);
}

// A processor that a plug-in host made never empties the app's queue.
TEST (MidiRealtime, OnlyTheStandaloneProcessorEmptiesTheAppsQueue)
{
    auto p = std::unique_ptr<ClassicProcessor> (dynamic_cast<ClassicProcessor*> (createPluginFilter()));
    p->set ("cc0", 7.0f);
    auto& queue = ClassicProcessor::standaloneMidi;
    queue.popAll ([] (const auto&) {});
    const std::array<juce::uint8, 3> m { 0xb0, 7, 0 };
    queue.push (m.data(), m.size());

    juce::MidiBuffer midi;
    p->midi (midi);
    EXPECT_NE (p->params.getRawParameterValue ("a")->load(), 0.0f);

    int left = 0;
    queue.popAll ([&] (const auto&) { ++left; });
    EXPECT_EQ (left, 1);
}
