#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateCheck.h"
#include "bin_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace
{
namespace controls = tarnwick::controls;

constexpr double rampSeconds = 0.015;
constexpr double shortestTailSeconds = 0.09;

// Sample rates a host could mean; anything else (1e12, infinity, NaN) would overflow the ramp's
// length in samples.
constexpr double lowestRate = 1.0, highestRate = 1.0e6, rateWhenNotANumber = 48000.0;
constexpr int maxStateBytes = 65536;

// By learn target, which is also the smoother index: the controller assignment and the
// parameter that the target drives, as parameter IDs. Made once at load time: building a
// juce::String from a literal allocates, and midi runs on the audio thread.
const std::array<juce::String, controls::numTargets> assignmentIds = [] {
    std::array<juce::String, controls::numTargets> ids;
    for (int t = 0; t < controls::numTargets; ++t)
        ids[(size_t) t] = controls::assignmentIdOf (t);
    return ids;
}();

const std::array<juce::String, controls::numTargets> drivenIds = [] {
    std::array<juce::String, controls::numTargets> ids;
    for (int t = 0; t < controls::numTargets; ++t)
        ids[(size_t) t] = controls::drivenIdOf (t);
    return ids;
}();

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

// The vector loops of this processor, for the crossfade with the dry signal and the limits.
const glimmerdun::bins::Kernels& loops = glimmerdun::bins::kernelsFor (glimmerdun::BinMaths::fast);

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
ClassicProcessor::ClassicProcessor (const tarnwick::Edition& e)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      edition (e),
      params (*this, nullptr, controls::stateType, layout()),
      engine (e.makeEngine()),
      tailSeconds (shortestTailSeconds)
{
    for (int t = 0; t < controls::numTargets; ++t)
    {
        drivenValues[(size_t) t] = params.getRawParameterValue (drivenIds[(size_t) t]);
        assignmentValues[(size_t) t] = params.getRawParameterValue (assignmentIds[(size_t) t]);
    }

    // The tree's own timer copies the parameters into it twice a second, for readers of the
    // tree; its one reader here is copyState(), which copies them itself. Stopped, it no longer
    // wakes an idle app. (The timer is a private base: only a cast of this form reaches it.)
    ((juce::Timer&) params).stopTimer();
}

ClassicProcessor::~ClassicProcessor() = default;

const juce::String ClassicProcessor::getName() const { return edition.name; }

const char* ClassicProcessor::knobId (int knob)     { return controls::knobs[knob].id; }
const char* ClassicProcessor::knobName (int knob)   { return controls::knobs[knob].name; }

juce::AudioProcessorValueTreeState::ParameterLayout ClassicProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    for (const auto& knob : controls::knobs)
    {
        // An explicit range keeps the knobs continuous (the short constructor rounds to 0.01).
        result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { knob.id, 1 },
                                                                 knob.name,
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                 knob.defaultValue));
        result.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { knob.assignmentId, 1 },
                                                               juce::String (knob.name) + " MIDI CC",
                                                               controls::noController, controls::highestController,
                                                               controls::noController));
    }

    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { controls::footswitchId, 1 },
                                                            controls::footswitchName, true));
    result.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { controls::footswitchAssignmentId, 1 },
                                                           controls::footswitchAssignmentName,
                                                           controls::noController, controls::highestController,
                                                           controls::noController));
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
    const auto rate = std::isnan (sampleRate) ? rateWhenNotANumber : juce::jlimit (lowestRate, highestRate, sampleRate);

    engine->prepare (rate);
    latency = juce::jlimit (0, maxLatency, engine->latencySamples());
    tailSeconds.store (std::max (shortestTailSeconds, (double) engine->reachSamples() / rate));

    for (auto& ring : bypassDelay)
        ring.fill (0.0f);
    bypassIndex = 0;

    bypassBlock.setSize (2, std::max (1, maximumBlockSize), false, false, true);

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
    announceRestore();
    render (buffer, midiMessages, false);
}

void ClassicProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    announceRestore();
    render (buffer, midiMessages, true);
}

