#pragma once

// What the host programs share: the built bundles of both editions, JUCE's VST3 and LV2
// formats to load them, and helpers that drive a hosted instance and read what it saved.
#include "Edition.h"
#include "PluginProcessor.h"
#include "message_pump.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace hosts
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// How long a wait for a hosted instance may take: the bundles' own message threads and this
// host's share a loaded machine with everything else.
constexpr int deadlineMs = 60000;

// One edition's bundles, as the build made them.
struct Bundle
{
    const char* caseName;       // in test names: Tarnwick, TarnwickLive
    const char* name;           // as hosts show it
    const char* vst3Binary;
    const char* lv2Bundle;
    const char* lv2Uri;
    const tarnwick::Edition& (*edition)();
};

inline void PrintTo (const Bundle* b, std::ostream* os) { *os << b->caseName; }

const Bundle& classicBundle();
const Bundle& liveBundle();

// One bundle in one format: what a hosted test case runs on.
struct HostCase
{
    const Bundle* bundle;
    const char* format;         // VST3 or LV2

    bool isVst3() const { return juce::String (format) == "VST3"; }
};

inline void PrintTo (const HostCase& c, std::ostream* os) { *os << c.bundle->caseName << "_" << c.format; }

// Every bundle in every format, and the test name of one ("Tarnwick_VST3").
std::vector<HostCase> allCases();
std::vector<HostCase> casesIn (const char* format);
std::string caseName (const ::testing::TestParamInfo<HostCase>& info);

// Creates JUCE's formats for the whole run (hosted modules stay loaded while they do).
void addFormatsEnvironment();

std::unique_ptr<juce::AudioPluginInstance> load (const HostCase&, double rate = sampleRate);

// Delivers what is already waiting on this host's message thread.
void deliverPending();

void processSilence (juce::AudioProcessor&, int blocks = 1);

// Runs a block with the given MIDI and lets the hosted instance report back.
void processWithMidi (juce::AudioProcessor&, const juce::MidiBuffer&);

juce::AudioProcessorParameter* hostedParameter (juce::AudioProcessor&, const juce::String& name);

// Plain value of a hosted parameter that has one of the processor's ranges.
float plain (juce::AudioProcessor&, const juce::String& name, bool isAssignment);

void setHosted (juce::AudioProcessor&, const juce::String& name, float normalised);
inline float assignmentToNormalised (int controller) { return (float) (controller + 1) / 128.0f; }

inline float raw (ClassicProcessor& p, const char* id) { return p.params.getRawParameterValue (id)->load(); }

//==============================================================================
// The processor's own state bytes inside what the host stores: for the VST3, the component
// stream without JUCE's trailer; for the LV2, the decoded state string.
juce::MemoryBlock processorStateFromHostState (const HostCase&, const juce::MemoryBlock& hostState);

// The component stream inside JUCE's VST3 host state, trailer and all, as the bundle wrote it.
juce::MemoryBlock vst3ComponentStream (const juce::MemoryBlock& hostState);

// A VST3 host state that hands the given component stream to the bundle.
juce::MemoryBlock vst3HostStateWithComponentStream (const juce::MemoryBlock& componentStream);

// The LV2 state string (JUCE's MemoryBlock text) inside JUCE's LV2 host state, and a host state
// like savedByHost with another string in its place.
juce::String lv2StateString (const juce::MemoryBlock& hostState);
juce::MemoryBlock lv2HostStateWithString (const juce::MemoryBlock& savedByHost, const juce::String& stateString);

// A host state that carries the given processor bytes, in the form that the host reads back.
juce::MemoryBlock hostStateWithProcessorState (const HostCase&, const juce::MemoryBlock& savedByHost,
                                               const juce::MemoryBlock& processorState);

juce::MemoryBlock savedBy (juce::AudioProcessor&);

//==============================================================================
struct KnobRow { const char* id; const char* name; bool isAssignment; };
extern const KnobRow processorParameters[8];

struct ProgramRow { const char* name; int index; float a, b, c; };
extern const ProgramRow programTable[4];

// The hosted parameters as the host shows them.
void expectSameParameters (ClassicProcessor& reference, juce::AudioProcessor& hosted);

// The same, once the host has had the time to take what the bundle posts after a change
// (JUCE's VST3 host rereads its parameters when the bundle says they changed).
void expectHostComesToShow (ClassicProcessor& reference, juce::AudioProcessor& hosted);

// The bundle's processor as its saved state shows it. JUCE 7's VST3 host passes the changes
// that a plug-in makes while processing on to the plug-in's controller but not to its own
// parameter objects, so what the processor did is read from its state.
std::unique_ptr<ClassicProcessor> asSaved (const HostCase&, juce::AudioProcessor& hosted);

// Whether the edition's engine, in process, adds both octaves to a 440 Hz tone at the default
// knobs (the Live edition's stand-in engine passes the dry signal alone).
bool makesOctaves (const tarnwick::Edition&);

// Goertzel amplitude of one frequency over a Hann-windowed stretch of a signal.
double amplitudeAt (const float* x, int n, double frequency, double rate = sampleRate);

//==============================================================================
// A loaded, prepared instance of the case's bundle.
class HostedBundle : public ::testing::TestWithParam<HostCase>
{
protected:
    void SetUp() override;
    void TearDown() override;

    const HostCase& hostCase() const { return GetParam(); }
    const Bundle& bundle() const { return *GetParam().bundle; }
    bool isVst3() const { return GetParam().isVst3(); }
    int expectedLatency() const;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    bool latencyArrived = false;
};
} // namespace hosts
