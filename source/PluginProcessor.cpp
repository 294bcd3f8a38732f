/*
 * Runs the effect: audio blocks go through render(), which applies MIDI, delays a dry copy by the
 * reported latency and crossfades between that copy and what dsp puts out. The parameters in
 * params are the shared state: MIDI, programs and saved states write them, and each block reads
 * the driven ones through drivenValues into the smoothers. prepareToPlay() has to run before audio
 * does, as it sizes the dry block and sets the ramps. A saved state is scanned, parsed and checked
 * in full before it replaces anything; resetRequested then tells the audio thread to clear its
 * delays.
 */
#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "PluginDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace
{
constexpr double rampSeconds = 0.015;
constexpr int maxStateBytes = 65536;
constexpr int numTargets = 4;                 // three knobs and the footswitch
constexpr int footswitchTarget = 3;

// By learn target, which is also the smoother index: the controller assignment and the
// parameter that the target drives. Made once at load time: building a juce::String from a
// literal allocates, and midi and render run on the audio thread.
const juce::String assignmentIds[numTargets] = { "cc0", "cc1", "cc2", "ccBypass" };
// The first three must stay in knobId()'s order, and each id must exist in layout(): for an
// unknown one the constructor would store a null pointer, which prepareToPlay() dereferences.
const juce::String drivenIds[numTargets] = { "a", "b", "c", "enabled" };

// SmoothedValue restarts its ramp for any target that is not exactly equal;
// a target within float rounding of the present one is kept instead.
bool approximatelyEqual (float a, float b)
{
    // The difference of two equal infinities is NaN, so non-finite values are compared exactly;
    // NaN then equals nothing.
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    // The relative tolerance is about 0.00000012 at 1.0 and shrinks with the values; the first
    // test covers values around zero, where it would vanish.
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// Walks JUCE's binary value-tree format without building anything. ValueTree::readFromData
// trusts the counts in the data: a few bytes can ask it for billions of properties or array
// elements, or gigabytes of storage, and a truncated tree is silently padded with zeros.
// Its strings must be valid UTF-8 too: JUCE steps over a broken sequence without looking,
// past the terminator, and writes such a name (or an overlong one) back without one.
// Data that this walk refuses is never handed to it.
class StateScanner
{
public:
    // Borrows the data, which must outlive the scanner, and moves through it once: a second scan
    // needs a new scanner.
    StateScanner (const void* data, size_t size)
        : bytes (static_cast<const juce::uint8*> (data)), remaining (size) {}

    // Follows the order of the format: type name, property count, name and value pairs, child
    // count, then each child in the same form. Bytes left over after the root tree are not looked
    // at.
    bool tree (int depth = 0)
    {
        if (depth > maxDepth || ! nonEmptyString())
            return false;

        int numProperties = 0;
        if (! count (numProperties))
            return false;

        for (int i = 0; i < numProperties; ++i)
            if (! nonEmptyString() || ! value (depth))
                return false;

        int numChildren = 0;
        if (! count (numChildren))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

private:
    // Deep enough for any tree this processor writes, shallow enough for any thread's stack.
    static constexpr int maxDepth = 32;

    // The values are the type bytes of the format, so the order is fixed.
    enum Marker { intMarker = 1, trueMarker, falseMarker, doubleMarker, stringMarker,
                  int64Marker, arrayMarker, binaryMarker };

    // The only way forward through the data: bytes and remaining change together, and a step past
    // the end changes neither.
    bool skip (size_t n)
    {
        if (n > remaining)
            return false;
        bytes += n;
        remaining -= n;
        return true;
    }

    // The first byte holds the number of bytes that follow in its low seven bits and the sign in
    // its top bit; the magnitude follows, lowest byte first. So 02 2c 01 is 0x2c + (0x01 << 8) =
    // 300, and 82 2c 01 is -300.
    bool compressedInt (int& result)
    {
        if (remaining < 1)
            return false;

        const auto sizeByte = *bytes;
        skip (1);
        const auto numBytes = (size_t) (sizeByte & 0x7f);
        if (numBytes > 4 || numBytes > remaining)
            return false;

        juce::uint32 n = 0;
        for (size_t i = 0; i < numBytes; ++i)
            n |= (juce::uint32) bytes[i] << (8 * i);
        skip (numBytes);

        // Four bytes reach 4294967295, more than an int holds, so the sign is applied in 64 bits
        // and the result is held to int's range.
        const auto magnitude = (juce::int64) n;
        result = (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                     (juce::int64) std::numeric_limits<int>::max(),
                                     (sizeByte & 0x80) != 0 ? -magnitude : magnitude);
        return true;
    }

    // Every counted item takes at least one byte, so a count beyond the bytes left is a lie.
    bool count (int& result)
    {
        return compressedInt (result) && result >= 0 && (size_t) result <= remaining;
    }

    // Strict UTF-8: JUCE counts a string's bytes by re-encoding its characters, so an overlong
    // form is as bad as a broken one.
    static bool validUtf8 (const juce::uint8* text, size_t length)
    {
        for (size_t i = 0; i < length;)
        {
            const auto lead = text[i];
            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            size_t extra = 0;
            juce::uint32 c = 0, smallest = 0;
            // smallest is the first code point that needs this many bytes. The pair c0 af decodes
            // to 0x2f, below 0x80, and is refused below as overlong.
            if ((lead & 0xe0) == 0xc0)      { extra = 1; c = lead & 0x1fu; smallest = 0x80; }
            else if ((lead & 0xf0) == 0xe0) { extra = 2; c = lead & 0x0fu; smallest = 0x800; }
            else if ((lead & 0xf8) == 0xf0) { extra = 3; c = lead & 0x07u; smallest = 0x10000; }
            else                            return false;

            // length - i counts the lead byte too: with two bytes left, a lead that wants two more
            // is cut short.
            if (extra >= length - i)
                return false;
            for (size_t k = 1; k <= extra; ++k)
            {
                if ((text[i + k] & 0xc0) != 0x80)
                    return false;
                c = (c << 6) | (text[i + k] & 0x3fu);
            }
            // Surrogates and anything above 0x10ffff are not characters, even when their bytes are
            // well formed.
            if (c < smallest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
                return false;
            i += extra + 1;
        }
        return true;
    }

    bool nonEmptyString()
    {
        // The terminator has to lie within the bytes left, or a reader would run past the data;
        // the skip below steps over it as well.
        const auto* end = static_cast<const juce::uint8*> (std::memchr (bytes, 0, remaining));
        if (end == nullptr || end == bytes || ! validUtf8 (bytes, (size_t) (end - bytes)))
            return false;
        return skip ((size_t) (end - bytes) + 1);
    }

    // A value is its size, a type byte and the payload, and the size counts the type byte: a
    // string of five bytes has size 6. Size 0 is an empty value with no type byte. Numbers are
    // skipped by their type's fixed width, not by the stated size.
    bool value (int depth)
    {
        int numBytes = 0;
        if (! compressedInt (numBytes) || numBytes < 0)
            return false;
        if (numBytes == 0)
            return true;

        if (remaining < 1)
            return false;
        const auto marker = *bytes;
        skip (1);

        switch (marker)
        {
            case intMarker:     return skip (4);
            case int64Marker:
            case doubleMarker:  return skip (8);
            case trueMarker:
            case falseMarker:   return true;
            case arrayMarker:
            {
                int numElements = 0;
                // Arrays share the depth count with child trees, so one limit bounds the recursion
                // however the two are nested.
                if (depth >= maxDepth || ! count (numElements))
                    return false;
                for (int i = 0; i < numElements; ++i)
                    if (! value (depth + 1))
                        return false;
                return true;
            }
            // numBytes is at least 1 here, so taking off the type byte cannot wrap around.
            case stringMarker:  return (size_t) numBytes - 1 <= remaining
                                        && validUtf8 (bytes, (size_t) numBytes - 1)
                                        && skip ((size_t) numBytes - 1);
            case binaryMarker:
            default:            return skip ((size_t) numBytes - 1);
        }
    }

    const juce::uint8* bytes;
    size_t remaining;
};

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
    // Looked up once, so that the audio thread loads the values without a search by name. The
    // pointers belong to params and live as long as it does.
    for (size_t i = 0; i < drivenValues.size(); ++i)
        drivenValues[i] = params.getRawParameterValue (drivenIds[i]);
}

ClassicProcessor::~ClassicProcessor() = default;

const juce::String ClassicProcessor::getName() const { return "Tarnwick"; }

// knob must be 0 to 2; it is not checked. The same holds for knobName().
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
        // -1 means no controller: MIDI numbers run from 0 to 127, so it matches no message in
        // midi().
        result.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "cc" + juce::String (k), 1 },
                                                               juce::String (knobName (k)) + " MIDI CC",
                                                               -1, 127, -1));
    }

    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "enabled", 1 }, "Pedal engaged", true));
    result.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "ccBypass", 1 }, "Bypass MIDI CC", -1, 127, -1));
    return result;
}

