// The standalone application class: JUCE's own StandaloneFilterWindow and
// StandalonePluginHolder with the settings file of JUCE's default app.
//
// JUCE 7.0.5's default app always builds the window, and the window reads the
// primary display without checking it, so the program crashes when no display
// is available. This class is JUCE's default app with one change: without a
// display it runs the plug-in holder (processor, audio and MIDI) on its own.
// It also gives the app a JACK MIDI input while JACK is the audio device, quits
// through the same path as a window close on SIGINT, SIGTERM and SIGHUP, keeps a
// settings file it cannot read, and keeps libjack quiet while JUCE only looks for a
// JACK server.

#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "AppSettings.h"
#include "JackMessages.h"
#include "JackMidiInput.h"
#include "PluginProcessor.h"
#include "QuitSignals.h"

#include <iostream>

namespace tarnwick
{

class StandaloneApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override              { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override           { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override                    { return true; }
    void anotherInstanceStarted (const juce::String&) override    {}

    void initialise (const juce::String&) override
    {
        settings = AppSettings::open (getApplicationName());
        const auto jackChosen = isJackChosen (*settings);

        JackMessages::holdBack();

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            // No display: no window, but the audio still runs.
            pluginHolder = std::make_unique<juce::StandalonePluginHolder> (settings.get(), false);
        }
        else
        {
            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                settings.get(),
                false);
        }

        auto& holder = pluginHolder != nullptr ? *pluginHolder : *mainWindow->pluginHolder;
        const auto jackLines = JackMessages::release();

        if (jackChosen && ! isJackOpen (holder.deviceManager))
            reportJackFailure (jackLines);

        startJackMidi (holder);

        if (mainWindow == nullptr)
            return;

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

        if (settings != nullptr)
            settings->saveIfNeeded();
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
    static bool isJackChosen (juce::PropertiesFile& file)
    {
        const auto setup = file.getXmlValue ("audioSetup");
        return setup != nullptr && setup->getStringAttribute ("deviceType") == "JACK";
    }

    static bool isJackOpen (juce::AudioDeviceManager& deviceManager)
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        return device != nullptr && device->getTypeName() == "JACK" && device->isOpen();
    }

    void reportJackFailure (const juce::StringArray& jackLines)
    {
        std::cerr << getApplicationName() << ": could not open JACK, the audio device type in the settings"
                  << (jackLines.isEmpty() ? "" : "; libjack said:") << std::endl;

        for (const auto& line : jackLines)
            std::cerr << "  " << line << std::endl;
    }

    void startJackMidi (juce::StandalonePluginHolder& holder)
    {
        jackMidi = std::make_unique<JackMidiInput> (holder.deviceManager,
                                                    ClassicProcessor::standaloneMidi,
                                                    getApplicationName() + " MIDI");
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    QuitSignals quitSignals { [this] { systemRequestedQuit(); } };
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    std::unique_ptr<JackMidiInput> jackMidi;    // last, so it goes before the holder it listens to
};

} // namespace tarnwick

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()    { return new tarnwick::StandaloneApp(); }
