/*
 * Paints a fixed-size window in one flat colour; the look, a member, is detached before it is
 * destroyed.
 */
#include "PluginEditor.h"

ClassicLook::~ClassicLook() = default;

ClassicEditor::ClassicEditor (ClassicProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setLookAndFeel (&look);
    setSize (640, 800);
}

ClassicEditor::~ClassicEditor()
{
    setLookAndFeel (nullptr);
}

void ClassicEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffe8dfcf));
}

void ClassicEditor::resized() {}
