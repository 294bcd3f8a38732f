// The built VST3 and LV2 bundles, loaded through JUCE's own plug-in formats and checked
// against the processor that they wrap, running in this process.
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "image_checks.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

namespace juce
{
// JUCE's own message pump for one message (juce_events); the modal loops that would
// offer it publicly are switched off in the shared code.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// How long a wait for a hosted instance may take: the bundles' own message threads and this
// host's share a loaded machine with everything else.
constexpr int deadlineMs = 60000;

// Lets the hosted instances deliver what they post to this host's message thread until the
// condition holds or the deadline passes; says whether it came to hold.
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMs = deadlineMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

// Delivers what is already waiting on this host's message thread.
void deliverPending()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
        ;
}

//==============================================================================
// The format objects live for the whole run: hosted modules stay loaded while they do.
struct Formats
{
    Formats()
    {
        lv2.searchPathsForPlugins (juce::FileSearchPath (juce::File (TARNWICK_LV2_BUNDLE).getParentDirectory().getFullPathName()),
                                   true, false);
    }

    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
};

std::unique_ptr<Formats> formats;

struct FormatsEnvironment : ::testing::Environment
{
    void SetUp() override    { formats = std::make_unique<Formats>(); }
    void TearDown() override { formats.reset(); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new FormatsEnvironment);

bool isVst3 (const juce::String& format) { return format == "VST3"; }

std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& format)
{
    juce::AudioPluginFormat& f = isVst3 (format) ? static_cast<juce::AudioPluginFormat&> (formats->vst3)
                                                 : static_cast<juce::AudioPluginFormat&> (formats->lv2);
    // The VST3 bundle is three folders above its binary.
    const juce::String identifier = isVst3 (format)
        ? juce::File (TARNWICK_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName()
        : juce::String (TARNWICK_LV2_URI);

    juce::OwnedArray<juce::PluginDescription> found;
    f.findAllTypesForFile (found, identifier);
    if (found.size() != 1)
    {
        ADD_FAILURE() << format << ": " << found.size() << " plug-ins found for " << identifier;
        return nullptr;
    }

    juce::String error;
    auto instance = f.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

void processSilence (juce::AudioProcessor& p, int blocks = 1)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
}

// Runs a block with the given MIDI and lets the hosted instance report back.
void processWithMidi (juce::AudioProcessor& p, const juce::MidiBuffer& messages)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    auto midi = messages;
    p.processBlock (buffer, midi);
    processSilence (p);
    deliverPending();
}

juce::AudioProcessorParameter* hostedParameter (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}

// Plain value of a hosted parameter that has one of the processor's ranges.
float plain (juce::AudioProcessor& p, const juce::String& name, bool isAssignment)
{
    auto* parameter = hostedParameter (p, name);
    if (parameter == nullptr)
        return std::nanf ("");
    const auto v = parameter->getValue();
    return isAssignment ? std::round (v * 128.0f - 1.0f) : v;
}

void setHosted (juce::AudioProcessor& p, const juce::String& name, float normalised)
{
    if (auto* parameter = hostedParameter (p, name))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
}

float assignmentToNormalised (int controller) { return (float) (controller + 1) / 128.0f; }

float raw (ClassicProcessor& p, const char* id) { return p.params.getRawParameterValue (id)->load(); }

//==============================================================================
// The processor's own state bytes inside what each host stores.
const char* const juceVst3Suffix = "JUCEPrivateData";

