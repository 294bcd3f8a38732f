// The standalone application class: JUCE's own StandaloneFilterWindow and
// StandalonePluginHolder with the settings file of JUCE's default app.
//
// JUCE 7.0.5's default app always builds the window, and the window reads the
// primary display without checking it, so the program crashes when no display
// is available. This class is JUCE's default app with one change: without a
// display it runs the plug-in holder (processor, audio and MIDI) on its own.
// It also gives the app a JACK MIDI input while JACK is the audio device.

#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "JackMidiInput.h"

namespace tarnwick
{

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;

        options.applicationName     = getApplicationName();
        options.filenameSuffix      = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName          = "~/.config";
       #else
        options.folderName          = "";
       #endif

        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override              { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override           { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override                    { return true; }
    void anotherInstanceStarted (const juce::String&) override    {}

    void initialise (const juce::String&) override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            // No display: no window, but the audio still runs.
            pluginHolder = std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false);
            startJackMidi (*pluginHolder);
            return;
        }

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(),
            false);

        startJackMidi (*mainWindow->pluginHolder);

       #if JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE
        juce::Desktop::getInstance().setKioskModeComponent (mainWindow.get(), false);
       #endif

        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        jackMidi = nullptr;
        pluginHolder = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (pluginHolder != nullptr)
            pluginHolder->savePluginState();

        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    void startJackMidi (juce::StandalonePluginHolder& holder)
    {
        jackMidi = std::make_unique<JackMidiInput> (holder.deviceManager,
                                                    holder.player.getMidiMessageCollector(),
                                                    getApplicationName() + " MIDI");
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    std::unique_ptr<JackMidiInput> jackMidi;    // last, so it goes before the holder it listens to
};

} // namespace tarnwick

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()    { return new tarnwick::StandaloneApp(); }
