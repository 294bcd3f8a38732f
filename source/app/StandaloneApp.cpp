// The standalone application: the pedal's processor and face in a shell of our own (AppShell),
// on the audio and MIDI devices of the machine.
//
// It runs without a window when no display is available, has a JACK MIDI input while JACK is
// the audio device, quits through the same path as a window close on SIGINT, SIGTERM and
// SIGHUP (handled from before main), keeps its settings file safe (AppSettings), and keeps
// libjack quiet while JUCE only looks for a JACK server.

#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "AppSettings.h"
#include "AppShell.h"
#include "JackMessages.h"
#include "JackMidiInput.h"
#include "PluginProcessor.h"
#include "QuitSignals.h"

#include <iostream>

namespace tarnwick
{

// Holds the app's parts in the order they depend on each other: the settings, the holder that is
// given them, then the window and the MIDI input that refer to the holder. initialise() skips all
// of them for a command-line option and skips the window when there is no display, so shutdown()
// and systemRequestedQuit() have to cope with null pointers.
class StandaloneApp final : public juce::JUCEApplication,
                            private juce::ChangeListener
{
public:
    const juce::String getApplicationName() override              { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override           { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override                    { return true; }
    void anotherInstanceStarted (const juce::String&) override    {}

    void initialise (const juce::String& commandLine) override
    {
        // An option ends the run before the settings or devices are touched; shutdown() then finds
        // nothing to save.
        if (handleCommandLine (commandLine))
            return;

        settings = std::make_unique<AppSettings> (getApplicationName());
        // Read before the holder is given the same settings, so this is what was stored and not
        // what opening the devices made of it.
        const auto jackChosen = isJackChosen (*settings);

        // The lines held back while the holder is built are dropped, unless the settings asked for
        // JACK and it did not open: then they are printed as the explanation.
        JackMessages::holdBack();
        holder = std::make_unique<AppHolder> (getApplicationName(), *settings);
        const auto jackLines = JackMessages::release();

        if (jackChosen && ! isJackOpen (holder->deviceManager))
            reportJackFailure (jackLines);

        jackMidi = std::make_unique<JackMidiInput> (holder->deviceManager, ClassicProcessor::standaloneMidi,
                                                    getApplicationName() + " MIDI");

        // What keeps the audio from running, on stderr too (the window shows it as a notice).
        holder->deviceManager.addChangeListener (this);
        // Called by hand for a problem that arose before the listener was added. The callback
        // ignores its argument, so null will do.
        changeListenerCallback (nullptr);

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            // No display: no window, but the audio still runs.
            std::cout << getApplicationName() << ": no display, so running without a window (audio and MIDI only); "
                         "quit with Ctrl+C, SIGTERM or SIGHUP" << std::endl;
            // mainWindow stays null and onProblemChanged stays unset from here on.
            return;
        }

        RepaintPacer::slowDownJucesTimer();
        mainWindow = std::make_unique<AppWindow> (*holder, juce::LookAndFeel::getDefaultLookAndFeel()
                                                               .findColour (juce::ResizableWindow::backgroundColourId));
        settings->onProblemChanged = [this] (const juce::String& problem)
        {
            // shutdown() destroys the window before it clears this callback, so a problem reported
            // in between finds no window.
            if (mainWindow != nullptr)
                mainWindow->showSettingsProblem (problem);
        };
        // A problem that arose before the callback was set would otherwise not reach the window.
        mainWindow->showSettingsProblem (settings->getProblem());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // Comes first because changeListenerCallback() uses the holder without a null check.
        if (holder != nullptr)
            holder->deviceManager.removeChangeListener (this);

        // The MIDI input and the window refer to the holder, so they go before it. The settings
        // stay, since the holder was given a reference to them.
        jackMidi = nullptr;
        mainWindow = nullptr;
        holder = nullptr;

        if (settings != nullptr)
        {
            settings->onProblemChanged = nullptr;
            // Saving waits until the holder is gone, so that anything its destruction writes to
            // the settings is included. A false result becomes exit status 1.
            if (! settings->saveIfNeeded())
                setApplicationReturnValue (1);
        }
    }

    // Saves the plugin state while the holder still exists. If modal components are open, it
    // cancels them and tries again 100 ms later, so that the message loop can finish closing them
    // before the app quits. Each retry saves the state again.
    void systemRequestedQuit() override
    {
        if (holder != nullptr)
            holder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                // Looks the app up when the delay is over instead of capturing it, because it may
                // be gone by then.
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
    // Prints a problem when it first appears, not at every change message. An empty result is
    // remembered too, so a problem that goes away and returns is printed again: A, A, empty, A
    // prints A twice.
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        const auto problem = holder->audioProblem();
        if (problem != lastAudioProblem && problem.isNotEmpty())
            std::cerr << getApplicationName() << ": " << problem << std::endl;
        lastAudioProblem = problem;
    }

    // True when the command line was all there was to do.
    bool handleCommandLine (const juce::String& commandLine)
    {
        const auto arguments = juce::StringArray::fromTokens (commandLine, true);
        const auto name = getApplicationName();
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();

        if (arguments.isEmpty())
            return false;

        // One option is accepted per run; two arguments take the error branch below and end with
        // status 2.
        if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h"))
        {
            std::cout << name << " " << getApplicationVersion() << ", by Glimmerdun Audio: a polyphonic octave pedal. "
                         "It adds a voice one octave below and one above its audio input.\n\n"
                         "Usage: " << program << " [--help | --version]\n\n"
                       #if JUCE_WINDOWS
                         "It plays through Windows Audio or DirectSound (Options > Audio/MIDI Settings).\n"
                         "Audio input starts muted, to avoid a feedback loop. Ctrl+C in its console quits it,\n"
                         "saving what closing its window saves.\n\n"
                       #else
                         "It plays through ALSA or JACK (Options > Audio/MIDI Settings; JACK when a JACK server\n"
                         "answers at the first start). Audio input starts muted, to avoid a feedback loop.\n"
                         "Without a display it runs without a window; Ctrl+C, SIGTERM and SIGHUP quit it.\n\n"
                       #endif
                         "Settings: " << AppSettings::fileFor (name).getFullPathName()
                      << std::endl;
        }
        else if (arguments.size() == 1 && arguments[0] == "--version")
        {
            std::cout << name << " " << getApplicationVersion() << std::endl;
        }
        else
        {
            std::cerr << name << ": unknown option " << arguments[0].quoted() << "; " << program
                      << " --help says what it takes" << std::endl;
            setApplicationReturnValue (2);
        }

        // quit() only asks the message loop to stop, so the true result is what keeps initialise()
        // from going on to open devices.
        quit();
        return true;
    }

    // Without a stored setup the answer is no, so a JACK that fails to open is not reported to
    // someone who never chose it.
    static bool isJackChosen (juce::PropertySet& file)
    {
        const auto setup = file.getXmlValue ("audioSetup");
        return setup != nullptr && setup->getStringAttribute ("deviceType") == "JACK";
    }

    // The manager may have no device, or one of another type, so the type and the open state are
    // both checked.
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

    // Declared first, so it exists before initialise() runs and is destroyed after the members
    // below.
    QuitSignals quitSignals { [this] { systemRequestedQuit(); } };
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppHolder> holder;
    std::unique_ptr<AppWindow> mainWindow;
    std::unique_ptr<JackMidiInput> jackMidi;    // last, so it goes before the holder it listens to
    // Empty when the last check found no problem.
    juce::String lastAudioProblem;
};

} // namespace tarnwick

// JUCE's start-up code calls this function by its global name, so it stands outside the namespace.
// The separate declaration gives the definition a prototype.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()    { return new tarnwick::StandaloneApp(); }
