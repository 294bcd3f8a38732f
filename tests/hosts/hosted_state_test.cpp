// What hosts do with saved state: a session reopened in either order of "restore the state"
// and "set the program", states of one edition in the other, and damaged states.
#include "host_support.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <vector>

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

//==============================================================================
namespace
{
// A stream that offers nothing but reading and seeking, as some hosts hand the component: JUCE's
// wrapper then reads it in pieces instead of asking for its size.
struct PlainStream : Steinberg::IBStream
{
    explicit PlainStream (const juce::MemoryBlock& b) : bytes (b) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override  { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto n = (Steinberg::int32) juce::jmin ((Steinberg::int64) numBytes, (Steinberg::int64) bytes.getSize() - position);
        std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, (size_t) juce::jmax (0, n));
        position += juce::jmax (0, n);
        if (numBytesRead != nullptr)
            *numBytesRead = juce::jmax (0, n);
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        position = mode == kIBSeekSet ? pos : mode == kIBSeekCur ? position + pos : (Steinberg::int64) bytes.getSize() + pos;
        position = juce::jlimit ((Steinberg::int64) 0, (Steinberg::int64) bytes.getSize(), position);
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return Steinberg::kResultTrue;
    }

    juce::MemoryBlock bytes;
    Steinberg::int64 position = 0;
    std::atomic<int> references { 1 };
};

// The bundle's own state is one that a processor in here takes whole.
bool isValidState (const tarnwick::Edition& edition, const juce::MemoryBlock& bytes)
{
    ClassicProcessor check (edition);
    check.resetRequested = false;
    check.setStateInformation (bytes.getData(), (int) bytes.getSize());
    return check.resetRequested.load();
}
} // namespace

using HostedVst3State = HostedBundle;
using HostedLv2State = HostedBundle;

// JUCE 7.0.5's wrapper inside the bundle subtracts the size that the stream's last bytes name
// from the stream's size unchecked; one damaged byte of it crashed the host. Every byte of the
// stream damaged in turn, through both ways JUCE's wrapper reads a stream: the bundle goes on,
// damage to the wrapper's part changes nothing, and what the bundle keeps is always a whole state.
TEST_P (HostedVst3State, ADamagedComponentStreamNeverCrashesTheHost)
{
    ClassicProcessor made (bundle().edition());
    made.setCurrentProgram (2);
    made.set ("a", 0.25f);
    made.set ("cc2", 74.0f);
    const auto processorState = savedBy (made);
    restore (*instance, hostCase(), processorState);
    settle (*instance);
    setHosted (*instance, "Bypass", 1.0f);
    settle (*instance);

    const auto component = vst3ComponentStream (savedBy (*instance));
    ASSERT_GT (component.getSize(), processorState.getSize() + 23);
    ASSERT_EQ (processorStateFromHostState (hostCase(), savedBy (*instance)), processorState);

    struct ComponentOf final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = static_cast<Steinberg::Vst::IComponent*> (client.getIComponentPtr()); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance->getExtensions (visitor);
    auto* componentInterface = visitor.component;
    ASSERT_NE (componentInterface, nullptr);

    const auto restoreStream = [&] (const juce::MemoryBlock& stream, bool sizeable)
    {
        if (sizeable)
        {
            const auto hostState = vst3HostStateWithComponentStream (stream);
            instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        }
        else
        {
            PlainStream plain (stream);
            componentInterface->setState (&plain);
        }
        processSilence (*instance);
    };

    // As written, the stream restores whole in a fresh instance, the wrapper's bypass included.
    {
        auto fresh = load (hostCase());
        ASSERT_NE (fresh, nullptr);
        fresh->prepareToPlay (sampleRate, blockSize);
        const auto hostState = vst3HostStateWithComponentStream (component);
        fresh->setStateInformation (hostState.getData(), (int) hostState.getSize());
        settle (*fresh);
        EXPECT_EQ (processorStateFromHostState (hostCase(), savedBy (*fresh)), processorState);
        EXPECT_EQ (hostedParameter (*fresh, "Bypass")->getValue(), 1.0f);
        fresh->releaseResources();
    }

    std::vector<juce::MemoryBlock> damaged;
    for (size_t offset = 0; offset < component.getSize(); ++offset)
        for (const int value : { 0x00, 0x80, 0xff, -1 })
        {
            auto copy = component;
            auto& byte = static_cast<juce::uint8*> (copy.getData())[offset];
            const auto changed = (juce::uint8) (value < 0 ? byte ^ 0x01 : value);
            if (changed == byte)
                continue;
            byte = changed;
            damaged.push_back (copy);
        }
    for (size_t length = 0; length < component.getSize(); ++length)
        damaged.emplace_back (component.getData(), length);
    for (const auto* extra : { "\0", "x", "JUCEPrivateData" })
    {
        damaged.push_back (component);
        damaged.back().append (extra, std::strlen (extra) + (extra[0] == 0 ? 1 : 0));
    }

    int changedNothing = 0;
    for (const bool sizeable : { true, false })
    {
        SCOPED_TRACE (sizeable ? "a stream that tells its size" : "a stream read in pieces");
        for (const auto& stream : damaged)
        {
            restoreStream (component, sizeable);
            restoreStream (stream, sizeable);

            const auto kept = processorStateFromHostState (hostCase(), savedBy (*instance));
            ASSERT_TRUE (isValidState (bundle().edition(), kept)) << "after a damaged stream of " << stream.getSize() << " bytes";

            const auto onlyTrailerDamaged = stream.getSize() >= processorState.getSize()
                && std::memcmp (stream.getData(), processorState.getData(), processorState.getSize()) == 0;
            if (onlyTrailerDamaged)
            {
                EXPECT_EQ (kept, processorState) << "a stream of " << stream.getSize() << " bytes whose processor part was whole";
            }
            changedNothing += kept == processorState ? 1 : 0;
        }
    }
    std::cout << damaged.size() << " damaged streams, each both ways; " << changedNothing << " restores changed nothing" << std::endl;
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedVst3State, ::testing::ValuesIn (casesIn ("VST3")), caseName);