void ClassicProcessor::render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    midi (midiMessages);

    if (resetRequested.exchange (false, std::memory_order_acq_rel))
    {
        engine->reset();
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
    // up to the ring's end. An engine without latency has its dry signal undelayed.
    if (latency == 0)
        for (int c = 0; c < numChannels; ++c)
            bypassBlock.copyFrom (c, 0, buffer, c, 0, numSamples);

    for (int done = 0; latency > 0 && done < numSamples;)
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
        const auto target = (int) i == controls::footswitchTarget && bypassed ? 0.0f : drivenValues[i]->load();
        if (! approximatelyEqual (target, smoothers[i].getTargetValue()))
            smoothers[i].setTargetValue (target);
    }

    // In runs of up to gainRun samples: each smoother's value for every sample (a smoother at
    // rest gives its target), the engine on them, then the crossfade with the delayed dry signal,
    // with anything not finite made 0 and the output limited to -1..1.
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (numChannels - 1) };
    const float* dry[2] = { bypassBlock.getReadPointer (0), bypassBlock.getReadPointer (numChannels - 1) };

    for (int start = 0; start < numSamples; start += gainRun)
    {
        const auto n = std::min (gainRun, numSamples - start);

        for (size_t i = 0; i < smoothers.size(); ++i)
        {
            auto* values = gains[i].data();
            if (smoothers[i].isSmoothing())
                for (int j = 0; j < n; ++j)
                    values[j] = smoothers[i].getNextValue();
            else
                std::fill (values, values + n, smoothers[i].getTargetValue());
        }

        float* run[2] = { channels[0] + start, channels[1] + start };
        engine->process (run, numChannels, n, gains[0].data(), gains[1].data(), gains[2].data());

        for (int c = 0; c < numChannels; ++c)
            loops.crossfadeAndLimit (run[c], dry[c] + start, gains[(size_t) controls::footswitchTarget].data(), n);
    }
}

//==============================================================================
void ClassicProcessor::midi (juce::MidiBuffer& midiMessages)
{
    const auto assignment = [this] (int target)
    {
        return (int) assignmentValues[(size_t) target]->load();
    };

    const auto control = [&] (const juce::uint8* data, int numBytes)
    {
        // Only a whole control change: a broken one (a data byte of 0x80 or more, or bytes
        // missing) must neither take an armed learn nor move anything.
        if (numBytes != 3 || (data[0] & 0xf0) != 0xb0 || ! tarnwick::isWholeShortMessage (data, 3))
            return;

        const int number = data[1];
        const int value = data[2];

        const auto target = learnTarget.exchange (controls::noTarget);
        if (target >= 0 && target < controls::numTargets)
        {
            auto taken = false;
            for (int other = 0; other < controls::numTargets; ++other)
                taken = taken || (other != target && assignment (other) == number);

            if (taken)
            {
                learnTarget.store (target);
                return;
            }

            set (assignmentIds[(size_t) target], (float) number);
        }

        for (int k = 0; k < controls::numKnobs; ++k)
            if (assignment (k) == number)
                set (drivenIds[(size_t) k], (float) value / 127.0f);

        if (assignment (controls::footswitchTarget) == number)
            set (drivenIds[(size_t) controls::footswitchTarget], value > 63 ? 1.0f : 0.0f);
    };

    if (wrapperType == wrapperType_Standalone)
        standaloneMidi.popAll ([&] (const tarnwick::ShortMidiQueue::Message& m) { control (m.bytes, m.size); });

    for (const auto metadata : midiMessages)
        control (metadata.data, metadata.numBytes);

    midiMessages.clear();
}

//==============================================================================
// The octaves of the last input sample ring on until the engine's reach (at least 0.09 s).
double ClassicProcessor::getTailLengthSeconds() const { return tailSeconds.load(); }
bool ClassicProcessor::acceptsMidi() const { return true; }
bool ClassicProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* ClassicProcessor::createEditor() { return new ClassicEditor (*this); }
bool ClassicProcessor::hasEditor() const { return true; }

//==============================================================================
namespace
{
constexpr int numPrograms = controls::numPrograms;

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

    for (int k = 0; k < controls::numKnobs; ++k)
        set (knobId (k), controls::programs[program].knobValues[k]);
}

const juce::String ClassicProcessor::getProgramName (int index)
{
    return controls::programs[clampProgram (index)].name;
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
    if (! tree.hasType (controls::stateType) || tree.getNumChildren() != (int) getParameters().size())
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
    learnTarget.store (controls::noTarget);
    resetRequested.store (true, std::memory_order_release);
    restoreToAnnounce.store (wrapperType == wrapperType_VST3, std::memory_order_release);
}

// On the audio thread: JUCE's VST3 wrapper takes what its listeners hear there into the values
// it reports at the end of the block, as it does for the host's own parameter changes.
void ClassicProcessor::announceRestore()
{
    if (! restoreToAnnounce.exchange (false, std::memory_order_acq_rel))
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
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
