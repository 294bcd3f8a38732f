#include "JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <type_traits>

namespace tarnwick
{

namespace
{

// libjack's functions, looked up at run time as JUCE's JACK device does, so that the app
// starts where libjack is missing. The library stays loaded for the life of the process.
struct Jack
{
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_deactivate) deactivate = nullptr;
    decltype (&::jack_port_register) portRegister = nullptr;
    decltype (&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&::jack_on_shutdown) onShutdown = nullptr;
    decltype (&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype (&::jack_midi_event_get) midiEventGet = nullptr;
    bool loaded = false;

    static const Jack& get()
    {
        static const Jack jack;
        return jack;
    }

private:
    Jack()
    {
        auto* handle = dlopen ("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            handle = dlopen ("libjack.so", RTLD_LAZY);
        if (handle == nullptr)
            return;

        const auto find = [handle] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
            return function != nullptr;
        };

        loaded = find (clientOpen, "jack_client_open")
              && find (clientClose, "jack_client_close")
              && find (activate, "jack_activate")
              && find (deactivate, "jack_deactivate")
              && find (portRegister, "jack_port_register")
              && find (portGetBuffer, "jack_port_get_buffer")
              && find (setProcessCallback, "jack_set_process_callback")
              && find (onShutdown, "jack_on_shutdown")
              && find (midiGetEventCount, "jack_midi_get_event_count")
              && find (midiEventGet, "jack_midi_event_get");
    }
};

} // namespace

//==============================================================================
struct JackMidiInput::Client
{
    Client (JackMidiInput& o, jack_client_t* h) : owner (o), handle (h) {}

    // JACK's process thread: copies the port's whole short messages into the queue. Nothing
    // here allocates, locks or waits; SysEx and broken messages are left out.
    static int process (jack_nframes_t numFrames, void* arg)
    {
        auto& self = *static_cast<Client*> (arg);
        const auto& jack = Jack::get();

        auto* buffer = jack.portGetBuffer (self.port, numFrames);
        if (buffer == nullptr)
            return 0;

        const auto count = jack.midiGetEventCount (buffer);

        for (uint32_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event;
            if (jack.midiEventGet (&event, buffer, i) == 0)
                self.owner.queue.push (event.buffer, event.size);
        }

        return 0;
    }

    // The server went away: the client is dead, and is dropped on the message thread.
    static void serverGone (void* arg)
    {
        auto& self = *static_cast<Client*> (arg);
        self.gone = true;
        self.owner.triggerAsyncUpdate();
        self.told = true;   // the last touch: after this the client may be deleted
    }

    JackMidiInput& owner;
    jack_client_t* const handle;
    jack_port_t* port = nullptr;
    std::atomic<bool> gone { false }, told { false };
};

//==============================================================================
JackMidiInput::JackMidiInput (juce::AudioDeviceManager& manager,
                              ShortMidiQueue& messageQueue,
                              const juce::String& name)
    : deviceManager (manager), queue (messageQueue), clientName (name)
{
    deviceManager.addChangeListener (this);
    update();
}

JackMidiInput::~JackMidiInput()
{
    deviceManager.removeChangeListener (this);
    close();
    cancelPendingUpdate();
}

void JackMidiInput::changeListenerCallback (juce::ChangeBroadcaster*) { update(); }
void JackMidiInput::handleAsyncUpdate() { update(); }

void JackMidiInput::update()
{
    if (client != nullptr && client->gone)
    {
        close();
        serverLost = true;
    }

    auto* device = deviceManager.getCurrentAudioDevice();
    const auto isJack = device != nullptr && device->getTypeName() == "JACK";
    const auto isRunning = isJack && device->isOpen();

    // After a server's loss nothing opens until JUCE's JACK device has been seen shut (it
    // shuts on the same loss) and opened again: a client opened while the server is still
    // going down can kill the server on its way out (jackd2 1.9.21 dies of SIGPIPE).
    if (! isRunning)
        serverLost = false;

    // A current JACK device that is shut has lost its server, and the client hears of it
    // too; closing it meanwhile can likewise kill the server, so only a move away from a
    // JACK device closes it.
    if (client != nullptr && ! isJack)
        close();

    if (client != nullptr || ! isRunning || serverLost)
        return;

    const auto& jack = Jack::get();
    if (! jack.loaded)
        return;

    jack_status_t status {};
    auto* handle = jack.clientOpen (clientName.toRawUTF8(), JackNoStartServer, &status);
    if (handle == nullptr)
        return;

    auto opened = std::make_unique<Client> (*this, handle);
    opened->port = jack.portRegister (handle, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

    if (opened->port == nullptr
        || jack.setProcessCallback (handle, Client::process, opened.get()) != 0)
    {
        jack.clientClose (handle);
        return;
    }

    jack.onShutdown (handle, Client::serverGone, opened.get());

    if (jack.activate (handle) != 0)
    {
        jack.clientClose (handle);
        return;
    }

    client = std::move (opened);
}

void JackMidiInput::close()
{
    if (client == nullptr)
        return;

    if (client->gone)
    {
        // A client whose server has gone is only forgotten: libjack (jackd2 1.9.21) can
        // crash closing it. Its shutdown callback may still be on its last lines.
        while (! client->told)
            std::this_thread::yield();
    }
    else
    {
        // Closing waits for JACK's threads, so no callback sees the client go.
        const auto& jack = Jack::get();
        jack.deactivate (client->handle);
        jack.clientClose (client->handle);
    }

    client.reset();
}

} // namespace tarnwick