// Takes the value in the parameter's own units and normalises it for the host: 63 for a controller
// number in -1 to 127 becomes 64 / 128 = 0.5. An unknown id is ignored.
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

    // Allocated here because render() must not allocate; its length is the longest block that
    // render() will process.
    bypassBlock.setSize (2, std::max (1, maximumBlockSize), false, false, true);

    // Rounded down to whole samples: 44100 Hz gives 661.5, so 661 steps.
    const auto steps = (int) std::floor (sampleRate * rampSeconds);

    for (size_t i = 0; i < smoothers.size(); ++i)
    {
        smoothers[i].reset (steps);
        // Starts at the present settings, so that playback does not begin with a ramp from old
        // ones.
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

// Shared by both callbacks. Host bypass only moves the crossfade's target to the dry side; dsp
// keeps running, so its state is current when the effect comes back.
void ClassicProcessor::render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    // Before the targets are read below, so that a controller takes effect in the block it arrives
    // in, for the whole block and not from its own sample on.
    midi (midiMessages);

    // The exchange takes each request once and pairs with the release store in
    // setStateInformation(). The smoothers are left alone, so restored settings are ramped to.
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
    {
        dsp.reset();
        for (auto& ring : bypassDelay)
            ring.fill (0.0f);
        bypassIndex = 0;
    }

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    // A block longer than prepared for does not fit bypassBlock, and growing that would allocate;
    // silence goes out instead.
    if (numSamples > bypassBlock.getNumSamples())
    {
        buffer.clear();
        return;
    }

    if (numChannels != 1 && numChannels != 2)
        return;

    // Before the ring and dsp see the block, since both keep samples for later blocks.
    sanitise (buffer);

    // The bypass line: the block goes into the ring and what was there comes out, in runs
    // up to the ring's end.
    for (int done = 0; done < numSamples;)
    {
        const auto index = bypassIndex;
        // With a latency of 100, an index of 80 and a block of 50, the runs are 20 and 30 samples
        // and the index ends at 30. latency must be at least 1, or the run would be empty and the
        // modulo below would divide by zero.
        const auto run = std::min (numSamples - done, latency - index);

        for (int c = 0; c < numChannels; ++c)
        {
            auto* ring = bypassDelay[(size_t) c].data() + index;
            // Out before in: the second copy overwrites the samples that the first one takes.
            std::copy (ring, ring + run, bypassBlock.getWritePointer (c, done));
            std::copy (buffer.getReadPointer (c, done), buffer.getReadPointer (c, done) + run, ring);
        }

        done += run;
        bypassIndex = (index + run) % latency;
    }

    for (size_t i = 0; i < smoothers.size(); ++i)
    {
        // Footswitch and host bypass share this smoother, so either one fades to dry over the same
        // ramp.
        const auto target = (int) i == footswitchTarget && bypassed ? 0.0f : drivenValues[i]->load();
        if (! approximatelyEqual (target, smoothers[i].getTargetValue()))
            smoothers[i].setTargetValue (target);
    }

    auto* left = buffer.getWritePointer (0);
    // For mono this is the left channel again, so dsp gets the same sample twice and y1 is
    // dropped.
    auto* right = buffer.getWritePointer (numChannels - 1);
    const auto* dryLeft = bypassBlock.getReadPointer (0);
    const auto* dryRight = bypassBlock.getReadPointer (numChannels - 1);

    const auto mix = [&] (int j, float gd, float gs, float gu, float e)
    {
        const auto [y0, y1] = dsp.tick (left[j], right[j], gd, gs, gu);

        // dry + e * (wet - dry): with wet 0.5, dry 0.1 and e 0.25 it gives 0.2. At e = 0 a finite
        // wet sample leaves exactly the dry one.
        left[j] = std::fma (y0 - dryLeft[j], e, dryLeft[j]);
        if (numChannels == 2)
            right[j] = std::fma (y1 - dryRight[j], e, dryRight[j]);
    };

    // A smoother at rest gives its target on every sample.
    const auto ramping = std::any_of (smoothers.begin(), smoothers.end(), [] (const auto& s) { return s.isSmoothing(); });

    // One moving smoother is enough for the per-sample path, where all four advance together; a
    // ramp that ends within the block holds its target from there on.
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

    // Before the clip, so that an infinite sample becomes silence and not full scale. The clip
    // applies to the dry signal too, also while bypassed.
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

    for (const auto metadata : midiMessages)
    {
        // Look at the status byte first: a MidiMessage made from a long SysEx allocates.
        if (metadata.numBytes < 3 || (metadata.data[0] & 0xf0) != 0xb0)
            continue;

        const auto message = metadata.getMessage();

        const auto number = message.getControllerNumber();
        const auto value = message.getControllerValue();

        // Taking the target out as it is read lets one message only answer a learn request.
        const auto target = learnTarget.exchange (-1);
        if (target >= 0)
        {
            auto taken = false;
            for (int other = 0; other < numTargets; ++other)
                taken = taken || (other != target && assignment (other) == number);

            // A controller that already drives another target is not given a second one: learning
            // stays armed for the next message, and this one moves nothing.
            if (taken)
            {
                learnTarget.store (target);
                continue;
            }

            // No continue here: the message that teaches the assignment goes on to move its target
            // as well.
            set (assignmentIds[target], (float) number);
        }

        // No break at a match: knobs given the same number by other means than learning all follow
        // it.
        for (int k = 0; k < footswitchTarget; ++k)
            if (assignment (k) == number)
                set (drivenIds[k], (float) value / 127.0f);

        // The switch turns at the middle of the range: 63 is off, 64 is on.
        if (assignment (footswitchTarget) == number)
            set (drivenIds[footswitchTarget], value > 63 ? 1.0f : 0.0f);
    }

    // Consumed here, as producesMidi() promises the host no MIDI output.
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

// One row per program, in knobId()'s order. Row 0 repeats the defaults in layout(), so a new
// instance and program 0 agree as long as both are changed together.
const float programValues[numPrograms][3] = {
    { 1.0f, 0.35f, 0.35f },
    { 0.65f, 0.8f, 0.0f },
    { 0.8f, 0.0f, 0.6f },
    { 0.65f, 0.65f, 0.65f },
};

int clampProgram (int index) { return juce::jlimit (0, numPrograms - 1, index); }

// A saved "program" as a program index. A double is clamped before it becomes an int:
// converting one out of int's range is undefined.
int programFrom (const juce::var& program)
{
    if (! program.isDouble())
        return clampProgram ((int) program);

    const auto value = (double) program;
    // The fraction is cut off: 2.7 gives 2, 7.9 is held to 3, and NaN or an infinity gives 0.
    return std::isfinite (value) ? (int) juce::jlimit (0.0, (double) (numPrograms - 1), value) : 0;
}
} // namespace