juce::MemoryBlock processorStateFromHostState (const juce::String& format, const juce::MemoryBlock& hostState)
{
    if (isVst3 (format))
    {
        // JUCE's VST3 host keeps the component's stream in XML; JUCE's VST3 wrapper appends
        // eight zero bytes, its own tree, the tree's size and a marker to the processor's bytes.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};

        juce::MemoryBlock component;
        if (! component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()))
            return {};

        const auto markerSize = std::strlen (juceVst3Suffix);
        auto size = component.getSize();
        const auto* bytes = static_cast<const char*> (component.getData());

        if (size < markerSize + 16 || std::memcmp (bytes + size - markerSize, juceVst3Suffix, markerSize) != 0)
            return {};

        juce::uint64 privateSize = 0;
        std::memcpy (&privateSize, bytes + size - markerSize - 8, 8);
        size -= privateSize + markerSize + 8 + 8;
        return { bytes, (size_t) size };
    }

    // JUCE's LV2 host saves a preset in Turtle; the wrapper's property holds the processor's
    // bytes in JUCE's MemoryBlock text encoding.
    const auto text = hostState.toString();
    const auto afterKey = text.fromFirstOccurrenceOf ("StateString>", false, false);
    const auto literal = afterKey.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);

    juce::MemoryBlock bytes;
    if (literal.isEmpty() || ! bytes.fromBase64Encoding (literal))
        return {};
    return bytes;
}

// A host state that carries the given processor bytes, in the form that the host reads back.
juce::MemoryBlock hostStateWithProcessorState (const juce::String& format, const juce::MemoryBlock& savedByHost,
                                               const juce::MemoryBlock& processorState)
{
    if (isVst3 (format))
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (processorState.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (xml, result);
        return result;
    }

    const auto text = savedByHost.toString();
    const auto head = text.upToFirstOccurrenceOf ("StateString>", true, false);
    const auto afterKey = text.fromFirstOccurrenceOf ("StateString>", false, false);
    const auto beforeLiteral = afterKey.upToFirstOccurrenceOf ("\"", true, false);
    const auto tail = afterKey.fromFirstOccurrenceOf ("\"", false, false).fromFirstOccurrenceOf ("\"", true, false);
    const auto replaced = head + beforeLiteral + processorState.toBase64Encoding() + tail;
    return { replaced.toRawUTF8(), replaced.getNumBytesAsUTF8() + 1 };
}

juce::MemoryBlock savedBy (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

//==============================================================================
struct KnobRow { const char* id; const char* name; bool isAssignment; };

const KnobRow processorParameters[] = {
    { "a", "Dry", false },
    { "cc0", "Dry MIDI CC", true },
    { "b", "Sub Octave", false },
    { "cc1", "Sub Octave MIDI CC", true },
    { "c", "Octave Up", false },
    { "cc2", "Octave Up MIDI CC", true },
    { "enabled", "Pedal engaged", false },
    { "ccBypass", "Bypass MIDI CC", true },
};

struct ProgramRow { const char* name; int index; float a, b, c; };

const ProgramRow programTable[] = {
    { "Tarnwick", 0, 1.0f, 0.35f, 0.35f },
    { "Deep Tentacle", 1, 0.65f, 0.8f, 0.0f },
    { "Upper Current", 2, 0.8f, 0.0f, 0.6f },
    { "Eight Arms", 3, 0.65f, 0.65f, 0.65f },
};

// The hosted parameters as the host shows them.
void expectSameParameters (ClassicProcessor& reference, juce::AudioProcessor& hosted)
{
    for (const auto& row : processorParameters)
        EXPECT_FLOAT_EQ (plain (hosted, row.name, row.isAssignment), raw (reference, row.id)) << row.name;
}

// The same, once the host has had the time to take what the bundle posts after a change
// (JUCE's VST3 host rereads its parameters when the bundle says they changed).
void expectHostComesToShow (ClassicProcessor& reference, juce::AudioProcessor& hosted)
{
    const auto same = [&]
    {
        processSilence (hosted);
        for (const auto& row : processorParameters)
            if (plain (hosted, row.name, row.isAssignment) != raw (reference, row.id))
                return false;
        return true;
    };

    if (! pumpUntil (same))
        ADD_FAILURE() << "the host did not come to show the bundle's parameters within " << deadlineMs / 1000 << " s";
    expectSameParameters (reference, hosted);
}

// The bundle's processor as its saved state shows it. JUCE 7's VST3 host passes the
// changes that a plug-in makes while processing on to the plug-in's controller but not
// to its own parameter objects, so what the processor did is read from its state.
std::unique_ptr<ClassicProcessor> asSaved (const juce::String& format, juce::AudioProcessor& hosted)
{
    auto result = std::make_unique<ClassicProcessor>();
    const auto bytes = processorStateFromHostState (format, savedBy (hosted));
    EXPECT_GT (bytes.getSize(), 0u);
    result->setStateInformation (bytes.getData(), (int) bytes.getSize());
    return result;
}

//==============================================================================
// Goertzel amplitude of one frequency over a Hann-windowed stretch of a signal.
double amplitudeAt (const float* x, int n, double frequency)
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    double re = 0.0, im = 0.0, windowSum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (n - 1));
        re += window * x[i] * std::cos (w * i);
        im -= window * x[i] * std::sin (w * i);
        windowSum += window;
    }

    return 2.0 * std::hypot (re, im) / windowSum;
}

