/*
 * Forwards to an editor's private members so that tests can operate its controls and check its
 * timer without a public interface for it.
 */
#pragma once

#include "PluginEditor.h"

// The editor's private controls and timer, as the tests reach them (ClassicEditor befriends this).
struct ClassicEditorTestAccess
{
    // Not owned: the editor must outlive this object.
    ClassicEditor& editor;

    juce::ComboBox& programBox() { return editor.programBox; }
    // The index is not checked here, and a negative one turns into a huge size_t.
    juce::Slider& knob (int i) { return editor.knobs[(size_t) i]; }
    juce::Label& knobLabel (int i) { return editor.knobLabels[(size_t) i]; }
    juce::TextButton& learnButton (int t) { return editor.learnButtons[(size_t) t]; }
    juce::TextButton& footswitch() { return editor.footswitch; }
    juce::LookAndFeel& look() { return editor.look; }
    juce::PopupMenu learnMenu (int t) { return editor.learnMenu (t); }
    // Runs one timer step at once, without waiting for the interval or the message loop.
    void poll() { editor.timerCallback(); }
    bool timerRunning() const { return editor.isTimerRunning(); }
    int timerInterval() const { return editor.getTimerInterval(); }
};
