#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ShortMidiQueue.h"
#include "octave_engine.h"

#include <array>
#include <atomic>

class ClassicProcessor : public juce::AudioProcessor
{
public:
    //==============================================================================
    ClassicProcessor();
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

    //==============================================================================
    juce::AudioProcessorValueTreeState params;
    std::atomic<int> learnTarget { -1 };     // -1 none, 0..2 a knob, 3 the footswitch
    std::atomic<int> currentProgram { 0 };
    glimmerdun::OctaveDSP dsp;

private:
    static constexpr int latencySamples = 2048;
    static constexpr int bypassRingSize = 2112;

    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, 4> smoothers;
    std::array<std::atomic<float>*, 4> drivenValues {};    // by smoother: the parameter it follows
    juce::AudioBuffer<float> bypassBlock;
    std::array<std::array<float, bypassRingSize>, 2> bypassDelay {};
    int bypassIndex = 0;
    int latency = 0;

public:
    std::atomic<bool> resetRequested { false };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClassicProcessor)
};