std::string formatName (const ::testing::TestParamInfo<const char*>& format) { return format.param; }

class HostedBundle : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        instance = load (GetParam());
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, blockSize);

        // JUCE's VST3 host reads the latency before the bundle is prepared, and takes the
        // prepared one from the restart that the bundle then posts from its message thread.
        latencyArrived = pumpUntil ([this]
        {
            processSilence (*instance);
            return instance->getLatencySamples() == 2048;
        });
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
        deliverPending();
    }

    juce::String format() const { return GetParam(); }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    bool latencyArrived = false;
};
} // namespace

//==============================================================================
TEST_P (HostedBundle, ShowsTheProcessorsIdentity)
{
    EXPECT_EQ (instance->getName(), "Tarnwick");
    EXPECT_TRUE (latencyArrived) << "waited " << deadlineMs / 1000 << " s after prepare for the latency";
    EXPECT_EQ (instance->getLatencySamples(), 2048);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    // LV2 has no tail; VST3 carries it in samples.
    if (isVst3 (format()))
    {
        EXPECT_NEAR (instance->getTailLengthSeconds(), 0.09, 1.0 / sampleRate);
    }
}

TEST_P (HostedBundle, ListsTheEightParametersAndOnlyTheWrappersOwnBesides)
{
    const auto& parameters = instance->getParameters();
    ClassicProcessor reference;

    const auto idOf = [] (juce::AudioProcessorParameter* p)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        return hosted != nullptr ? hosted->getParameterID() : juce::String();
    };

    if (isVst3 (format()))
    {
        // VST3 hosts see JUCE's numeric IDs: the string ID's hash with the top bit cleared.
        ASSERT_EQ (parameters.size(), 8 + 2 + 16 * 130);

        for (int i = 0; i < 8; ++i)
        {
            const auto& row = processorParameters[i];
            EXPECT_EQ (parameters[i]->getName (100), row.name);
            EXPECT_EQ (idOf (parameters[i]), juce::String ((juce::uint32) juce::String (row.id).hashCode() & 0x7fffffffu)) << row.id;
        }

        EXPECT_EQ (parameters[8]->getName (100), "Bypass");
        EXPECT_EQ (parameters[9]->getName (100), "Program");

        for (int channel = 0, i = 10; channel < 16; ++channel)
            for (int controller = 0; controller < 130; ++controller, ++i)
                ASSERT_EQ (parameters[i]->getName (100), "MIDI CC " + juce::String (channel) + "|" + juce::String (controller));
    }
    else
    {
        // LV2 gives parameters no order: JUCE's host lists the wrapper's lv2:enabled port
        // first, then the patch parameters by URI.
        ASSERT_EQ (parameters.size(), 9);
        EXPECT_EQ (parameters[0]->getName (100), "Bypass");
        EXPECT_EQ (idOf (parameters[0]), "sym:enabled");

        juce::StringArray ids;
        for (const auto& row : processorParameters)
            ids.add (row.id);
        ids.sort (false);

        for (int i = 0; i < 8; ++i)
        {
            const auto id = ids[i];
            EXPECT_EQ (idOf (parameters[i + 1]), "des:" TARNWICK_LV2_URI ":" + id);
            EXPECT_EQ (parameters[i + 1]->getName (100), reference.params.getParameter (id)->getName (100));
        }
    }

    // Every parameter starts at the processor's default.
    expectSameParameters (reference, *instance);
}

