// Built with -fsanitize=thread this is the data-race check of the processor's shared state.
// From the project folder:
//   cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_BENCH=OFF
//         -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread
//         -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
//   ninja -C build-tsan processor_threads_test
//   TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/threads/processor_threads_test
// It needs no suppressions: neither JUCE's parameter code nor the processor trips it.
#include "editions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
juce::MemoryBlock stateWith (int program, float a, float cc, bool enabled)
{
    auto p = std::make_unique<ClassicProcessor>();
    p->setCurrentProgram (program);
    p->set ("a", a);
    for (auto* id : { "cc0", "cc1", "cc2", "ccBypass" })
        p->set (id, cc++);
    p->set ("enabled", enabled ? 1.0f : 0.0f);
    juce::MemoryBlock block;
    p->getStateInformation (block);
    return block;
}
} // namespace

class ProcessorThreads : public EditionTest
{
};
TARNWICK_FOR_EACH_EDITION (ProcessorThreads);

TEST_P (ProcessorThreads, RenderingWhileAnotherThreadRestoresSelectsAndLearns)
{
    constexpr int blockSize = 256;
    constexpr int operations = 5000;
    constexpr long minimumBlocks = 5000;

    auto p = makeProcessor();
    p->prepareToPlay (48000.0, blockSize);

    const juce::MemoryBlock states[] = { stateWith (1, 0.25f, 1.0f, true), stateWith (3, 0.75f, 5.0f, false) };

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, badSamples { 0 }, leftoverMidi { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, sample (random));

            const auto r = random();
            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + (int) (r % 16), 1 + (int) (r % 8), (int) (r % 128)), 0);
            if (r % 3 == 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 20 + (int) (r % 100), 64), 1);

            if (r % 7 == 0)
                p->processBlockBypassed (buffer, midi);
            else
                p->processBlock (buffer, midi);

            leftoverMidi += midi.getNumEvents();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto y = buffer.getSample (c, i);
                    if (! std::isfinite (y) || std::abs (y) > 1.0f)
                        ++badSamples;
                }
            ++blocks;
        }
    });

    std::mt19937 random (2);
    juce::MemoryBlock saved;
    // Both sides go on until each has done thousands of rounds while the other was busy.
    int rounds = 0;
    for (; rounds < operations || blocks.load() < minimumBlocks; ++rounds)
    {
        const auto r = random();
        const auto& state = states[r % 2];
        p->setStateInformation (state.getData(), (int) state.getSize());
        p->setCurrentProgram ((int) (r % 6) - 1);

        // As the editor's learn buttons do: a load, then a store.
        const auto target = (int) (r % 4);
        p->learnTarget.store (p->learnTarget.load() == target ? -1 : target);

        p->set ("b", (float) (r % 100) / 100.0f);
        if (r % 10 == 0)
            p->getStateInformation (saved);
        EXPECT_GE (p->getCurrentProgram(), 0);
        EXPECT_LE (p->getCurrentProgram(), 3);
    }

    stop = true;
    audio.join();
    std::cout << blocks.load() << " blocks rendered against " << rounds << " rounds of restore, program and learn\n";

    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_EQ (leftoverMidi.load(), 0);

    // With the audio thread stopped the last restore holds exactly, and the next block serves it.
    p->setStateInformation (states[1].getData(), (int) states[1].getSize());
    EXPECT_EQ (p->getCurrentProgram(), 3);
    EXPECT_EQ (p->learnTarget.load(), -1);
    EXPECT_EQ (p->params.getRawParameterValue ("a")->load(), 0.75f);
    EXPECT_EQ (p->params.getRawParameterValue ("ccBypass")->load(), 8.0f);
    EXPECT_EQ (p->params.getRawParameterValue ("enabled")->load(), 0.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    EXPECT_FALSE (p->resetRequested.load());
}

// The standalone app's JACK MIDI thread fills the processor's queue while the audio thread
// renders and empties it; after the last message, the knob holds the last value sent.
TEST_P (ProcessorThreads, TheAppsMidiQueueBetweenItsInputThreadAndRendering)
{
    constexpr int blockSize = 64;
    constexpr long minimumMessages = 200000, minimumBlocks = 500;

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto p = makeProcessor();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    p->prepareToPlay (48000.0, blockSize);
    p->set ("cc0", 7.0f);

    auto& queue = ClassicProcessor::standaloneMidi;
    queue.popAll ([] (const auto&) {});
    const auto droppedBefore = queue.droppedCount();

    std::atomic<bool> sending { true };
    std::atomic<long> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        while (sending.load())
        {
            buffer.clear();
            p->processBlock (buffer, midi);
            ++blocks;
        }
        buffer.clear();
        p->processBlock (buffer, midi);
    });

    // Both sides go on until each has done thousands of rounds while the other was busy.
    long messages = 0, accepted = 0;
    for (; messages < minimumMessages || blocks.load() < minimumBlocks; ++messages)
    {
        // Mostly a controller that moves nothing, so that each block empties the queue quickly.
        const juce::uint8 controller = messages % 64 == 0 ? 7 : 8;
        const juce::uint8 m[] = { (juce::uint8) (0xb0 | (messages % 16)), controller, (juce::uint8) (messages % 128) };
        if (queue.push (m, 3))
            ++accepted;
        else
            std::this_thread::yield();    // full: a JACK thread would go on, this one lets the other run
    }
    const auto dropped = (long) (queue.droppedCount() - droppedBefore);

    // The last one goes in for sure, once the audio thread has made room.
    const juce::uint8 last[] = { 0xb0, 7, 99 };
    while (! queue.push (last, 3))
        std::this_thread::yield();

    sending = false;
    audio.join();
    std::cout << blocks.load() << " blocks rendered while " << messages << " messages were sent, "
              << accepted << " queued, " << dropped << " dropped\n";

    EXPECT_EQ (accepted + dropped, messages);
    EXPECT_EQ (p->params.getRawParameterValue ("a")->load(), 99.0f / 127.0f);
}
