#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tarnwick
{

/** The device manager of the app: JACK comes first among the device types (see
    DesktopJack.h), so a JACK server that answers at the first start is chosen, and a saved
    choice still wins. */
class AppDeviceManager final : public juce::AudioDeviceManager
{
public:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>&) override;
};

/** The processor, its audio and MIDI, and its settings: what JUCE's StandalonePluginHolder
    does, with the device types of AppDeviceManager, a state file format of its own in the
    file dialogs, and a report of every failure instead of silence. */
class AppHolder final : private juce::AudioIODeviceCallback,
                        private juce::Value::Listener
{
public:
    AppHolder (const juce::String& applicationName, juce::PropertySet& settings);
    ~AppHolder() override;

    juce::AudioProcessor& getProcessor() const noexcept   { return *processor; }
    juce::Value& getMuteInputValue() noexcept             { return shouldMuteInput; }

    /** What keeps the audio from running, or an empty string while it runs. */
    juce::String audioProblem();

    void savePluginState();
    void saveAudioDeviceState();

    void showAudioSettingsDialog();
    void askUserToSaveState();
    void askUserToLoadState();
    void resetToDefaultState (std::function<void()> beforeNewProcessor, std::function<void()> afterNewProcessor);

    /** The file extension of saved states, with its dot. */
    static constexpr const char* stateFileExtension = ".tarnwickstate";

    const juce::String applicationName;
    juce::PropertySet& settings;
    AppDeviceManager deviceManager;

private:
    void createPlugin();
    void reloadPluginState();
    void openAudioDevices();
    juce::File stateFileFolder() const;
    juce::File defaultStateFile() const;

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    void valueChanged (juce::Value&) override;

    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioProcessorPlayer player;
    juce::Value shouldMuteInput;
    std::atomic<bool> muteInput { true };
    juce::AudioBuffer<float> emptyBuffer;
    juce::String openError;
    std::unique_ptr<juce::FileChooser> stateFileChooser;

    JUCE_DECLARE_NON_COPYABLE (AppHolder)
};

/** The app's window: JUCE's title bar with its "Options" button, and the pedal face at its
    own fixed size. Notices (the input muted, audio that does not run, settings that could
    not be saved) lie over the bottom of the face as bars, so nothing moves when one comes
    or goes. */
class AppWindow final : public juce::DocumentWindow,
                        private juce::Button::Listener,
                        private juce::ChangeListener
{
public:
    AppWindow (AppHolder& holder, juce::Colour background);
    ~AppWindow() override;

    void closeButtonPressed() override;
    void resized() override;
    void moved() override;

    /** A notice that the settings could not be saved (empty: none). */
    void showSettingsProblem (const juce::String& problem);

private:
    class Content;

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleMenuResult (int result);
    void confirmReset();
    void updateAudioNotice();

    AppHolder& holder;
    juce::TextButton optionsButton { "Options" };
    std::unique_ptr<Content> content;
    bool keepingSize = false;
    juce::Point<int> lastPosition;   // where it was while it had its own size

    JUCE_DECLARE_NON_COPYABLE (AppWindow)
};

} // namespace tarnwick