int ClassicProcessor::getNumPrograms() { return numPrograms; }
int ClassicProcessor::getCurrentProgram() { return currentProgram.load(); }

// An index out of range selects the nearest program, so 9 becomes 3. Only the knobs change; the
// footswitch and the controller assignments stay.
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
    // Set on the copy, over any "program" that an earlier restored tree brought along, so that the
    // saved index is the present one.
    state.setProperty ("program", currentProgram.load(), nullptr);

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

// All checks come before the first change, so a refused state leaves the processor as it was.
// Refusal is silent; the renderer recognises it by resetRequested staying false.
void ClassicProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxStateBytes)
        return;

    if (! StateScanner (data, (size_t) sizeInBytes).tree())
        return;

    const auto tree = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    // With this count, and the loop below refusing unknown and repeated ids, each parameter is
    // present exactly once.
    if (! tree.hasType ("TARNWICK") || tree.getNumChildren() != (int) getParameters().size())
        return;

    std::set<juce::String> seen;
    for (const auto& child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        auto* parameter = params.getParameter (id);
        if (parameter == nullptr || ! seen.insert (id).second)
            return;

        // A missing value counts as 0.0 in this check, which lies within each range in layout().
        const auto value = (double) child.getProperty ("value", 0.0);
        const auto& range = parameter->getNormalisableRange();
        if (! std::isfinite (value) || value < range.start || value > range.end)
            return;
    }

    params.replaceState (tree);
    currentProgram.store (programFrom (tree.getProperty ("program", 0)));
    // A learn request from before the restore must not overwrite a restored assignment.
    learnTarget.store (-1);
    // Last, so that the audio thread sees the writes above once it sees the flag.
    resetRequested.store (true, std::memory_order_release);
}

//==============================================================================
bool ClassicProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Input and output must match because render() works in place, and it processes one or two
    // channels only.
    const auto out = layouts.getMainOutputChannelSet();
    return layouts.getMainInputChannelSet() == out
        && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new ClassicProcessor();

    // Only these wrappers need the display released; code that constructs ClassicProcessor
    // directly, as the renderer does, does not pass through here. The caller owns the returned
    // processor.
    if (processor->wrapperType == juce::AudioProcessor::wrapperType_VST3
        || processor->wrapperType == juce::AudioProcessor::wrapperType_LV2)
        plugin_display::releaseIfHeadless();

    return processor;
}
