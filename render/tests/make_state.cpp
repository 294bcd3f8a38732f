// Writes processor state files for the renderer's tests, through the processor itself.
//   render_make_state OUT DRY SUB UP ENABLED PROGRAM [good|out-of-range|seven-children]

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc != 7 && argc != 8)
    {
        std::fprintf (stderr, "usage: render_make_state OUT DRY SUB UP ENABLED PROGRAM [good|out-of-range|seven-children]\n");
        return 2;
    }

    // A relative OUT is taken from the working directory; an absolute one stands as it is.
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const juce::String variant = argc == 8 ? argv[7] : "good";

    ClassicProcessor processor;
    // The program goes first because it sets all three knobs: the values from the command line
    // must come after it to win.
    processor.setCurrentProgram (juce::String (argv[6]).getIntValue());
    processor.set ("a", juce::String (argv[2]).getFloatValue());
    processor.set ("b", juce::String (argv[3]).getFloatValue());
    processor.set ("c", juce::String (argv[4]).getFloatValue());
    processor.set ("enabled", juce::String (argv[5]).getFloatValue());

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // The processor does not write states like these, so its good one is edited as a tree: 1.5
    // lies above the knob's top of 1.0, and without "c" seven of the eight parameters are left.
    if (variant != "good")
    {
        auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
        if (variant == "out-of-range")
            tree.getChildWithProperty ("id", "a").setProperty ("value", 1.5, nullptr);
        else if (variant == "seven-children")
            tree.removeChild (tree.getChildWithProperty ("id", "c"), nullptr);
        else
            return 2;

        state.reset();
        // The stream trims state to the bytes written as it ends with this block, before the file
        // is written.
        juce::MemoryOutputStream stream (state, false);
        tree.writeToStream (stream);
    }

    return out.replaceWithData (state.getData(), state.getSize()) ? 0 : 1;
}
