// The standalone app's JACK MIDI input against a real JACK server: its port comes and goes
// with the audio device type, and short messages reach the collector whole and in order.
//
// Run by midi_input_test.py, which owns the server. Prints "ok"/"FAIL" lines; exit 0 when
// all pass.

#include "JackMidiInput.h"

#include <juce_events/juce_events.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char* const clientName = "Tarnwick check MIDI";
const std::string inputPort = std::string (clientName) + ":" + tarnwick::JackMidiInput::portName;

bool allPassed = true;

void check (bool condition, const std::string& what)
{
    std::printf ("%s %s\n", condition ? "ok  " : "FAIL", what.c_str());
    std::fflush (stdout);
    allPassed = allPassed && condition;
}

// The steps run on a thread of their own while the main thread runs the message loop, where
// the device manager's change messages arrive; every touch of the objects goes through here.
void onMessageThread (const std::function<void()>& step)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] { step(); done.signal(); });
    done.wait();
}

bool waitFor (const std::function<bool()>& condition, int milliseconds = 5000)
{
    for (int waited = 0;; waited += 20)
    {
        auto holds = false;
        onMessageThread ([&] { holds = condition(); });
        if (holds || waited >= milliseconds)
            return holds;
        juce::Thread::sleep (20);
    }
}

// A client of the test's own that sends a fixed list of events once it is told to.
struct Sender
{
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<std::vector<unsigned char>> events;
    std::atomic<bool> go { false }, sent { false };

    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<Sender*> (arg);
        auto* buffer = jack_port_get_buffer (self.port, n);
        jack_midi_clear_buffer (buffer);

        if (self.go && ! self.sent)
        {
            jack_nframes_t offset = 0;
            for (const auto& e : self.events)
                jack_midi_event_write (buffer, offset++, e.data(), e.size());
            self.sent = true;
        }
        return 0;
    }

    bool open()
    {
        client = jack_client_open ("midi_input_check", JackNoStartServer, nullptr);
        if (client == nullptr)
            return false;
        port = jack_port_register (client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        return port != nullptr
            && jack_set_process_callback (client, process, this) == 0
            && jack_activate (client) == 0;
    }

    bool hasPort (const std::string& name) const
    {
        return jack_port_by_name (client, name.c_str()) != nullptr;
    }
};

std::string describe (const juce::MidiBuffer& buffer)
{
    std::string text;
    for (const auto metadata : buffer)
        text += (text.empty() ? "" : ", ") + metadata.getMessage().getDescription().toStdString();
    return text.empty() ? "nothing" : text;
}

void runChecks()
{
    Sender sender;
    if (! sender.open())
    {
        check (false, "the check's own JACK client opens");
        return;
    }

    juce::MidiMessageCollector collector;
    collector.reset (48000.0);
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<tarnwick::JackMidiInput> input;

    const auto isOpen = [&] { return input->isOpen() && sender.hasPort (inputPort); };
    const auto isClosed = [&] { return ! input->isOpen() && ! sender.hasPort (inputPort); };

    onMessageThread ([&]
    {
        manager = std::make_unique<juce::AudioDeviceManager>();
        input = std::make_unique<tarnwick::JackMidiInput> (*manager, collector, clientName);
    });
    check (waitFor (isClosed, 0), "no port while no audio device is open");

    onMessageThread ([&]
    {
        manager->initialise (0, 2, nullptr, false);
        manager->setCurrentAudioDeviceType ("JACK", true);
        const auto* device = manager->getCurrentAudioDevice();
        check (device != nullptr && device->getTypeName() == "JACK", "the JACK audio device opens");
    });
    check (waitFor (isOpen), "the port " + inputPort + " opens with the JACK audio device");

    // A note, a controller, a two-byte program change and a one-byte clock go through;
    // SysEx is dropped.
    sender.events = { { 0x90, 60, 100 }, { 0xb2, 20, 100 }, { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 },
                      { 0xc1, 5 }, { 0xf8 } };
    check (jack_connect (sender.client, "midi_input_check:out", inputPort.c_str()) == 0, "the sender connects");
    collector.reset (48000.0);
    sender.go = true;
    for (int waited = 0; ! sender.sent && waited < 5000; waited += 10)
        juce::Thread::sleep (10);
    juce::Thread::sleep (200);

    juce::MidiBuffer received;
    // A block as long as the wait, so that the collector keeps every event of it.
    collector.removeNextBlockOfMessages (received, 48000);
    const std::vector<juce::MidiMessage> expected { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100),
                                                    juce::MidiMessage::controllerEvent (3, 20, 100),
                                                    juce::MidiMessage::programChange (2, 5),
                                                    juce::MidiMessage::midiClock() };
    auto same = received.getNumEvents() == (int) expected.size();
    size_t index = 0;
    for (const auto metadata : received)
    {
        same = same && index < expected.size()
                    && metadata.numBytes == expected[index].getRawDataSize()
                    && std::equal (metadata.data, metadata.data + metadata.numBytes, expected[index].getRawData());
        ++index;
    }
    check (same, "the short messages arrive whole and in order, SysEx left out (got: " + describe (received) + ")");

    onMessageThread ([&] { manager->setCurrentAudioDeviceType ("ALSA", true); });
    check (waitFor (isClosed), "the port closes when the audio device type changes to ALSA");

    onMessageThread ([&] { manager->setCurrentAudioDeviceType ("JACK", true); });
    check (waitFor (isOpen), "the port opens again when the type goes back to JACK");

    onMessageThread ([&] { input = nullptr; });
    check (! sender.hasPort (inputPort), "the port closes with its owner");

    onMessageThread ([&] { input = std::make_unique<tarnwick::JackMidiInput> (*manager, collector, clientName); });
    check (waitFor (isOpen, 0), "made while JACK is the audio device, it opens at once");

    onMessageThread ([&]
    {
        input = nullptr;
        manager = nullptr;
    });
    jack_client_close (sender.client);
}

} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::thread steps ([]
    {
        runChecks();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    steps.join();
    return allPassed ? 0 : 1;
}
