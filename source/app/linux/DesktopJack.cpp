/*
 * Wraps JUCE's JACK device type and its devices, and filters what they offer by the ports found in
 * the JACK graph. A scan picks the clients with audio ports and the default ones; createDevice()
 * then puts a wrapper around JUCE's own device. The wrapper leaves out some ports and reorders the
 * inputs, so channel bits are translated on their way in and out. Each graph read is a snapshot,
 * and opening a device takes a new one. Without libjack or a running server the graph is empty,
 * and no clients or channels are offered.
 */
#include "DesktopJack.h"

#include <jack/jack.h>

#include <dlfcn.h>

#include <map>
#include <type_traits>

namespace tarnwick
{
namespace
{

// libjack, opened by the name JUCE opens it by, so both reach the same copy.
struct Jack
{
    // decltype takes the signatures from jack.h without referring to the functions themselves, so
    // this code needs no link to libjack.
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_port_by_name) portByName = nullptr;
    decltype (&::jack_port_flags) portFlags = nullptr;
    decltype (&::jack_port_type) portType = nullptr;
    decltype (&::jack_free) free = nullptr;
    bool loaded = false;

    // Loads the library on first use and keeps the outcome: a failed load is not tried again while
    // the process runs.
    static const Jack& get()
    {
        static const Jack jack;
        return jack;
    }

private:
    Jack()
    {
        // The handle is not closed, because the pointers found through it stay in use until the
        // process ends.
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

        // The chain stops at the first missing symbol and leaves the later pointers null, so
        // loaded must be checked before any of them is called.
        loaded = find (clientOpen, "jack_client_open") && find (clientClose, "jack_client_close")
              && find (getPorts, "jack_get_ports") && find (portByName, "jack_port_by_name")
              && find (portFlags, "jack_port_flags") && find (portType, "jack_port_type")
              && find (free, "jack_free");
    }
};

using Port = DesktopJackType::Port;

// Every port of the graph by full name, read through a short-lived client of our own.
std::map<juce::String, Port> readGraph()
{
    std::map<juce::String, Port> ports;
    const auto& jack = Jack::get();
    if (! jack.loaded)
        return ports;

    jack_status_t status {};
    // Reading the ports must not start a server, hence JackNoStartServer; with none running the
    // client is null and the graph stays empty.
    auto* client = jack.clientOpen ("JuceJackDummy", JackNoStartServer, &status);
    if (client == nullptr)
        return ports;

    // Null patterns and zero flags ask for all ports. The array ends with a null pointer and has
    // to be released with jack_free.
    if (const char** names = jack.getPorts (client, nullptr, nullptr, 0))
    {
        for (auto** name = names; *name != nullptr; ++name)
        {
            // A port can disappear between the listing and this lookup; it is then skipped.
            auto* handle = jack.portByName (client, *name);
            if (handle == nullptr)
                continue;

            Port port;
            const auto full = juce::String::fromUTF8 (*name);
            // JACK joins client and port with a colon. Only the first one splits, so
            // "system:capture_1" gives "system" and "capture_1", and a later colon stays in the
            // short name.
            port.client = full.upToFirstOccurrenceOf (":", false, false);
            port.shortName = full.fromFirstOccurrenceOf (":", false, false);
            const auto* type = jack.portType (handle);
            port.audio = type != nullptr && juce::String (type) == JACK_DEFAULT_AUDIO_TYPE;
            port.physical = (jack.portFlags (handle) & JackPortIsPhysical) != 0;
            // Directions are the graph's own: a capture port delivers sound into the graph and so
            // counts as an output.
            port.output = (jack.portFlags (handle) & JackPortIsOutput) != 0;
            // PipeWire names a sink's copies of what it plays "monitor_*".
            port.monitor = port.shortName.startsWithIgnoreCase ("monitor");
            ports[full] = port;
        }
        jack.free (names);
    }

    jack.clientClose (client);
    return ports;
}

// Whether the client has an audio port of that direction (physical only, if asked).
bool hasAudioPort (const std::map<juce::String, Port>& graph, const juce::String& client, bool output, bool physicalOnly)
{
    for (const auto& [name, port] : graph)
        if (port.client == client && port.audio && port.output == output && (! physicalOnly || port.physical))
            return true;

    return false;
}

// Whether a port of a client may be taken as the app's input without being asked for.
bool fitsAsInput (const Port& port, const juce::String& outputClient)
{
    // With "card" as the output client, a physical "card:capture_1" fits, a virtual port of "card"
    // does not, and a virtual port of another client does. Direction is left to the callers.
    return port.audio && ! port.monitor && (port.physical || port.client != outputClient);
}

} // namespace

