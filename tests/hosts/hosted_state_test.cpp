// What hosts do with saved state: a session reopened in either order of "restore the state"
// and "set the program", states of one edition in the other, and damaged states.
#include "host_support.h"

#include <cstring>

using namespace hosts;

namespace
{
// A state saved on a factory program whose knobs were moved afterwards.
juce::MemoryBlock movedAwayFromProgram (const tarnwick::Edition& edition, int program)
{
    ClassicProcessor p (edition);
    p.setCurrentProgram (program);
    p.set ("a", 0.3f);
    p.set ("b", 0.2f);
    p.set ("c", 0.9f);
    p.set ("cc1", 20.0f);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (juce::AudioPluginInstance& instance, const HostCase& c, const juce::MemoryBlock& processorState)
{
    const auto hostState = hostStateWithProcessorState (c, savedBy (instance), processorState);
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// Lets the host's queued changes reach the bundle: blocks processed, messages delivered.
void settle (juce::AudioProcessor& instance)
{
    for (int i = 0; i < 10; ++i)
    {
        processSilence (instance);
        deliverPending();
        juce::Thread::sleep (5);
    }
}

// The host's number of a program (LV2 hosts list presets in an order of their own).
int hostProgram (juce::AudioProcessor& instance, const char* name)
{
    for (int i = 0; i < instance.getNumPrograms(); ++i)
        if (instance.getProgramName (i) == name)
            return i;
    ADD_FAILURE() << "no program named " << name;
    return 0;
}

void expectKnobs (ClassicProcessor& saved, float a, float b, float c)
{
    EXPECT_EQ (raw (saved, "a"), a);
    EXPECT_EQ (raw (saved, "b"), b);
    EXPECT_EQ (raw (saved, "c"), c);
}
} // namespace

using HostedState = HostedBundle;

// A VST3 host reopening a session sets the program parameter to the value it saved and restores
// the state, in one order or the other (Ardour 7 sets the program first); the knobs must come
// back as saved either way. An LV2 host's program is a preset, and loading one is a user's
// choice: after a restore it applies the preset's knobs.
TEST_P (HostedState, AReopenedSessionKeepsItsKnobsInEitherOrderOfStateAndProgram)
{
    const auto state = movedAwayFromProgram (bundle().edition(), 1);

    for (const bool stateFirst : { true, false })
    {
        SCOPED_TRACE (stateFirst ? "state, then program" : "program, then state");
        instance = load (hostCase());
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, blockSize);

        // Nothing is processed between the two, as when a host reopens a session.
        const auto deepTentacle = hostProgram (*instance, "Deep Tentacle");
        if (stateFirst)
        {
            restore (*instance, hostCase(), state);
            instance->setCurrentProgram (deepTentacle);
        }
        else
        {
            instance->setCurrentProgram (deepTentacle);
            restore (*instance, hostCase(), state);
        }
        settle (*instance);

        const auto saved = asSaved (hostCase(), *instance);
        EXPECT_EQ (saved->getCurrentProgram(), 1);
        if (stateFirst && ! isVst3())
            expectKnobs (*saved, 0.65f, 0.8f, 0.0f);
        else
            expectKnobs (*saved, 0.3f, 0.2f, 0.9f);
        EXPECT_EQ (raw (*saved, "cc1"), 20.0f);
        EXPECT_EQ (instance->getCurrentProgram(), deepTentacle);

        // A program chosen after that still applies its knobs.
        instance->setCurrentProgram (hostProgram (*instance, "Upper Current"));
        settle (*instance);
        const auto later = asSaved (hostCase(), *instance);
        EXPECT_EQ (later->getCurrentProgram(), 2);
        expectKnobs (*later, 0.8f, 0.0f, 0.6f);
        EXPECT_EQ (raw (*later, "cc1"), 20.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedState, ::testing::ValuesIn (allCases()), caseName);
