/*
 * Loads the built VST3 and LV2 bundles through JUCE's own hosting classes and compares them with a
 * ClassicProcessor that runs directly in the test. The hosting formats live in a global test
 * environment, which must be set up before load is called. A state saved by a host can be
 * unwrapped to the processor's own bytes, changed, and wrapped again for the same format. The
 * fixture loads a bundle, prepares it and waits for its latency; afterwards it destroys the
 * instance and empties the message queue.
 */
#include "host_support.h"

#include <cmath>
#include <cstring>

namespace hosts
{
// Built on the first call and kept until the program ends, so the pointers to it that the test
// cases hold stay valid.
const Bundle& classicBundle()
{
    static const Bundle bundle { "Tarnwick", "Tarnwick", TARNWICK_VST3_BINARY, TARNWICK_LV2_BUNDLE,
                                 TARNWICK_LV2_URI, &tarnwick::classicEdition };
    return bundle;
}

const Bundle& liveBundle()
{
    static const Bundle bundle { "TarnwickLive", "Tarnwick Live", TARNWICK_LIVE_VST3_BINARY, TARNWICK_LIVE_LV2_BUNDLE,
                                 TARNWICK_LIVE_LV2_URI, &tarnwick::liveEdition };
    return bundle;
}

// Gives four cases, both formats of the classic bundle first and then both of the live one.
std::vector<HostCase> allCases()
{
    std::vector<HostCase> cases;
    for (const auto* bundle : { &classicBundle(), &liveBundle() })
        for (const auto* format : { "VST3", "LV2" })
            cases.push_back ({ bundle, format });
    return cases;
}

std::vector<HostCase> casesIn (const char* format)
{
    std::vector<HostCase> result;
    // The comparison goes through juce::String because two plain character pointers would be
    // compared by address and not by text.
    for (const auto& c : allCases())
        if (juce::String (c.format) == format)
            result.push_back (c);
    return result;
}

// GoogleTest accepts only letters, digits and underscores in these names, so the bundle's name
// without a space is used, giving for example TarnwickLive_VST3.
std::string caseName (const ::testing::TestParamInfo<HostCase>& info)
{
    return std::string (info.param.bundle->caseName) + "_" + info.param.format;
}

//==============================================================================
namespace
{
struct Formats
{
    // The LV2 format looks a plug-in up by its URI, which works only for bundles it has already
    // scanned. The search takes the folders that contain the bundles, not the bundles themselves.
    Formats()
    {
        juce::FileSearchPath paths;
        for (const auto* bundle : { &classicBundle(), &liveBundle() })
            paths.add (juce::File (bundle->lv2Bundle).getParentDirectory());
        lv2.searchPathsForPlugins (paths, true, false);
    }

    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
};

// Null except between the environment's SetUp and TearDown; load uses it without a test.
std::unique_ptr<Formats> formats;

struct FormatsEnvironment : ::testing::Environment
{
    void SetUp() override    { formats = std::make_unique<Formats>(); }
    // The formats go first, so that messages posted while they are destroyed are delivered too.
    void TearDown() override { formats.reset(); deliverPending(); }
};
} // namespace

// GoogleTest takes ownership of the environment and deletes it. The call must come before the
// tests are run, or SetUp is not reached.
void addFormatsEnvironment()
{
    ::testing::AddGlobalTestEnvironment (new FormatsEnvironment);
}

// Returns null after recording a failure when there is no single match or the instance cannot be
// created. These failures do not stop the test, so the caller must check the result.
std::unique_ptr<juce::AudioPluginInstance> load (const HostCase& c, double rate)
{
    juce::AudioPluginFormat& f = c.isVst3() ? static_cast<juce::AudioPluginFormat&> (formats->vst3)
                                            : static_cast<juce::AudioPluginFormat&> (formats->lv2);
    // The VST3 bundle is three folders above its binary.
    const juce::String identifier = c.isVst3()
        ? juce::File (c.bundle->vst3Binary).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName()
        : juce::String (c.bundle->lv2Uri);

    juce::OwnedArray<juce::PluginDescription> found;
    f.findAllTypesForFile (found, identifier);
    // Two matches are as wrong as none, since the test could not tell which plug-in it had loaded.
    if (found.size() != 1)
    {
        ADD_FAILURE() << c.format << ": " << found.size() << " plug-ins found for " << identifier;
        return nullptr;
    }

    juce::String error;
    auto instance = f.createInstanceFromDescription (*found[0], rate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

void deliverPending()
{
    // With true the call returns false as soon as nothing is pending, which ends the loop;
    // otherwise it would wait for a message.
    while (juce::dispatchNextMessageOnSystemQueue (true))
        ;
}

void processSilence (juce::AudioProcessor& p, int blocks)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        // Cleared for each block, because processBlock writes its output over the input.
        buffer.clear();
        p.processBlock (buffer, midi);
    }
}

void processWithMidi (juce::AudioProcessor& p, const juce::MidiBuffer& messages)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    // A copy, since processBlock may change the MIDI buffer it is given. The silent blocks and the
    // delivery afterwards let what the messages set off reach the host before the caller looks.
    auto midi = messages;
    p.processBlock (buffer, midi);
    processSilence (p);
    deliverPending();
}