//==============================================================================
DesktopJackType::DesktopJackType (juce::AudioDeviceManager& m)
    : juce::AudioIODeviceType ("JACK"), manager (m), inner (juce::AudioIODeviceType::createAudioIODeviceType_JACK())
{
    inner->addListener (this);
}

DesktopJackType::~DesktopJackType()
{
    inner->removeListener (this);
}

// Passes the message on without touching the lists here; those change only in scanForDevices().
void DesktopJackType::audioDeviceListChanged()
{
    callDeviceChangeListeners();
}

void DesktopJackType::scanForDevices()
{
    // The inner scan has to come first, since the names filtered below are read from it.
    inner->scanForDevices();
    const auto graph = readGraph();

    // JUCE's input devices are the clients with output ports, of any type, and the other way round.
    inputNames.clear();
    outputNames.clear();

    for (const auto& client : inner->getDeviceNames (true))
        if (hasAudioPort (graph, client, true, false))
            inputNames.add (client);

    for (const auto& client : inner->getDeviceNames (false))
        if (hasAudioPort (graph, client, false, false))
            outputNames.add (client);

    // Index 0 stands when no client has a physical playback port.
    defaultOutput = 0;
    for (int i = 0; i < outputNames.size(); ++i)
        if (hasAudioPort (graph, outputNames[i], false, true))
        {
            defaultOutput = i;
            break;
        }

    // The first client with a port that fits as an input, a physical one if there is one.
    const auto outputClient = outputNames[defaultOutput];
    // With no outputs at all, outputClient is an empty string and rules out no named client. The
    // outer loop follows inputNames, so the order of the clients decides, not the order of the
    // ports.
    const auto firstFitting = [&] (bool physicalOnly)
    {
        for (int i = 0; i < inputNames.size(); ++i)
            for (const auto& [name, port] : graph)
                if (port.client == inputNames[i] && port.output && fitsAsInput (port, outputClient)
                    && (! physicalOnly || port.physical))
                    return i;
        return -1;
    };

    // Tries physical ports, then any that fit. If both searches give -1, jmax makes it 0, a client
    // whose ports open() will not connect by default.
    defaultInput = firstFitting (true);
    if (defaultInput < 0)
        defaultInput = juce::jmax (0, firstFitting (false));
}

juce::StringArray DesktopJackType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

int DesktopJackType::getDefaultDeviceIndex (bool forInput) const
{
    return forInput ? defaultInput : defaultOutput;
}

int DesktopJackType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // The cast fails for null and for devices of other types, which gives -1. So does a direction
    // the device was created without.
    if (auto* d = dynamic_cast<DesktopJackDevice*> (device))
        return asInput ? inputNames.indexOf (d->inputClient) : outputNames.indexOf (d->outputClient);

    return -1;
}

juce::AudioIODevice* DesktopJackType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    // A name missing from the last scan counts as no device for that direction, so a one-way
    // device is possible.
    const auto in = inputNames.contains (inputDeviceName) ? inputDeviceName : juce::String();
    const auto out = outputNames.contains (outputDeviceName) ? outputDeviceName : juce::String();

    if (in.isEmpty() && out.isEmpty())
        return nullptr;

    // The wrapper takes ownership of the inner device. Mind the argument order: createDevice()
    // takes the output first, the wrapper's constructor the input.
    if (auto* device = inner->createDevice (out, in))
        return new DesktopJackDevice (manager, device, in, out);

    return nullptr;
}

//==============================================================================
DesktopJackDevice::DesktopJackDevice (juce::AudioDeviceManager& m, juce::AudioIODevice* innerDevice,
                                      const juce::String& inputName, const juce::String& outputName)
    : juce::AudioIODevice (outputName.isEmpty() ? inputName : outputName, "JACK"),
      inputClient (inputName), outputClient (outputName), manager (m), inner (innerDevice)
{
    // Fills the channel lists at once, so their names can be asked for before open().
    readPorts();
}

DesktopJackDevice::~DesktopJackDevice() = default;

