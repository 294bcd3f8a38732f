// The standalone app's JACK MIDI input against a real JACK server: its port comes and goes
// with the audio device type, whole short messages reach the queue in order and broken ones do
// not, and a burst larger than the queue keeps the oldest and counts the rest.
//
// Run by midi_input_test.py, which owns the server. Prints "ok"/"FAIL" lines; exit 0 when
// all pass.

#include "JackMidiInput.h"

#include <juce_events/juce_events.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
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

// The controller message that carries number i of a burst in its channel, number and value.
std::array<unsigned char, 3> burstMessage (int i)
{
    return { (unsigned char) (0xb0 | ((i >> 14) & 0x0f)), (unsigned char) ((i >> 7) & 0x7f), (unsigned char) (i & 0x7f) };
}

// A client of the test's own that sends a fixed list of events once it is told to, or a burst:
// for some periods, as many numbered controller messages as each period's buffer holds.
struct Sender
{
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<std::vector<unsigned char>> events;
    std::atomic<bool> go { false }, sent { false };
    std::atomic<int> burstPeriods { 0 }, burstSent { 0 };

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

        if (self.burstPeriods > 0)
        {
            auto count = self.burstSent.load();
            for (;;)
            {
                const auto m = burstMessage (count);
                if (jack_midi_event_write (buffer, 0, m.data(), m.size()) != 0)
                    break;
                ++count;
            }
            self.burstSent = count;
            --self.burstPeriods;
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

void runChecks()
{
    Sender sender;
    if (! sender.open())
    {
        check (false, "the check's own JACK client opens");
        return;
    }

    tarnwick::ShortMidiQueue queue;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<tarnwick::JackMidiInput> input;

    const auto isOpen = [&] { return input->isOpen() && sender.hasPort (inputPort); };
    const auto isClosed = [&] { return ! input->isOpen() && ! sender.hasPort (inputPort); };

    onMessageThread ([&]
    {
        manager = std::make_unique<juce::AudioDeviceManager>();
        input = std::make_unique<tarnwick::JackMidiInput> (*manager, queue, clientName);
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

    // A note, a controller, a two-byte program change and a one-byte clock go through; SysEx,
    // data bytes of 0x80 or more (a real-time byte among them too), messages too short or too
    // long for their status and bytes with no status are left out.
    sender.events = { { 0x90, 60, 100 }, { 0xb0, 0x90, 0xc8 }, { 0xb2, 20, 100 }, { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 },
                      { 0xb0, 0xf8, 7 }, { 0xb0, 7 }, { 7, 100 }, { 0xc1, 5 }, { 0xc1, 5, 6 }, { 0xf8, 7 },
                      { 0xb0, 20, 0x80 }, { 0xf8 } };
    check (jack_connect (sender.client, "midi_input_check:out", inputPort.c_str()) == 0, "the sender connects");
    sender.go = true;

    const std::vector<std::vector<unsigned char>> expected { { 0x90, 60, 100 }, { 0xb2, 20, 100 }, { 0xc1, 5 }, { 0xf8 } };
    std::vector<std::vector<unsigned char>> received;
    const auto take = [&]
    {
        queue.popAll ([&] (const tarnwick::ShortMidiQueue::Message& m) { received.emplace_back (m.bytes, m.bytes + m.size); });
    };
    for (int waited = 0; (! sender.sent || received.size() < expected.size()) && waited < 10000; waited += 10)
    {
        juce::Thread::sleep (10);
        take();
    }
    // Anything after the last expected one would have come in the same period.
    take();

    std::string got;
    for (const auto& m : received)
    {
        got += got.empty() ? "" : ", ";
        for (auto b : m)
            got += juce::String::toHexString ((int) b).paddedLeft ('0', 2).toStdString() + " ";
    }
    check (received == expected, "whole short messages arrive in order, SysEx and broken ones left out (got: "
                                     + (got.empty() ? std::string ("nothing") : got) + ")");

    // A burst of several full periods, far more than the queue holds, with nobody emptying it:
    // the oldest stay, in order, and every later one is counted as dropped.
    const auto droppedBefore = queue.droppedCount();
    sender.burstPeriods = 4;
    for (int waited = 0; sender.burstPeriods > 0 && waited < 10000; waited += 10)
        juce::Thread::sleep (10);
    const int sent = sender.burstSent;
    const auto accounted = [&] { return queue.droppedCount() - droppedBefore + tarnwick::ShortMidiQueue::capacity; };
    for (int waited = 0; (int) accounted() < sent && waited < 10000; waited += 10)
        juce::Thread::sleep (10);

    int kept = 0;
    bool inOrder = true;
    queue.popAll ([&] (const tarnwick::ShortMidiQueue::Message& m)
    {
        const auto want = burstMessage (kept++);
        inOrder = inOrder && m.size == 3 && std::equal (want.begin(), want.end(), m.bytes);
    });
    check (sent > (int) tarnwick::ShortMidiQueue::capacity,
           "the burst is larger than the queue (" + std::to_string (sent) + " messages in 4 periods)");
    check (kept == (int) tarnwick::ShortMidiQueue::capacity && inOrder && (int) accounted() == sent,
           "the queue keeps the first " + std::to_string (tarnwick::ShortMidiQueue::capacity) + " in order (kept "
               + std::to_string (kept) + (inOrder ? ", in order" : ", out of order") + ") and counts the other "
               + std::to_string (queue.droppedCount() - droppedBefore) + " as dropped");

    onMessageThread ([&] { manager->setCurrentAudioDeviceType ("ALSA", true); });
    check (waitFor (isClosed), "the port closes when the audio device type changes to ALSA");

    onMessageThread ([&] { manager->setCurrentAudioDeviceType ("JACK", true); });
    check (waitFor (isOpen), "the port opens again when the type goes back to JACK");

    onMessageThread ([&] { input = nullptr; });
    check (! sender.hasPort (inputPort), "the port closes with its owner");

    onMessageThread ([&] { input = std::make_unique<tarnwick::JackMidiInput> (*manager, queue, clientName); });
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
