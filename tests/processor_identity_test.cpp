/*
 * Pins what a host can see of ClassicProcessor: parameters, names, programs, buses, latency, tail
 * and editor size. The tests are value-parameterised over the editions, and isLive() selects the
 * expectations that differ between them. Tests that need a processor build their own with
 * makeProcessor(), so nothing set in one test reaches another. Parameter values are read through
 * raw() and compared exactly with the plain values in parameterTable.
 */
#include "editions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

namespace
{
// Returns the value in the parameter's own units, not the normalised 0 to 1. The id must exist,
// because JUCE returns a null pointer for an unknown one and it is dereferenced here.
float raw (ClassicProcessor& p, const char* id) { return p.params.getRawParameterValue (id)->load(); }

// Range and default are in plain units. With isInt and isBool both false, the row must be neither
// an AudioParameterInt nor an AudioParameterBool.
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    bool isInt, isBool;
};

// A row's index is the parameter's host index, so order matters as much as content. The controller
// rows reach down to -1, one below the MIDI range 0 to 127, so their default matches no
// controller.
const ParameterRow parameterTable[] = {
    { "a", "Dry", 0.0f, 1.0f, 1.0f, false, false },
    { "cc0", "Dry MIDI CC", -1.0f, 127.0f, -1.0f, true, false },
    { "b", "Sub Octave", 0.0f, 1.0f, 0.35f, false, false },
    { "cc1", "Sub Octave MIDI CC", -1.0f, 127.0f, -1.0f, true, false },
    { "c", "Octave Up", 0.0f, 1.0f, 0.35f, false, false },
    { "cc2", "Octave Up MIDI CC", -1.0f, 127.0f, -1.0f, true, false },
    { "enabled", "Pedal engaged", 0.0f, 1.0f, 1.0f, false, true },
    { "ccBypass", "Bypass MIDI CC", -1.0f, 127.0f, -1.0f, true, false },
};
} // namespace

class ProcessorIdentity : public EditionTest
{
};
TARNWICK_FOR_EACH_EDITION (ProcessorIdentity);

TEST_P (ProcessorIdentity, ParametersStandInHostOrderWithTheirNamesRangesAndDefaults)
{
    auto p = makeProcessor();
    ASSERT_NE (p, nullptr);

    const auto& parameters = p->getParameters();
    // Fatal on purpose: the loop indexes the table by parameter number and would read past its end
    // if the processor had more parameters than rows.
    ASSERT_EQ (parameters.size(), (int) std::size (parameterTable));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getLabel(), "");
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (dynamic_cast<juce::AudioParameterInt*> (ranged) != nullptr, row.isInt);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr, row.isBool);
        EXPECT_EQ (ranged->getNormalisableRange().start, row.minimum);
        EXPECT_EQ (ranged->getNormalisableRange().end, row.maximum);
        // The live value and the declared default are separate facts. For cc0 the normalised
        // default 0 converts back to -1 on the range -1 to 127.
        EXPECT_EQ (raw (*p, row.id), row.defaultValue);
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
    }
}

TEST_P (ProcessorIdentity, KnobsAreContinuousAndLinear)
{
    auto p = makeProcessor();

    for (int k = 0; k < 3; ++k)
    {
        auto* knob = dynamic_cast<juce::AudioParameterFloat*> (p->params.getParameter (ClassicProcessor::knobId (k)));
        ASSERT_NE (knob, nullptr);
        // Interval 0 means no snapping and skew 1 means no curve.
        EXPECT_EQ (knob->range.interval, 0.0f);
        EXPECT_EQ (knob->range.skew, 1.0f);

        // Controller values and program values must survive unrounded.
        for (const auto value : { 100.0f / 127.0f, 0.65f, 1.0f / 127.0f })
        {
            // The comparison is exact: 100/127 is about 0.7874, so a step of 0.01 would turn it
            // into 0.79 and fail.
            p->set (ClassicProcessor::knobId (k), value);
            EXPECT_EQ (raw (*p, ClassicProcessor::knobId (k)), value);
        }
    }
}

TEST_P (ProcessorIdentity, KnobTablesMapIndexToIdAndName)
{
    const char* ids[] = { "a", "b", "c" };
    const char* names[] = { "Dry", "Sub Octave", "Octave Up" };

    for (int k = 0; k < 3; ++k)
    {
        EXPECT_STREQ (ClassicProcessor::knobId (k), ids[k]);
        EXPECT_STREQ (ClassicProcessor::knobName (k), names[k]);
    }
}

