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

/** When the app's windows are painted.

    JUCE's Linux windows paint what has been asked for on a timer at the display's refresh
    rate, whether anything was asked for or not: 60 times a second on a desktop, and 1000
    on Xvfb, which reports no rate (two threads woken each time, for nothing while the app
    is idle). Here JUCE's timer runs once a second, which still paints whatever nobody told
    us about (a window of another program uncovering ours), and this pacer paints at the
    display's rate for as long as the window asks to be repainted and a second after, and
    while the app has a menu, dialog or tooltip open.
*/
class RepaintPacer final : private juce::Timer
{
public:
    /** Call before the first window of the app is made (and after a change of displays). */
    static void slowDownJucesTimer();

    void activity();

private:
    void timerCallback() override;

    juce::uint32 lastActivity = 0;
};

/** The app's window: JUCE's title bar with its "Options" button, and the pedal face at its
    own fixed size, with a tooltip window while the mouse is over it. Notices (the input muted, audio that does not run, settings that could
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
    void parentSizeChanged() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;

    /** A notice that the settings could not be saved (empty: none). */
    void showSettingsProblem (const juce::String& problem);

private:
    class Content;
    struct RepaintWatch;
    struct KeepPlace;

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
    std::unique_ptr<KeepPlace> keepPlace;
    RepaintPacer pacer;
    std::unique_ptr<juce::TooltipWindow> tooltips;

    JUCE_DECLARE_NON_COPYABLE (AppWindow)
};

} // namespace tarnwick