// Searches by the displayed name, up to 100 characters, and takes the first match.
juce::AudioProcessorParameter* hostedParameter (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}

float plain (juce::AudioProcessor& p, const juce::String& name, bool isAssignment)
{
    auto* parameter = hostedParameter (p, name);
    if (parameter == nullptr)
        return std::nanf ("");
    const auto v = parameter->getValue();
    // Undoes the scaling of the 129 values from -1 to 127 onto 0 to 1: 0 gives -1, 0.5078125 gives
    // 64 and 1 gives 127. Rounding takes off the float error. A missing parameter gives NaN above,
    // which equals nothing and so fails a comparison.
    return isAssignment ? std::round (v * 128.0f - 1.0f) : v;
}

void setHosted (juce::AudioProcessor& p, const juce::String& name, float normalised)
{
    if (auto* parameter = hostedParameter (p, name))
    {
        // The gesture encloses the change as it would when a user moves a control.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
}

//==============================================================================
namespace
{
const char* const juceVst3Suffix = "JUCEPrivateData";
}

juce::MemoryBlock vst3ComponentStream (const juce::MemoryBlock& hostState)
{
    // JUCE's VST3 host keeps the component's stream in XML.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    // An empty block stands for failure here and in the decoding below, so callers must test the
    // size.
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()))
        return {};
    return component;
}

