#pragma once

#include "ShortMidiQueue.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace tarnwick
{

/** A JACK MIDI input for the standalone app.

    JUCE's JACK audio device has no MIDI ports, and its Linux MIDI inputs are ALSA
    sequencer ports, so on JACK a controller could not reach the processor. While the
    device manager's current audio device is an open JACK one, this keeps a JACK client of
    its own open with one MIDI input port, and passes the port's whole short messages to a
    queue that the processor empties at the start of each block. JACK's process thread
    neither locks nor allocates for this: when the queue is full, the newest are dropped.

    libjack is loaded at run time, so the app still starts where JACK is not installed;
    without the library or a server this does nothing. Create and destroy it on the
    message thread, and destroy it before the device manager and the queue.
*/
class JackMidiInput final : private juce::ChangeListener,
                            private juce::AsyncUpdater
{
public:
    JackMidiInput (juce::AudioDeviceManager& deviceManager,
                   ShortMidiQueue& queue,
                   const juce::String& clientName);
    ~JackMidiInput() override;

    /** True while the JACK client and its port are open. */
    bool isOpen() const noexcept { return client != nullptr; }

    static constexpr const char* portName = "midi_in";

private:
    struct Client;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleAsyncUpdate() override;
    void update();
    void close();

    juce::AudioDeviceManager& deviceManager;
    ShortMidiQueue& queue;
    const juce::String clientName;
    std::unique_ptr<Client> client;
    bool serverLost = false;

    JUCE_DECLARE_NON_COPYABLE (JackMidiInput)
};

} // namespace tarnwick
