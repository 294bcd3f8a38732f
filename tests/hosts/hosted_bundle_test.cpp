// The built VST3 and LV2 bundles of both editions, loaded through JUCE's own plug-in formats
// and checked against the processor that they wrap, running in this process. No display.
#include "host_support.h"

#include <cmath>
#include <cstring>

using namespace hosts;

namespace
{
[[maybe_unused]] const bool environment = (addFormatsEnvironment(), true);
} // namespace

//==============================================================================
TEST_P (HostedBundle, ShowsTheProcessorsIdentity)
{
    EXPECT_EQ (instance->getName(), bundle().name);
    EXPECT_TRUE (latencyArrived) << "waited " << deadlineMs / 1000 << " s after prepare for the latency";
    EXPECT_EQ (instance->getLatencySamples(), expectedLatency());
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

TEST_P (HostedBundle, ListsTheEightParametersAndOnlyTheWrappersOwnBesides)
{
    const auto& parameters = instance->getParameters();
    ClassicProcessor reference (bundle().edition());

    const auto idOf = [] (juce::AudioProcessorParameter* p)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        return hosted != nullptr ? hosted->getParameterID() : juce::String();
    };

    if (isVst3())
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
            EXPECT_EQ (idOf (parameters[i + 1]), "des:" + juce::String (bundle().lv2Uri) + ":" + id);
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

        const auto saved = asSaved (hostCase(), *instance);
        EXPECT_EQ (saved->getCurrentProgram(), row->index);
        EXPECT_EQ (raw (*saved, "a"), row->a);
        EXPECT_EQ (raw (*saved, "b"), row->b);
        EXPECT_EQ (raw (*saved, "c"), row->c);
        EXPECT_EQ (raw (*saved, "cc1"), 20.0f);
        EXPECT_EQ (raw (*saved, "enabled"), 0.0f);

        if (! isVst3())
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

    const auto saved = processorStateFromHostState (hostCase(), savedBy (*instance));
    ASSERT_GT (saved.getSize(), 0u);

    ClassicProcessor reference (bundle().edition());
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
    ClassicProcessor other (bundle().edition());
    other.setCurrentProgram (1);
    other.set ("c", 0.9f);
    other.set ("cc0", 7.0f);
    other.set ("cc1", 127.0f);
    const auto otherState = savedBy (other);

    const auto hostState = hostStateWithProcessorState (hostCase(), savedBy (*instance), otherState);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    processSilence (*instance);

    expectHostComesToShow (other, *instance);
    EXPECT_EQ (processorStateFromHostState (hostCase(), savedBy (*instance)), otherState);
}

TEST_P (HostedBundle, RendersTheSameSamplesAsTheProcessorInHere)
{
    ClassicProcessor reference (bundle().edition());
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
    // Octave Up at 0.35), and nothing in between; the tone alone where the edition's engine
    // makes no octaves.
    const auto octaves = makesOctaves (bundle().edition());
    for (int c = 0; c < 2; ++c)
    {
        const auto* h = hostedOut.getReadPointer (c);

        const auto f = c == 0 ? left : right;
        const auto* stretch = h + 16384;
        constexpr int n = 32768;
        SCOPED_TRACE ("channel " + std::to_string (c));
        EXPECT_NEAR (amplitudeAt (stretch, n, f), 0.4, 0.05);
        if (octaves)
        {
            EXPECT_GT (amplitudeAt (stretch, n, f / 2.0), 0.02);
            EXPECT_GT (amplitudeAt (stretch, n, f * 2.0), 0.02);
        }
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
        const auto saved = asSaved (hostCase(), *instance);
        EXPECT_EQ (raw (*saved, "b"), 100.0f / 127.0f);
        EXPECT_EQ (raw (*saved, "enabled"), 0.0f);
        EXPECT_EQ (raw (*saved, "a"), 1.0f);
        EXPECT_EQ (raw (*saved, "c"), 0.35f);
        if (! isVst3())
            expectSameParameters (*saved, *instance);
    }

    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (16, 20, 127), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (16, 64, 64), 0);
    processWithMidi (*instance, midi);

    {
        const auto saved = asSaved (hostCase(), *instance);
        EXPECT_EQ (raw (*saved, "b"), 1.0f);
        EXPECT_EQ (raw (*saved, "enabled"), 1.0f);
        if (! isVst3())
            expectSameParameters (*saved, *instance);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedBundle, ::testing::ValuesIn (allCases()), caseName);


//==============================================================================
using HostedVst3 = HostedBundle;

// A host that trusts the tail cuts a render there: it must cover the whole decay after the
// last input sample (the engine's reach) at the rate the bundle runs at, and never less than
// 0.09 s. VST3 carries it in samples; LV2 has no tail.
TEST_P (HostedVst3, ReportsATailThatCoversTheWholeDecayAtEveryRate)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        ClassicProcessor reference (bundle().edition());
        reference.prepareToPlay (rate, blockSize);
        const auto reach = (double) reference.getReachSamples();

        instance = load (hostCase(), rate);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, blockSize);
        processSilence (*instance);

        const auto samples = instance->getTailLengthSeconds() * rate;
        EXPECT_GE (samples, reach);
        EXPECT_NEAR (samples, std::max (reach, std::round (0.09 * rate)), 1.0);
        instance->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedVst3, ::testing::ValuesIn (casesIn ("VST3")), caseName);
