#pragma once

#include "ShortMidiQueue.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace tarnwick
{

/** On Windows MIDI reaches the app through Windows' own MIDI inputs (Audio/MIDI Settings),
    and there is no JACK device whose MIDI would need a port of ours: this input is never
    open.
*/
class JackMidiInput final
{
public:
    JackMidiInput (juce::AudioDeviceManager&, ShortMidiQueue&, const juce::String&) {}

    bool isOpen() const noexcept { return false; }

    JUCE_DECLARE_NON_COPYABLE (JackMidiInput)
};

} // namespace tarnwick
