#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Controls.h"
#include "Edition.h"
#include "ShortMidiQueue.h"

#include <array>
#include <atomic>
#include <memory>

class ClassicProcessor : public juce::AudioProcessor
{
public:
    //==============================================================================
    // The processor of an edition; by default the one this binary was built as.
    explicit ClassicProcessor (const tarnwick::Edition& = tarnwick::builtEdition());
    ~ClassicProcessor() override;

    const juce::String getName() const override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    //==============================================================================
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static const char* knobId (int knob);
    static const char* knobName (int knob);
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    // Sets a parameter from a value in its own units, as a host change would.
    void set (const juce::String& id, float value);

    // Acts on a block's control changes (learning and control), then empties the buffer. In the
    // standalone app the messages of standaloneMidi come first.
    void midi (juce::MidiBuffer& midiMessages);

    // Short messages from the standalone app's own MIDI input (JACK's), which reach the processor
    // outside the host's buffer. One for the process: the app may make a new processor while the
    // input runs. Filled on the input's thread, emptied by midi on the audio thread.
    static inline tarnwick::ShortMidiQueue standaloneMidi;

    // The body of processBlock and processBlockBypassed.
    void render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed);

    // Samples from an input sample to the last output sample it is heard in; valid once prepared.
    juce::int64 getReachSamples() const noexcept           { return engine->reachSamples(); }

    // What the face shows: the controller learned for a target (-1 none), and the footswitch.
    int assignedController (int target) const noexcept  { return (int) assignmentValues[(size_t) target]->load(); }
    bool footswitchEngaged() const noexcept
    {
        return drivenValues[(size_t) tarnwick::controls::footswitchTarget]->load() > 0.5f;
    }

    //==============================================================================
    const tarnwick::Edition& edition;       // Tarnwick or Tarnwick Live
    juce::AudioProcessorValueTreeState params;
    std::atomic<int> learnTarget { tarnwick::controls::noTarget };   // -1 none, 0..2 a knob, 3 the footswitch
    std::atomic<int> currentProgram { 0 };

private:
    // The longest dry delay of any engine: the bypass line's length.
    static constexpr int maxLatency = 2048;
    // The gains are worked out for this many samples at a time, then the engine runs on them.
    static constexpr int gainRun = 256;

    std::unique_ptr<glimmerdun::Engine> engine;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, tarnwick::controls::numTargets> smoothers;
    std::array<std::atomic<float>*, tarnwick::controls::numTargets> drivenValues {};      // by smoother: the parameter it follows
    std::array<std::atomic<float>*, tarnwick::controls::numTargets> assignmentValues {};  // by learn target
    std::array<std::array<float, gainRun>, tarnwick::controls::numTargets> gains {};      // by smoother
    juce::AudioBuffer<float> bypassBlock;
    std::array<std::array<float, maxLatency>, 2> bypassDelay {};
    int bypassIndex = 0;
    int latency = 0;
    std::atomic<double> tailSeconds;

public:
    std::atomic<bool> resetRequested { false };

private:
    // A VST3 host keeps the parameter changes that the bundle reported before a restore (a
    // program chosen just before, as a host reopening a session does) and plays them back
    // after it; JUCE's wrapper reports none during the restore itself. So the first block after
    // a restore reports the restored values, which then replace those changes in the host.
    void announceRestore();
    std::atomic<bool> restoreToAnnounce { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClassicProcessor)
};