TEST_P (ProcessorIdentity, FixedProperties)
{
    auto p = makeProcessor();

    EXPECT_EQ (p->getName(), isLive() ? "Tarnwick Live" : "Tarnwick");
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 0.09);
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getNumPrograms(), 4);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    // This holds only before prepareToPlay, which is where a latency is first reported.
    EXPECT_EQ (p->getLatencySamples(), 0);
    EXPECT_FALSE (p->supportsDoublePrecisionProcessing());
    // With no bypass parameter, JUCE does not offer "enabled" to the host as the plug-in's bypass.
    EXPECT_EQ (p->getBypassParameter(), nullptr);
    EXPECT_EQ (p->learnTarget.load(), -1);
    EXPECT_FALSE (p->resetRequested.load());
}

TEST_P (ProcessorIdentity, ReportsItsEnginesLatencyAndTailForTheRate)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // A fresh processor for each rate keeps one rate's latency from passing as the next one's.
        auto p = makeProcessor();
        p->prepareToPlay (rate, 512);
        const auto latency = p->getLatencySamples();
        const auto reach = p->getReachSamples();

        if (! isLive())
        {
            EXPECT_EQ (latency, 2048);
            EXPECT_EQ (reach, 4095);
        }
        else if (rate <= 48000.0)
        {
            EXPECT_TRUE (latency >= 0 && latency <= 64) << latency;
        }

        // A host that trusts the tail keeps every sample the octaves ring on in.
        EXPECT_GE (reach, latency);
        // Reach is in samples, so its length in seconds falls as the rate rises, with 0.09 as the
        // floor. A reach of 4095 gives about 0.186 s at 22050 Hz, but only 0.043 s at 96000 Hz,
        // where 0.09 is reported.
        EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), std::max (0.09, (double) reach / rate));
    }
}

TEST_P (ProcessorIdentity, BusesAreAStereoInputAndOutput)
{
    auto p = makeProcessor();

    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (p->getBus (false, 0)->isEnabledByDefault());
}

TEST_P (ProcessorIdentity, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    // Matching sides are not enough: disabled, quadraphonic and 5.1 pairs match and are still
    // refused.
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    auto p = makeProcessor();

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    EXPECT_FALSE (p->checkBusesLayoutSupported ({})) << "no buses at all";

    // A refused layout is not applied.
    juce::AudioProcessor::BusesLayout refused;
    refused.inputBuses.add (Set::mono());
    refused.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p->setBusesLayout (refused));
    // The input is the side that can reveal a change, since the refused output is stereo, the same
    // as the default.
    EXPECT_EQ (p->getBus (true, 0)->getCurrentLayout(), Set::stereo());
}

TEST_P (ProcessorIdentity, SetTakesPlainValuesAndIgnoresUnknownIds)
{
    auto p = makeProcessor();

    p->set ("b", 0.5f);
    EXPECT_EQ (raw (*p, "b"), 0.5f);

    // This tells plain from normalised values, which coincide on the 0 to 1 knobs: 64 on the range
    // -1 to 127 is 65/128 when normalised.
    p->set ("cc1", 64.0f);
    EXPECT_EQ (raw (*p, "cc1"), 64.0f);

    p->set ("enabled", 0.0f);
    EXPECT_EQ (raw (*p, "enabled"), 0.0f);

    // Comparing the whole saved state shows that an unknown id neither changes a parameter nor
    // leaves an entry behind.
    juce::MemoryBlock before;
    p->getStateInformation (before);
    p->set ("d", 0.25f);
    p->set ("", 1.0f);
    juce::MemoryBlock after;
    p->getStateInformation (after);
    EXPECT_EQ (before, after);
}

TEST_P (ProcessorIdentity, ProgramNamesAreFixed)
{
    auto p = makeProcessor();

    // Renaming the first and last of the four programs must be accepted without effect.
    p->changeProgramName (0, "Renamed");
    p->changeProgramName (3, "Renamed");
    EXPECT_EQ (p->getProgramName (0), "Tarnwick");
    EXPECT_EQ (p->getProgramName (3), "Eight Arms");
}

TEST_P (ProcessorIdentity, CreatesAnEditorOfTheFaceSize)
{
    auto p = makeProcessor();
    // The caller owns the editor. Declared after p, it is destroyed first, as an editor must not
    // outlive its processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());

    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 640);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_FALSE (editor->isResizable());
}
