#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace
{
constexpr double rampSeconds = 0.015;

// Sample rates a host could mean; anything else (1e12, infinity, NaN) would overflow the ramp's
// length in samples.
constexpr double lowestRate = 1.0, highestRate = 1.0e6, rateWhenNotANumber = 48000.0;
constexpr int maxStateBytes = 65536;
constexpr int numTargets = 4;                 // three knobs and the footswitch
constexpr int footswitchTarget = 3;

// By learn target, which is also the smoother index: the controller assignment and the
// parameter that the target drives. Made once at load time: building a juce::String from a
// literal allocates, and midi and render run on the audio thread.
const juce::String assignmentIds[numTargets] = { "cc0", "cc1", "cc2", "ccBypass" };
const juce::String drivenIds[numTargets] = { "a", "b", "c", "enabled" };

// SmoothedValue restarts its ramp for any target that is not exactly equal;
// a target within float rounding of the present one is kept instead.
bool approximatelyEqual (float a, float b)
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

void sanitise (juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
    }
}
} // namespace

//==============================================================================
ClassicProcessor::ClassicProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      params (*this, nullptr, "TARNWICK", layout())
{
    for (size_t i = 0; i < drivenValues.size(); ++i)
        drivenValues[i] = params.getRawParameterValue (drivenIds[i]);
}

ClassicProcessor::~ClassicProcessor() = default;

const juce::String ClassicProcessor::getName() const { return "Tarnwick"; }

const char* ClassicProcessor::knobId (int knob)
{
    static const char* const ids[] = { "a", "b", "c" };
    return ids[knob];
}

const char* ClassicProcessor::knobName (int knob)
{
    static const char* const oct[] = { "Dry", "Sub Octave", "Octave Up" };
    return oct[knob];
}

juce::AudioProcessorValueTreeState::ParameterLayout ClassicProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    for (int k = 0; k < 3; ++k)
    {
        // An explicit range keeps the knobs continuous (the short constructor rounds to 0.01).
        result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { knobId (k), 1 },
                                                                 knobName (k),
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                 k == 0 ? 1.0f : 0.35f));
        result.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "cc" + juce::String (k), 1 },
                                                               juce::String (knobName (k)) + " MIDI CC",
                                                               -1, 127, -1));
    }

    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "enabled", 1 }, "Pedal engaged", true));
    result.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "ccBypass", 1 }, "Bypass MIDI CC", -1, 127, -1));
    return result;
}

void ClassicProcessor::set (const juce::String& id, float value)
{
    if (auto* parameter = params.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

//==============================================================================
void ClassicProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    latency = latencySamples;
    dsp.reset();

    for (auto& ring : bypassDelay)
        ring.fill (0.0f);
    bypassIndex = 0;

    bypassBlock.setSize (2, std::max (1, maximumBlockSize), false, false, true);

    const auto rate = std::isnan (sampleRate) ? rateWhenNotANumber : juce::jlimit (lowestRate, highestRate, sampleRate);
    const auto steps = (int) std::floor (rate * rampSeconds);

    for (size_t i = 0; i < smoothers.size(); ++i)
    {
        smoothers[i].reset (steps);
        smoothers[i].setCurrentAndTargetValue (drivenValues[i]->load());
    }

    setLatencySamples (latency);
}

void ClassicProcessor::releaseResources() {}

void ClassicProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    render (buffer, midiMessages, false);
}

void ClassicProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    render (buffer, midiMessages, true);
}

void ClassicProcessor::render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    midi (midiMessages);

    if (resetRequested.exchange (false, std::memory_order_acq_rel))
    {
        dsp.reset();
        for (auto& ring : bypassDelay)
            ring.fill (0.0f);
        bypassIndex = 0;
    }

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    // Before the first prepareToPlay there is no dry block to read, not even for no samples.
    if (numSamples > bypassBlock.getNumSamples() || bypassBlock.getNumChannels() == 0)
    {
        buffer.clear();
        return;
    }

    if (numChannels != 1 && numChannels != 2)
        return;

    sanitise (buffer);

    // The bypass line: the block goes into the ring and what was there comes out, in runs
    // up to the ring's end.
    for (int done = 0; done < numSamples;)
    {
        const auto index = bypassIndex;
        const auto run = std::min (numSamples - done, latency - index);

        for (int c = 0; c < numChannels; ++c)
        {
            auto* ring = bypassDelay[(size_t) c].data() + index;
            std::copy (ring, ring + run, bypassBlock.getWritePointer (c, done));
            std::copy (buffer.getReadPointer (c, done), buffer.getReadPointer (c, done) + run, ring);
        }

        done += run;
        bypassIndex = (index + run) % latency;
    }

    for (size_t i = 0; i < smoothers.size(); ++i)
    {
        const auto target = (int) i == footswitchTarget && bypassed ? 0.0f : drivenValues[i]->load();
        if (! approximatelyEqual (target, smoothers[i].getTargetValue()))
            smoothers[i].setTargetValue (target);
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (numChannels - 1);
    const auto* dryLeft = bypassBlock.getReadPointer (0);
    const auto* dryRight = bypassBlock.getReadPointer (numChannels - 1);

    const auto mix = [&] (int j, float gd, float gs, float gu, float e)
    {
        const auto [y0, y1] = dsp.tick (left[j], right[j], gd, gs, gu);

        left[j] = std::fma (y0 - dryLeft[j], e, dryLeft[j]);
        if (numChannels == 2)
            right[j] = std::fma (y1 - dryRight[j], e, dryRight[j]);
    };

    // A smoother at rest gives its target on every sample.
    const auto ramping = std::any_of (smoothers.begin(), smoothers.end(), [] (const auto& s) { return s.isSmoothing(); });

    if (ramping)
    {
        for (int j = 0; j < numSamples; ++j)
        {
            const auto gd = smoothers[0].getNextValue();
            const auto gs = smoothers[1].getNextValue();
            const auto gu = smoothers[2].getNextValue();
            const auto e = smoothers[3].getNextValue();
            mix (j, gd, gs, gu, e);
        }
    }
    else
    {
        const auto gd = smoothers[0].getTargetValue(), gs = smoothers[1].getTargetValue();
        const auto gu = smoothers[2].getTargetValue(), e = smoothers[3].getTargetValue();

        for (int j = 0; j < numSamples; ++j)
            mix (j, gd, gs, gu, e);
    }

    sanitise (buffer);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::clip (buffer.getWritePointer (c), buffer.getReadPointer (c), -1.0f, 1.0f, numSamples);
}