// JUCE's LV2 wrapper decoded the saved text with a reader that allocates the byte count in
// front of it first: a count of 4294967295 or -1 threw std::bad_alloc out of the bundle and
// aborted the host. Every text that is not exactly what JUCE writes is refused and changes
// nothing; the text as written restores.
TEST_P (HostedLv2State, ABadStateTextIsRefusedAndChangesNothing)
{
    ClassicProcessor made (bundle().edition());
    made.setCurrentProgram (3);
    made.set ("c", 0.125f);
    made.set ("cc0", 9.0f);
    const auto processorState = savedBy (made);
    restore (*instance, hostCase(), processorState);
    settle (*instance);

    const auto savedByHost = savedBy (*instance);
    const auto text = lv2StateString (savedByHost);
    ASSERT_EQ (text, processorState.toBase64Encoding());
    const auto characters = text.fromFirstOccurrenceOf (".", false, false);

    const juce::String bad[] = {
        "2147483648." + characters, "4294967295." + characters, "-1." + characters,
        "-2147483648." + characters, "99999999999999999999." + characters,
        "18446744073709551615." + characters, "2147483647." + characters,
        juce::String ((int) processorState.getSize() + 1) + "." + characters,   // one byte more than the text holds
        juce::String ((int) processorState.getSize() - 1) + "." + characters,   // bits past the last byte
        "0" + text, "+" + text, " " + text, "." + characters, characters, "", "0.", "1.", "1.!",
        text.dropLastCharacters (1), text + ".",
    };

    for (const auto& string : bad)
    {
        SCOPED_TRACE (string.substring (0, 24).toStdString());
        const auto hostState = lv2HostStateWithString (savedByHost, string);
        instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        settle (*instance);
        EXPECT_EQ (processorStateFromHostState (hostCase(), savedBy (*instance)), processorState);
    }

    // A state of the other edition, as written, restores.
    ClassicProcessor other (&bundle().edition() == &tarnwick::classicEdition() ? tarnwick::liveEdition() : tarnwick::classicEdition());
    other.setCurrentProgram (1);
    other.set ("a", 0.5f);
    const auto otherState = savedBy (other);
    const auto hostState = lv2HostStateWithString (savedByHost, otherState.toBase64Encoding());
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    settle (*instance);
    EXPECT_EQ (processorStateFromHostState (hostCase(), savedBy (*instance)), otherState);
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedLv2State, ::testing::ValuesIn (casesIn ("LV2")), caseName);

// A state saved by either edition restores in the other, through either format.
TEST_P (HostedState, AStateOfTheOtherEditionRestores)
{
    const auto& otherEdition = &bundle().edition() == &tarnwick::classicEdition() ? tarnwick::liveEdition() : tarnwick::classicEdition();
    ClassicProcessor other (otherEdition);
    other.setCurrentProgram (2);
    other.set ("b", 0.75f);
    other.set ("ccBypass", 64.0f);
    other.set ("enabled", 0.0f);
    const auto otherState = savedBy (other);

    restore (*instance, hostCase(), otherState);
    settle (*instance);
    EXPECT_EQ (processorStateFromHostState (hostCase(), savedBy (*instance)), otherState);

    // And what the bundle then saves restores in a processor of the other edition.
    const auto back = processorStateFromHostState (hostCase(), savedBy (*instance));
    ClassicProcessor reader (otherEdition);
    reader.setStateInformation (back.getData(), (int) back.getSize());
    EXPECT_EQ (savedBy (reader), otherState);
}
