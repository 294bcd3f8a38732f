/*
 * Declares the plug-in's editor window, which refers to its processor without owning it and holds
 * the look that it draws with.
 */
#pragma once

#include "PluginProcessor.h"

class ClassicLook : public juce::LookAndFeel_V4
{
public:
    ~ClassicLook() override;
};

class ClassicEditor : public juce::AudioProcessorEditor
{
public:
    explicit ClassicEditor (ClassicProcessor&);
    ~ClassicEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ClassicProcessor& processorRef;
    ClassicLook look;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClassicEditor)
};