juce::MemoryBlock vst3HostStateWithComponentStream (const juce::MemoryBlock& componentStream)
{
    // Only the component's part is written, with no entry for the controller.
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (componentStream.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (xml, result);
    return result;
}

juce::String lv2StateString (const juce::MemoryBlock& hostState)
{
    // JUCE's LV2 host saves a preset in Turtle; the wrapper's property holds the processor's
    // bytes in JUCE's MemoryBlock text encoding.
    const auto text = hostState.toString();
    // Takes the text between the first two quotes after the key, so StateString> "abc" gives abc.
    // Without the key the result is empty.
    const auto afterKey = text.fromFirstOccurrenceOf ("StateString>", false, false);
    return afterKey.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}

// Replaces only the quoted text: head ends with the key, beforeLiteral with the opening quote, and
// tail starts at the closing one. The rest of the host's Turtle text stays as it was. The new
// string goes in unescaped, so a quote inside it would end the literal early.
juce::MemoryBlock lv2HostStateWithString (const juce::MemoryBlock& savedByHost, const juce::String& stateString)
{
    const auto text = savedByHost.toString();
    const auto head = text.upToFirstOccurrenceOf ("StateString>", true, false);
    const auto afterKey = text.fromFirstOccurrenceOf ("StateString>", false, false);
    const auto beforeLiteral = afterKey.upToFirstOccurrenceOf ("\"", true, false);
    const auto tail = afterKey.fromFirstOccurrenceOf ("\"", false, false).fromFirstOccurrenceOf ("\"", true, false);
    const auto replaced = head + beforeLiteral + stateString + tail;
    // The added byte keeps the closing zero in the block.
    return { replaced.toRawUTF8(), replaced.getNumBytesAsUTF8() + 1 };
}

juce::MemoryBlock processorStateFromHostState (const HostCase& c, const juce::MemoryBlock& hostState)
{
    if (c.isVst3())
    {
        // JUCE's VST3 wrapper appends eight zero bytes, its own tree, the tree's size and a
        // marker to the processor's bytes.
        const auto component = vst3ComponentStream (hostState);
        const auto markerSize = std::strlen (juceVst3Suffix);
        auto size = component.getSize();
        const auto* bytes = static_cast<const char*> (component.getData());

        // Checks for 31 bytes, the marker's 15 and two fields of eight, before reading back from
        // the end, so the offsets cannot go below the start.
        if (size < markerSize + 16 || std::memcmp (bytes + size - markerSize, juceVst3Suffix, markerSize) != 0)
            return {};

        juce::uint64 privateSize = 0;
        std::memcpy (&privateSize, bytes + size - markerSize - 8, 8);
        // Tested before the subtraction, which would wrap with a size larger than the stream. For
        // 231 bytes and a tree of 100, 231 - 131 leaves 100 for the processor.
        if (privateSize > size - markerSize - 16)
            return {};
        size -= privateSize + markerSize + 8 + 8;
        return { bytes, (size_t) size };
    }

    juce::MemoryBlock bytes;
    const auto literal = lv2StateString (hostState);
    if (literal.isEmpty() || ! bytes.fromBase64Encoding (literal))
        return {};
    return bytes;
}

juce::MemoryBlock hostStateWithProcessorState (const HostCase& c, const juce::MemoryBlock& savedByHost,
                                               const juce::MemoryBlock& processorState)
{
    // A VST3 state is built from the processor's bytes alone, without JUCE's trailer. Only LV2
    // needs the earlier save, as the frame for the new string.
    if (c.isVst3())
        return vst3HostStateWithComponentStream (processorState);
    return lv2HostStateWithString (savedByHost, processorState.toBase64Encoding());
}

juce::MemoryBlock savedBy (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

//==============================================================================
const KnobRow processorParameters[8] = {
    { "a", "Dry", false },
    { "cc0", "Dry MIDI CC", true },
    { "b", "Sub Octave", false },
    { "cc1", "Sub Octave MIDI CC", true },
    { "c", "Octave Up", false },
    { "cc2", "Octave Up MIDI CC", true },
    { "enabled", "Pedal engaged", false },
    { "ccBypass", "Bypass MIDI CC", true },
};

// Rows stand in program order, so the second column equals the row's index.
const ProgramRow programTable[4] = {
    { "Tarnwick", 0, 1.0f, 0.35f, 0.35f },
    { "Deep Tentacle", 1, 0.65f, 0.8f, 0.0f },
    { "Upper Current", 2, 0.8f, 0.0f, 0.6f },
    { "Eight Arms", 3, 0.65f, 0.65f, 0.65f },
};

void expectSameParameters (ClassicProcessor& reference, juce::AudioProcessor& hosted)
{
    for (const auto& row : processorParameters)
        EXPECT_FLOAT_EQ (plain (hosted, row.name, row.isAssignment), raw (reference, row.id)) << row.name;
}

void expectHostComesToShow (ClassicProcessor& reference, juce::AudioProcessor& hosted)
{
    // Each try processes silence first, so that the bundle gets the blocks it may need to pass its
    // values on.
    const auto same = [&]
    {
        processSilence (hosted);
        for (const auto& row : processorParameters)
            if (plain (hosted, row.name, row.isAssignment) != raw (reference, row.id))
                return false;
        return true;
    };

    if (! pumpUntil (same, deadlineMs))
        ADD_FAILURE() << "the host did not come to show the bundle's parameters within " << deadlineMs / 1000 << " s";
    // Run after a timeout as well, so the report names each parameter that differs.
    expectSameParameters (reference, hosted);
}

// Reads the hosted state into a processor of the same edition. An empty or refused state leaves
// that processor at its defaults, so the size is checked first.
std::unique_ptr<ClassicProcessor> asSaved (const HostCase& c, juce::AudioProcessor& hosted)
{
    auto result = std::make_unique<ClassicProcessor> (c.bundle->edition());
    const auto bytes = processorStateFromHostState (c, savedBy (hosted));
    EXPECT_GT (bytes.getSize(), 0u);
    result->setStateInformation (bytes.getData(), (int) bytes.getSize());
    return result;
}

double amplitudeAt (const float* x, int n, double frequency, double rate)
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / rate;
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

bool makesOctaves (const tarnwick::Edition& edition)
{
    ClassicProcessor p (edition);
    p.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> out (1, 64 * blockSize);
    juce::MidiBuffer midi;

    // The position runs on across the blocks, so the 440 Hz sine has no jump at their edges that
    // would add other frequencies.
    for (int b = 0, position = 0; b < 64; ++b)
    {
        juce::AudioBuffer<float> block (1, blockSize);
        for (int i = 0; i < blockSize; ++i, ++position)
            block.setSample (0, i, (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * position / sampleRate)));
        p.processBlock (block, midi);
        out.copyFrom (0, b * blockSize, block, 0, 0, blockSize);
    }

    // Skips the first 32 blocks, where the output may still be settling. The input holds neither
    // 220 nor 880 Hz, so a level above 0.02 at both, a twentieth of the input's 0.4, must come
    // from the processor.
    const auto* tail = out.getReadPointer (0, 32 * blockSize);
    return amplitudeAt (tail, 32 * blockSize, 220.0) > 0.02 && amplitudeAt (tail, 32 * blockSize, 880.0) > 0.02;
}

//==============================================================================
int HostedBundle::expectedLatency() const
{
    // Asks an unhosted processor of the same edition, prepared with the same rate and block size,
    // so the expected value follows the code and not a fixed number.
    ClassicProcessor reference (bundle().edition());
    reference.prepareToPlay (sampleRate, blockSize);
    return reference.getLatencySamples();
}

void HostedBundle::SetUp()
{
    instance = load (hostCase());
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);

    // JUCE's VST3 host reads the latency before the bundle is prepared, and takes the
    // prepared one from the restart that the bundle then posts from its message thread.
    const auto latency = expectedLatency();
    // A timeout is only recorded here and does not fail the setup, which leaves the judgement to
    // the tests.
    latencyArrived = pumpUntil ([&]
    {
        processSilence (*instance);
        return instance->getLatencySamples() == latency;
    }, deadlineMs);
}

void HostedBundle::TearDown()
{
    // TearDown also runs when the assertion in SetUp failed, and then there is no instance. The
    // queue is emptied last, to deliver what the instance posted while closing.
    if (instance != nullptr)
        instance->releaseResources();
    instance.reset();
    deliverPending();
}
} // namespace hosts