TEST_P (HostedBundle, OffersTheFourProgramsAndTheySetOnlyTheKnobs)
{
    ASSERT_EQ (instance->getNumPrograms(), 4);
    EXPECT_EQ (instance->getCurrentProgram(), 0);

    setHosted (*instance, "Sub Octave MIDI CC", assignmentToNormalised (20));
    setHosted (*instance, "Pedal engaged", 0.0f);
    processSilence (*instance);
    deliverPending();

    juce::StringArray names;

    // A host numbers the programs its own way (LV2 hosts list presets in no fixed order);
    // each must apply the program that its name stands for.
    for (int i = 0; i < 4; ++i)
    {
        const auto name = instance->getProgramName (i);
        names.add (name);
        const auto* row = std::find_if (std::begin (programTable), std::end (programTable),
                                        [&] (const ProgramRow& r) { return name == r.name; });
        ASSERT_NE (row, std::end (programTable)) << name;
        SCOPED_TRACE (name);

        instance->setCurrentProgram (i);
        processSilence (*instance);
        deliverPending();

        EXPECT_EQ (instance->getCurrentProgram(), i);

        const auto saved = asSaved (format(), *instance);
        EXPECT_EQ (saved->getCurrentProgram(), row->index);
        EXPECT_EQ (raw (*saved, "a"), row->a);
        EXPECT_EQ (raw (*saved, "b"), row->b);
        EXPECT_EQ (raw (*saved, "c"), row->c);
        EXPECT_EQ (raw (*saved, "cc1"), 20.0f);
        EXPECT_EQ (raw (*saved, "enabled"), 0.0f);

        if (! isVst3 (format()))
            expectSameParameters (*saved, *instance);
    }

    names.sort (false);
    EXPECT_EQ (names.joinIntoString ("|"), "Deep Tentacle|Eight Arms|Tarnwick|Upper Current");
}

TEST_P (HostedBundle, StateSavedByTheBundleRestoresInProcessAndBack)
{
    // The bundle's state, made by a host, restores into the processor built in here.
    setHosted (*instance, "Dry", 0.25f);
    setHosted (*instance, "Octave Up", 0.5f);
    setHosted (*instance, "Octave Up MIDI CC", assignmentToNormalised (74));
    setHosted (*instance, "Bypass MIDI CC", assignmentToNormalised (64));
    setHosted (*instance, "Pedal engaged", 0.0f);
    processSilence (*instance);
    deliverPending();

    const auto saved = processorStateFromHostState (format(), savedBy (*instance));
    ASSERT_GT (saved.getSize(), 0u);

    ClassicProcessor reference;
    reference.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (raw (reference, "a"), 0.25f);
    EXPECT_EQ (raw (reference, "c"), 0.5f);
    EXPECT_EQ (raw (reference, "cc2"), 74.0f);
    EXPECT_EQ (raw (reference, "ccBypass"), 64.0f);
    EXPECT_EQ (raw (reference, "enabled"), 0.0f);
    expectSameParameters (reference, *instance);

    // Same state, same bytes.
    EXPECT_EQ (savedBy (reference), saved);

    // And a state made in here restores into the bundle, program index included.
    ClassicProcessor other;
    other.setCurrentProgram (1);
    other.set ("c", 0.9f);
    other.set ("cc0", 7.0f);
    other.set ("cc1", 127.0f);
    const auto otherState = savedBy (other);

    const auto hostState = hostStateWithProcessorState (format(), savedBy (*instance), otherState);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    processSilence (*instance);

    expectHostComesToShow (other, *instance);
    EXPECT_EQ (processorStateFromHostState (format(), savedBy (*instance)), otherState);
}