// Rebuilds both lists. A channel's position is the number callers see, and innerIndex is the
// number JUCE's device knows. Inner inputs monitor_FL, monitor_FR and a physical capture_FL become
// capture_FL (2), monitor_FL (0), monitor_FR (1).
void DesktopJackDevice::readPorts()
{
    const auto graph = readGraph();
    const auto lookUp = [&] (const juce::String& client, const juce::String& shortName) -> const Port*
    {
        // Null for a port that has left the graph since the inner device listed it; such a port is
        // left out.
        const auto found = graph.find (client + ":" + shortName);
        return found != graph.end() ? &found->second : nullptr;
    };

    inputs.clear();
    outputs.clear();

    // JUCE's device lists the client's ports of every type; only audio ports can be channels.
    const auto innerInputs = inner->getInputChannelNames();
    // Two lists put the fitting ports first while each group keeps JUCE's order.
    std::vector<Channel> fit, others;
    for (int i = 0; i < innerInputs.size(); ++i)
        if (const auto* port = lookUp (inputClient, innerInputs[i]); port != nullptr && port->audio)
            (fitsAsInput (*port, outputClient) ? fit : others).push_back ({ i, innerInputs[i], fitsAsInput (*port, outputClient) });

    inputs = fit;
    inputs.insert (inputs.end(), others.begin(), others.end());

    const auto innerOutputs = inner->getOutputChannelNames();
    // The flag is set for outputs just to fill the field; open() reads it for inputs alone.
    for (int i = 0; i < innerOutputs.size(); ++i)
        if (const auto* port = lookUp (outputClient, innerOutputs[i]); port != nullptr && port->audio)
            outputs.push_back ({ i, innerOutputs[i], true });
}

// The order must stay that of inputs, because the channel bits count positions in this list.
juce::StringArray DesktopJackDevice::getInputChannelNames()
{
    juce::StringArray names;
    for (const auto& channel : inputs)
        names.add (channel.name);
    return names;
}

juce::StringArray DesktopJackDevice::getOutputChannelNames()
{
    juce::StringArray names;
    for (const auto& channel : outputs)
        names.add (channel.name);
    return names;
}

// Turns our positions into inner indexes: with capture_FL (2) listed first, our bit 0 becomes
// inner bit 2. Bits beyond the list are dropped.
juce::BigInteger DesktopJackDevice::toInner (const std::vector<Channel>& channels, const juce::BigInteger& ours)
{
    juce::BigInteger bits;
    for (size_t i = 0; i < channels.size(); ++i)
        if (ours[(int) i])
            bits.setBit (channels[i].innerIndex);
    return bits;
}

// The reverse of toInner(); inner bits of ports that are not listed are dropped.
juce::BigInteger DesktopJackDevice::fromInner (const std::vector<Channel>& channels, const juce::BigInteger& innerBits)
{
    juce::BigInteger bits;
    for (size_t i = 0; i < channels.size(); ++i)
        if (innerBits[channels[i].innerIndex])
            bits.setBit ((int) i);
    return bits;
}

juce::String DesktopJackDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                      double sampleRate, int bufferSizeSamples)
{
    readPorts();
    notice.clear();
    auto wanted = inputChannels;

    // The manager's own choice (its first channels): only inputs that cannot carry the app's output.
    if (manager.getAudioDeviceSetup().useDefaultInputChannels && ! inputChannels.isZero())
    {
        // Keeps the number of channels the manager asked for, but not their positions: asked for
        // two with one fitting port, it sets bit 0 alone.
        const auto count = inputChannels.countNumberOfSetBits();
        wanted.clear();
        for (int i = 0, taken = 0; i < (int) inputs.size() && taken < count; ++i)
            if (inputs[(size_t) i].takenByDefault)
            {
                wanted.setBit (i);
                ++taken;
            }

        // Not an error: the device is still opened, with no input channels, and the notice tells
        // why.
        if (wanted.isZero())
            notice = "No audio input: " + (inputClient.isEmpty() ? juce::String ("no JACK client has capture ports")
                                                                  : inputClient + " has no capture ports")
                     + " (its monitors would feed the output back)";
    }

    return inner->open (toInner (inputs, wanted), toInner (outputs, outputChannels), sampleRate, bufferSizeSamples);
}

// The inner device answers in its own numbering, which would not match the names given out here.
juce::BigInteger DesktopJackDevice::getActiveInputChannels() const
{
    return fromInner (inputs, inner->getActiveInputChannels());
}

juce::BigInteger DesktopJackDevice::getActiveOutputChannels() const
{
    return fromInner (outputs, inner->getActiveOutputChannels());
}

} // namespace tarnwick