//==============================================================================
void ClassicProcessor::midi (juce::MidiBuffer& midiMessages)
{
    const auto assignment = [this] (int target)
    {
        return (int) params.getRawParameterValue (assignmentIds[target])->load();
    };

    const auto control = [&] (const juce::uint8* data, int numBytes)
    {
        // Only a whole control change: a broken one (a data byte of 0x80 or more, or bytes
        // missing) must neither take an armed learn nor move anything.
        if (numBytes != 3 || (data[0] & 0xf0) != 0xb0 || ! tarnwick::isWholeShortMessage (data, 3))
            return;

        const int number = data[1];
        const int value = data[2];

        const auto target = learnTarget.exchange (-1);
        if (target >= 0 && target < numTargets)
        {
            auto taken = false;
            for (int other = 0; other < numTargets; ++other)
                taken = taken || (other != target && assignment (other) == number);

            if (taken)
            {
                learnTarget.store (target);
                return;
            }

            set (assignmentIds[target], (float) number);
        }

        for (int k = 0; k < footswitchTarget; ++k)
            if (assignment (k) == number)
                set (drivenIds[k], (float) value / 127.0f);

        if (assignment (footswitchTarget) == number)
            set (drivenIds[footswitchTarget], value > 63 ? 1.0f : 0.0f);
    };

    if (wrapperType == wrapperType_Standalone)
        standaloneMidi.popAll ([&] (const tarnwick::ShortMidiQueue::Message& m) { control (m.bytes, m.size); });

    for (const auto metadata : midiMessages)
        control (metadata.data, metadata.numBytes);

    midiMessages.clear();
}

//==============================================================================
double ClassicProcessor::getTailLengthSeconds() const { return 0.09; }
bool ClassicProcessor::acceptsMidi() const { return true; }
bool ClassicProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* ClassicProcessor::createEditor() { return new ClassicEditor (*this); }
bool ClassicProcessor::hasEditor() const { return true; }

//==============================================================================
namespace
{
constexpr int numPrograms = 4;

const float programValues[numPrograms][3] = {
    { 1.0f, 0.35f, 0.35f },
    { 0.65f, 0.8f, 0.0f },
    { 0.8f, 0.0f, 0.6f },
    { 0.65f, 0.65f, 0.65f },
};

int clampProgram (int index) { return juce::jlimit (0, numPrograms - 1, index); }

// A saved "program" as a program index. Anything but an int is clamped as a double before it
// becomes an int: a 64-bit int would wrap, and converting a double out of int's range is undefined.
int programFrom (const juce::var& program)
{
    if (program.isInt() || program.isVoid())
        return clampProgram ((int) program);

    const auto value = (double) program;
    return std::isfinite (value) ? (int) juce::jlimit (0.0, (double) (numPrograms - 1), value) : 0;
}
} // namespace

int ClassicProcessor::getNumPrograms() { return numPrograms; }
int ClassicProcessor::getCurrentProgram() { return currentProgram.load(); }

void ClassicProcessor::setCurrentProgram (int index)
{
    const auto program = clampProgram (index);
    currentProgram.store (program);

    for (int k = 0; k < 3; ++k)
        set (knobId (k), programValues[program][k]);
}

const juce::String ClassicProcessor::getProgramName (int index)
{
    static const char* const names[numPrograms] = { "Tarnwick", "Deep Tentacle", "Upper Current", "Eight Arms" };
    return names[clampProgram (index)];
}

void ClassicProcessor::changeProgramName (int, const juce::String&) {}

void ClassicProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = params.copyState();
    state.setProperty ("program", currentProgram.load(), nullptr);

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void ClassicProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxStateBytes)
        return;

    if (! isWholeValueTree (data, (size_t) sizeInBytes))
        return;

    const auto tree = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    if (! tree.hasType ("TARNWICK") || tree.getNumChildren() != (int) getParameters().size())
        return;

    std::set<juce::String> seen;
    for (const auto& child : tree)
    {
        const auto& idProperty = child.getProperty ("id");
        if (! idProperty.isString())
            return;

        const auto id = idProperty.toString();
        auto* parameter = params.getParameter (id);
        if (parameter == nullptr || ! seen.insert (id).second)
            return;

        const auto value = (double) child.getProperty ("value", 0.0);
        const auto& range = parameter->getNormalisableRange();
        if (! std::isfinite (value) || value < range.start || value > range.end)
            return;
    }

    params.replaceState (tree);
    currentProgram.store (programFrom (tree.getProperty ("program", 0)));
    learnTarget.store (-1);
    resetRequested.store (true, std::memory_order_release);
}

//==============================================================================
bool ClassicProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return layouts.getMainInputChannelSet() == out
        && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ClassicProcessor();
}