TEST_P (HostedBundle, RendersTheSameSamplesAsTheProcessorInHere)
{
    ClassicProcessor reference;
    reference.prepareToPlay (sampleRate, blockSize);

    // Fresh instances on both sides: the hosted one is prepared again from silence.
    instance->releaseResources();
    instance->prepareToPlay (sampleRate, blockSize);

    constexpr int numBlocks = 120;
    constexpr double left = 220.0, right = 330.0;
    juce::AudioBuffer<float> hostedOut (2, numBlocks * blockSize), referenceOut (2, numBlocks * blockSize);
    juce::Random random (7);

    for (int b = 0; b < numBlocks; ++b)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = (double) (b * blockSize + i) / sampleRate;
            block.setSample (0, i, (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * left * t)) + 0.01f * (random.nextFloat() - 0.5f));
            block.setSample (1, i, (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * right * t)));
        }

        juce::AudioBuffer<float> copy (block);
        juce::MidiBuffer hostedMidi, referenceMidi;
        instance->processBlock (block, hostedMidi);
        reference.processBlock (copy, referenceMidi);

        for (int c = 0; c < 2; ++c)
        {
            hostedOut.copyFrom (c, b * blockSize, block, c, 0, blockSize);
            referenceOut.copyFrom (c, b * blockSize, copy, c, 0, blockSize);
        }
    }

    for (int c = 0; c < 2; ++c)
    {
        const auto* h = hostedOut.getReadPointer (c);
        const auto* r = referenceOut.getReadPointer (c);
        int firstDifference = -1;
        for (int i = 0; i < hostedOut.getNumSamples() && firstDifference < 0; ++i)
            if (std::memcmp (h + i, r + i, sizeof (float)) != 0)
                firstDifference = i;

        EXPECT_EQ (firstDifference, -1) << "channel " << c << ": " << h[firstDifference] << " vs " << r[firstDifference];
    }

    // The tone with both of its octaves on the hosted path (default knobs: Sub Octave and
    // Octave Up at 0.35), and nothing in between.
    for (int c = 0; c < 2; ++c)
    {
        const auto* h = hostedOut.getReadPointer (c);

        const auto f = c == 0 ? left : right;
        const auto* stretch = h + 16384;
        constexpr int n = 32768;
        SCOPED_TRACE ("channel " + std::to_string (c));
        EXPECT_NEAR (amplitudeAt (stretch, n, f), 0.4, 0.05);
        EXPECT_GT (amplitudeAt (stretch, n, f / 2.0), 0.02);
        EXPECT_GT (amplitudeAt (stretch, n, f * 2.0), 0.02);
        EXPECT_LT (amplitudeAt (stretch, n, f * 1.5), 0.005);
    }
}

TEST_P (HostedBundle, ControlChangesReachTheProcessor)
{
    // An assignment set by the host, as a restored state or automation sets one, then the
    // controller moving the knob and the footswitch; the channel does not matter.
    setHosted (*instance, "Sub Octave MIDI CC", assignmentToNormalised (20));
    setHosted (*instance, "Bypass MIDI CC", assignmentToNormalised (64));
    processSilence (*instance);
    deliverPending();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (7, 20, 100), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 20);
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 21, 5), 30);   // nobody's
    processWithMidi (*instance, midi);

    {
        const auto saved = asSaved (format(), *instance);
        EXPECT_EQ (raw (*saved, "b"), 100.0f / 127.0f);
        EXPECT_EQ (raw (*saved, "enabled"), 0.0f);
        EXPECT_EQ (raw (*saved, "a"), 1.0f);
        EXPECT_EQ (raw (*saved, "c"), 0.35f);
        if (! isVst3 (format()))
            expectSameParameters (*saved, *instance);
    }

    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (16, 20, 127), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (16, 64, 64), 0);
    processWithMidi (*instance, midi);

    {
        const auto saved = asSaved (format(), *instance);
        EXPECT_EQ (raw (*saved, "b"), 1.0f);
        EXPECT_EQ (raw (*saved, "enabled"), 1.0f);
        if (! isVst3 (format()))
            expectSameParameters (*saved, *instance);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedBundle, ::testing::Values ("VST3", "LV2"),
                          formatName);

