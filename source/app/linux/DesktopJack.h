#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace tarnwick
{

/** JUCE's JACK device type with defaults that cannot feed the app's output back to it.

    JUCE's JACK type names a "device" after each JACK client and, by default, takes the first
    client and its first ports, whatever they are. On PipeWire's JACK a sink and a source of
    the same card are one client, whose first output ports are the sink's monitors: the
    app's own output, taken as its input, runs away into a howl. This type wraps JUCE's:

    - the clients offered are those with audio ports (not MIDI alone), and the default ones
      are a client with physical playback ports, and a client with capture ports;
    - each device lists its audio ports only, the input ports that can feed the app first;
    - when the device manager opens a device with its default input channels, only those
      are connected: never a monitor port, nor a port of the client the app plays into that
      is not physical (it may carry the app's own output). When none is left, the input is
      left unconnected and inputNotice() says so.

    A channel that a user ticks is connected as JUCE would connect it.
*/
class DesktopJackType final : public juce::AudioIODeviceType,
                              private juce::AudioIODeviceType::Listener
{
public:
    explicit DesktopJackType (juce::AudioDeviceManager& manager);
    ~DesktopJackType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice*, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override   { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    struct Port
    {
        juce::String client, shortName;
        bool audio = false, output = false, physical = false, monitor = false;
    };

private:
    void audioDeviceListChanged() override;

    juce::AudioDeviceManager& manager;
    std::unique_ptr<juce::AudioIODeviceType> inner;
    juce::StringArray inputNames, outputNames;
    int defaultInput = 0, defaultOutput = 0;
};

class DesktopJackDevice final : public juce::AudioIODevice
{
public:
    DesktopJackDevice (juce::AudioDeviceManager&, juce::AudioIODevice* inner,
                       const juce::String& inputName, const juce::String& outputName);
    ~DesktopJackDevice() override;

    /** Why the input is unconnected, when the defaults found nothing that fits; else empty. */
    juce::String inputNotice() const   { return notice; }

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override   { return inner->getAvailableSampleRates(); }
    juce::Array<int> getAvailableBufferSizes() override      { return inner->getAvailableBufferSizes(); }
    int getDefaultBufferSize() override                      { return inner->getDefaultBufferSize(); }
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override                                    { inner->close(); }
    bool isOpen() override                                   { return inner->isOpen(); }
    void start (juce::AudioIODeviceCallback* callback) override   { inner->start (callback); }
    void stop() override                                     { inner->stop(); }
    bool isPlaying() override                                { return inner->isPlaying(); }
    juce::String getLastError() override                     { return inner->getLastError(); }
    int getCurrentBufferSizeSamples() override               { return inner->getCurrentBufferSizeSamples(); }
    double getCurrentSampleRate() override                   { return inner->getCurrentSampleRate(); }
    int getCurrentBitDepth() override                        { return inner->getCurrentBitDepth(); }
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override                 { return inner->getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override                  { return inner->getInputLatencyInSamples(); }
    int getXRunCount() const noexcept override               { return inner->getXRunCount(); }

    const juce::String inputClient, outputClient;

private:
    struct Channel
    {
        int innerIndex;
        juce::String name;
        bool takenByDefault;   // may be taken as an input without being asked for
    };

    void readPorts();
    static juce::BigInteger toInner (const std::vector<Channel>&, const juce::BigInteger&);
    static juce::BigInteger fromInner (const std::vector<Channel>&, const juce::BigInteger&);

    juce::AudioDeviceManager& manager;
    std::unique_ptr<juce::AudioIODevice> inner;
    std::vector<Channel> inputs, outputs;
    juce::String notice;
};

} // namespace tarnwick
