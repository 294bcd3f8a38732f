// A host with no display, as a headless export runs: the bundle loads and processes while an
// X server that has nothing to do with it runs at ":0", the display that JUCE falls back to,
// and then goes away. headless_host_test.py starts that server where only this program sees
// it, watches its clients, and creates the file named in TARNWICK_HOST_HEADLESS_SERVER_GONE
// once the server has gone.
#include "host_support.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

using namespace hosts;

namespace
{
[[maybe_unused]] const bool environment = (addFormatsEnvironment(), true);

class HostedWithoutDisplay : public HostedBundle
{
protected:
    void SetUp() override
    {
        serverGone = juce::SystemStats::getEnvironmentVariable ("TARNWICK_HOST_HEADLESS_SERVER_GONE", {});
        if (serverGone.isEmpty() || std::getenv ("DISPLAY") != nullptr)
            GTEST_SKIP() << "needs no DISPLAY and an X server that goes away: headless_host_test.py runs it";

        HostedBundle::SetUp();
    }

    // Plays a 440 Hz tone through the instance, one block every few milliseconds (about real
    // time), until the condition holds; the last blocks' output is kept.
    template <typename Condition>
    bool playUntil (Condition&& condition, int timeoutMs = 4 * deadlineMs)
    {
        return pumpUntil ([&]
        {
            juce::AudioBuffer<float> block (2, blockSize);
            for (int i = 0; i < blockSize; ++i, ++position)
            {
                const auto x = (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) position / sampleRate));
                block.setSample (0, i, x);
                block.setSample (1, i, x);
            }
            juce::MidiBuffer midi;
            instance->processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
            {
                lastOutput.copyFrom (c, 0, lastOutput, c, blockSize, lastOutput.getNumSamples() - blockSize);
                lastOutput.copyFrom (c, lastOutput.getNumSamples() - blockSize, block, c, 0, blockSize);
            }
            ++blocksPlayed;
            juce::Thread::sleep (5);
            return condition();
        }, timeoutMs);
    }

    // The tone and both of its octaves (where the edition's engine makes them) in what came out last.
    void expectTheOctaves()
    {
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE ("channel " + std::to_string (c));
            const auto* out = lastOutput.getReadPointer (c);
            const auto n = lastOutput.getNumSamples();
            EXPECT_NEAR (amplitudeAt (out, n, 440.0), 0.4, 0.05);
            if (makesOctaves (bundle().edition()))
            {
                EXPECT_GT (amplitudeAt (out, n, 220.0), 0.02);
                EXPECT_GT (amplitudeAt (out, n, 880.0), 0.02);
            }
        }
    }

    juce::String serverGone;
    juce::AudioBuffer<float> lastOutput { 2, 64 * blockSize };
    juce::int64 position = 0;
    int blocksPlayed = 0;
};
} // namespace

TEST_P (HostedWithoutDisplay, GoesOnProcessingWhenAnUnrelatedXServerGoesAway)
{
    const juce::File gone (serverGone);

    // Enough blocks for the octaves to be there, then word to the script.
    ASSERT_TRUE (playUntil ([&] { return blocksPlayed >= 200; }));
    expectTheOctaves();
    std::cout << "headless: processing " << hostCase().format << std::endl;

    ASSERT_TRUE (playUntil ([&] { return gone.existsAsFile(); }))
        << "no word within " << 4 * deadlineMs / 1000 << " s that the X server has gone (" << serverGone << ")";
    std::cout << "headless: the server has gone after " << blocksPlayed << " blocks" << std::endl;

    const auto before = blocksPlayed;
    ASSERT_TRUE (playUntil ([&] { return blocksPlayed >= before + 200; }));
    expectTheOctaves();

    // And a new instance, loaded now, processes as well.
    instance->releaseResources();
    instance.reset();
    instance = load (hostCase());
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);
    const auto again = blocksPlayed;
    ASSERT_TRUE (playUntil ([&] { return blocksPlayed >= again + 200; }));
    expectTheOctaves();
    std::cout << "headless: processed " << blocksPlayed << " blocks in all" << std::endl;

    // An editor opened with DISPLAY unset still finds a server that is at ":0" by then.
    const juce::File serverBack (serverGone + "-back"), editorSeen (serverGone + "-seen");
    std::cout << "headless: waiting for a server at :0" << std::endl;
    ASSERT_TRUE (playUntil ([&] { return serverBack.existsAsFile(); }))
        << "no word within " << 4 * deadlineMs / 1000 << " s that a server is back at :0";

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    std::cout << "headless: editor opened" << std::endl;
    EXPECT_TRUE (playUntil ([&] { return editorSeen.existsAsFile(); }))
        << "the script saw no editor of the bundle on the server at :0";
    editor.reset();
    deliverPending();
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedWithoutDisplay, ::testing::ValuesIn (allCases()), caseName);