//==============================================================================
// A host with no display, as a headless export runs: the bundle loads and processes while an
// X server that has nothing to do with it runs at ":0", the display that JUCE falls back to,
// and then goes away. headless_host_test.py starts that server where only this program sees
// it, watches its clients, and creates the file named in TARNWICK_HOST_HEADLESS_SERVER_GONE
// once the server has gone.
namespace
{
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

    // The tone and both of its octaves in what came out last.
    void expectTheOctaves()
    {
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE ("channel " + std::to_string (c));
            const auto* out = lastOutput.getReadPointer (c);
            const auto n = lastOutput.getNumSamples();
            EXPECT_NEAR (amplitudeAt (out, n, 440.0), 0.4, 0.05);
            EXPECT_GT (amplitudeAt (out, n, 220.0), 0.02);
            EXPECT_GT (amplitudeAt (out, n, 880.0), 0.02);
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
    std::cout << "headless: processing " << format() << std::endl;

    ASSERT_TRUE (playUntil ([&] { return gone.existsAsFile(); }))
        << "no word within " << 4 * deadlineMs / 1000 << " s that the X server has gone (" << serverGone << ")";
    std::cout << "headless: the server has gone after " << blocksPlayed << " blocks" << std::endl;

    const auto before = blocksPlayed;
    ASSERT_TRUE (playUntil ([&] { return blocksPlayed >= before + 200; }));
    expectTheOctaves();

    // And a new instance, loaded now, processes as well.
    instance->releaseResources();
    instance.reset();
    instance = load (format());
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

INSTANTIATE_TEST_SUITE_P (Formats, HostedWithoutDisplay, ::testing::Values ("VST3", "LV2"),
                          formatName);

//==============================================================================
// The bundle's own editor in a window of this host, clicked with the real pointer as a
// user clicks it. The bundle carries its own copy of JUCE, so only real X events reach
// its controls; this host's message loop delivers them (VST3 through the run loop that
// the host offers the view, LV2 through the UI's idle calls). Needs an X display with
// xdotool and ImageMagick's import: hosted_editor_test.py starts one.
namespace
{
// The learn buttons of Sub Octave and of the footswitch on the 640 x 800 face.
const juce::Rectangle<int> subOctaveLearnButton { 258, 505, 124, 27 };
const juce::Rectangle<int> bypassLearnButton { 250, 698, 140, 28 };

// Runs a tool to its end while this host goes on delivering events.
bool runTool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot run " << args[0];
        return false;
    }

    pumpUntil ([&] { return ! process.isRunning(); });

    if (process.isRunning())
    {
        process.kill();
        ADD_FAILURE() << args.joinIntoString (" ") << " did not finish within " << deadlineMs / 1000 << " s";
        return false;
    }

    const auto errors = process.readAllProcessOutput();
    if (process.getExitCode() != 0)
    {
        ADD_FAILURE() << args.joinIntoString (" ") << " failed: " << errors;
        return false;
    }
    return true;
}

void clickAt (juce::Point<int> screen)
{
    runTool ({ "xdotool", "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y), "click", "1" });
    // Off the face again, so that no button is drawn highlighted.
    runTool ({ "xdotool", "mousemove", "--sync", "1", "1" });
}

juce::File outputDirectory()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("TARNWICK_HOST_TEST_OUTPUT", {});
    auto dir = path.isNotEmpty() ? juce::File (path)
                                 : juce::File::getCurrentWorkingDirectory().getChildFile ("host_test_output");
    dir.createDirectory();
    return dir;
}

// What the screen shows in an area, as ImageMagick's import grabs it.
juce::Image grab (juce::Rectangle<int> screenArea)
{
    const juce::TemporaryFile temporary (".png");
    const auto& file = temporary.getFile();
    const auto geometry = juce::String (screenArea.getWidth()) + "x" + juce::String (screenArea.getHeight())
                        + "+" + juce::String (screenArea.getX()) + "+" + juce::String (screenArea.getY());
    if (! runTool ({ "import", "-window", "root", "-crop", geometry, "+repage", "png:" + file.getFullPathName() }))
        return {};
    return juce::ImageFileFormat::loadFrom (file);
}

int channelDifference (juce::Colour p, juce::Colour q)
{
    return (std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
            + std::abs (p.getBlue() - q.getBlue())) / 3;
}

// How far a grabbed picture is from each of two drawn ones (mean channel difference, 0 to
// 255), over the pixels where the two drawn ones differ plainly: where one text has ink and
// the other has none. Shading that both share (a focused button is drawn a little more
// saturated) stays out of it.
struct Likeness
{
    int pixels = 0;
    double toExpected = 255.0, toOther = 0.0;
};

Likeness likeness (const juce::Image& seen, const juce::Image& expected, const juce::Image& other)
{
    Likeness result;
    if (! seen.isValid() || seen.getBounds() != expected.getBounds() || expected.getBounds() != other.getBounds())
        return result;

    double toExpected = 0.0, toOther = 0.0;
    for (int y = 0; y < seen.getHeight(); ++y)
        for (int x = 0; x < seen.getWidth(); ++x)
        {
            const auto e = expected.getPixelAt (x, y), o = other.getPixelAt (x, y);
            if (channelDifference (e, o) < 96)
                continue;

            const auto p = seen.getPixelAt (x, y);
            toExpected += channelDifference (p, e);
            toOther += channelDifference (p, o);
            ++result.pixels;
        }

    if (result.pixels > 0)
    {
        result.toExpected = toExpected / result.pixels;
        result.toOther = toOther / result.pixels;
    }
    return result;
}

bool isPlain (const juce::Image& image)
{
    if (! image.isValid())
        return true;
    const auto first = image.getPixelAt (0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != first)
                return false;
    return true;
}

class HostedEditor : public HostedBundle
{
protected:
    void SetUp() override
    {
        // The cases move the pointer, so they run only on a display that was started for
        // them, never on a desktop that someone is using.
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        if (display.isEmpty() || display != juce::SystemStats::getEnvironmentVariable ("TARNWICK_HOST_EDITOR_DISPLAY", {}))
            GTEST_SKIP() << "needs an X display of its own: hosted_editor_test.py starts one";

        HostedBundle::SetUp();
        ASSERT_TRUE (instance->hasEditor());

        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 640);
        EXPECT_EQ (editor->getHeight(), 800);

        editor->setTopLeftPosition (60, 40);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        editor->toFront (false);

        // The face is up once the learn button shows more than one colour, and drawn once two
        // grabs in a row show the same.
        juce::Image seen, before;
        const auto drawn = pumpUntil ([&]
        {
            before = seen;
            seen = grab (onScreen (subOctaveLearnButton));
            return ! isPlain (seen) && before.isValid() && sameImages (seen, before);
        });
        ASSERT_TRUE (drawn) << "the hosted editor did not show a settled face within " << deadlineMs / 1000 << " s ("
                            << (isPlain (seen) ? "the learn button's area stayed plain" : "it kept changing") << ")";
    }

    void TearDown() override
    {
        if (HasFailure())
        {
            const juce::String test (::testing::UnitTest::GetInstance()->current_test_info()->name());
            const auto shot = outputDirectory().getChildFile ("hosted-editor-" + test.replaceCharacter ('/', '-') + ".png");
            runTool ({ "import", "-window", "root", shot.getFullPathName() });
            std::cout << "screenshot: " << shot.getFullPathName() << std::endl;
        }

        editor.reset();
        deliverPending();
        HostedBundle::TearDown();
    }

    juce::Rectangle<int> onScreen (juce::Rectangle<int> area) const
    {
        return area + editor->getScreenPosition();
    }

    // What the editor built in here draws in an area of the face for the state that the
    // bundle saves, with the given learn armed (the saved state never holds one).
    juce::Image drawnInHere (juce::Rectangle<int> area, int armed)
    {
        const auto reference = asSaved (format(), *instance);
        reference->learnTarget.store (armed);
        ClassicEditor face (*reference);
        return face.createComponentSnapshot (area, true, 1.0f);
    }

    // The hosted face comes to show in an area what the editor built in here draws there
    // rather than what it draws for the other learn state; the bundle's editor polls its
    // processor, so this may take a few ticks.
    void expectFaceShows (juce::Rectangle<int> area, int target, bool armed, const char* what)
    {
        const auto expected = drawnInHere (area, armed ? target : -1);
        const auto other = drawnInHere (area, armed ? -1 : target);

        Likeness seenLike;
        juce::Image seen;
        pumpUntil ([&]
        {
            seen = grab (onScreen (area));
            seenLike = likeness (seen, expected, other);
            return looksLike (seenLike);
        });

        ASSERT_GT (seenLike.pixels, 50) << "the texts of the two states look alike";
        EXPECT_TRUE (looksLike (seenLike)) << "the hosted face does not show " << what << ": "
                                           << seenLike.toExpected << " from it, " << seenLike.toOther << " from the other state";
        if (! looksLike (seenLike))
        {
            const auto name = "hosted-editor-" + format() + "-" + juce::String (++pictures);
            save (seen, name + "-seen.png");
            save (expected, name + "-expected.png");
            std::cout << "pictures: " << outputDirectory().getChildFile (name).getFullPathName() << "-*.png" << std::endl;
        }
    }

    static bool looksLike (const Likeness& l) { return l.pixels > 0 && l.toExpected * 4.0 < l.toOther; }

    static void save (const juce::Image& image, const juce::String& fileName)
    {
        const auto file = outputDirectory().getChildFile (fileName);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    int pictures = 0;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

// The two kinds of learn target: a knob, moved by the value, and the footswitch, switched
// by it. Each row: the value of a controller before its button is clicked (it must change
// nothing), the one that the click's learn takes, and one after.
struct LearnRow
{
    const char* name;
    juce::Rectangle<int> button;
    int target;
    const char* assignment;
    const char* driven;
    int controller, channel;
    int ignoredValue, learnedValue, laterValue;
    float untouched, learned, later;
};

const LearnRow learnRows[] = {
    { "Sub Octave", subOctaveLearnButton, 1, "cc1", "b", 20, 7, 50, 100, 0, 0.35f, 100.0f / 127.0f, 0.0f },
    { "footswitch", bypassLearnButton, 3, "ccBypass", "enabled", 64, 1, 0, 0, 127, 1.0f, 0.0f, 1.0f },
};

TEST_P (HostedEditor, AClickOnALearnButtonArmsTheLearnInsideTheBundle)
{
    for (const auto& row : learnRows)
    {
        SCOPED_TRACE (row.name);
        const auto sendController = [&] (int value)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (row.channel, row.controller, value), 0);
            processWithMidi (*instance, midi);
            return asSaved (format(), *instance);
        };

        // Nothing is armed yet: the controller moves nothing.
        {
            const auto saved = sendController (row.ignoredValue);
            EXPECT_EQ (raw (*saved, row.assignment), -1.0f);
            EXPECT_EQ (raw (*saved, row.driven), row.untouched);
        }
        expectFaceShows (row.button, row.target, false, "its learn text");

        clickAt (onScreen (row.button).getCentre());
        expectFaceShows (row.button, row.target, true, "\"MOVE CC...\" after the click");

        {
            const auto saved = sendController (row.learnedValue);
            EXPECT_EQ (raw (*saved, row.assignment), (float) row.controller);
            EXPECT_EQ (raw (*saved, row.driven), row.learned);
        }
        expectFaceShows (row.button, row.target, false, "the learned controller");

        {
            const auto saved = sendController (row.laterValue);
            EXPECT_EQ (raw (*saved, row.assignment), (float) row.controller);
            EXPECT_EQ (raw (*saved, row.driven), row.later);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedEditor, ::testing::Values ("VST3", "LV2"),
                          formatName);
