#include "AppShell.h"

#include "DesktopJack.h"
#include "FacePoll.h"
#include "FileIo.h"
#include "PluginEditor.h"
#include "SavedStateText.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <iostream>

namespace tarnwick
{

//==============================================================================
void AppDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes (types);

    // JUCE's own JACK type makes way for ours, at the head of the list: the first type that
    // has devices is the default, and JACK has devices only while a server answers.
    for (int i = types.size(); --i >= 0;)
        if (types.getUnchecked (i)->getTypeName() == "JACK")
            types.remove (i);

   #if ! JUCE_WINDOWS   // Windows has no JACK type (source/app/windows/DesktopJack.h)
    types.insert (0, new DesktopJackType (*this));
   #endif
}

//==============================================================================
namespace
{

constexpr const char* savedStateKey = "filterState";   // the keys JUCE's plug-in holder uses
constexpr int maxChannels = 64;

// A state the processor takes, found without touching the running one: two fresh processors
// that start from different knobs end up alike only when both took it.
bool processorTakes (const juce::MemoryBlock& data)
{
    std::unique_ptr<juce::AudioProcessor> first (createPluginFilter()), second (createPluginFilter());
    if (first == nullptr || second == nullptr || data.isEmpty())
        return false;

    for (auto* parameter : second->getParameters())
        parameter->setValue (1.0f - parameter->getValue());
    second->setCurrentProgram (1);

    first->setStateInformation (data.getData(), (int) data.getSize());
    second->setStateInformation (data.getData(), (int) data.getSize());

    juce::MemoryBlock a, b;
    first->getStateInformation (a);
    second->getStateInformation (b);
    return a == b;
}

} // namespace

AppHolder::AppHolder (const juce::String& name, juce::PropertySet& settingsToUse)
    : applicationName (name), settings (settingsToUse)
{
    shouldMuteInput.addListener (this);
    shouldMuteInput = settings.getBoolValue ("shouldMuteInput", true);

    createPlugin();

    deviceManager.addAudioCallback (this);
    deviceManager.addMidiInputDeviceCallback ({}, &player);
    openAudioDevices();

    reloadPluginState();
    player.setProcessor (processor.get());
}

AppHolder::~AppHolder()
{
    player.setProcessor (nullptr);
    processor = nullptr;

    saveAudioDeviceState();
    deviceManager.removeMidiInputDeviceCallback ({}, &player);
    deviceManager.removeAudioCallback (this);
}

void AppHolder::createPlugin()
{
    processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Standalone);
    processor->disableNonMainBuses();
    processor->setRateAndBufferSizeDetails (44100, 512);
}

void AppHolder::openAudioDevices()
{
    const auto saved = settings.getXmlValue ("audioSetup");
    const auto savedType = saved != nullptr ? saved->getStringAttribute ("deviceType") : juce::String();
    const auto known = [this, &savedType]
    {
        for (auto* type : deviceManager.getAvailableDeviceTypes())
            if (type->getTypeName() == savedType)
                return true;
        return false;
    }();

    // A saved device type wins: when its saved devices do not open, its default ones are
    // tried, never another type's (JUCE would take the first type that has devices).
    openError = deviceManager.initialise (processor->getMainBusNumInputChannels(),
                                          processor->getMainBusNumOutputChannels(),
                                          saved.get(), ! known, {}, nullptr);

    if (known && deviceManager.getCurrentAudioDevice() == nullptr)
        if (auto* type = deviceManager.getCurrentDeviceTypeObject(); type != nullptr && type->getTypeName() == savedType)
        {
            auto setup = deviceManager.getAudioDeviceSetup();
            const auto outputs = type->getDeviceNames (false), inputs = type->getDeviceNames (true);
            setup.outputDeviceName = outputs[type->getDefaultDeviceIndex (false)];
            setup.inputDeviceName = inputs[type->getDefaultDeviceIndex (true)];
            setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;

            if (setup.outputDeviceName.isNotEmpty() || setup.inputDeviceName.isNotEmpty())
                if (const auto error = deviceManager.setAudioDeviceSetup (setup, false); error.isEmpty())
                    openError.clear();
        }
}

juce::String AppHolder::audioProblem()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device == nullptr)
    {
        const auto saved = settings.getXmlValue ("audioSetup");
        const auto chosen = saved != nullptr ? saved->getStringAttribute ("deviceType") : juce::String();
        const auto current = deviceManager.getCurrentAudioDeviceType();

        if (chosen == "JACK" || current == "JACK")
            return "No audio: JACK, the device type in the settings, did not open (is the JACK server running?)";

        if (chosen.isNotEmpty() && chosen != current)
            return "No audio: " + chosen + ", the device type in the settings, did not open";

        if (openError.isNotEmpty())
            return "No audio: " + openError.upToFirstOccurrenceOf ("\n", false, false);

        return "No audio: no audio device was found";
    }

    if (! device->isOpen() || ! device->isPlaying())
        return "No audio: " + device->getName() + " (" + device->getTypeName() + ") has stopped"
               + (device->getTypeName() == "JACK" ? "; the JACK server has gone" : "");

    if (auto* jack = dynamic_cast<DesktopJackDevice*> (device))
        return jack->inputNotice();

    return {};
}

//==============================================================================
void AppHolder::savePluginState()
{
    if (processor == nullptr)
        return;

    juce::MemoryBlock data;
    processor->getStateInformation (data);
    settings.setValue (savedStateKey, data.toBase64Encoding());
}

void AppHolder::reloadPluginState()
{
    if (const auto data = SavedStateText::decode (settings.getValue (savedStateKey)); data && data->getSize() > 0)
        processor->setStateInformation (data->getData(), (int) data->getSize());
}

void AppHolder::saveAudioDeviceState()
{
    const auto xml = deviceManager.createStateXml();
    settings.setValue ("audioSetup", xml.get());
    settings.setValue ("shouldMuteInput", (bool) shouldMuteInput.getValue());
}

void AppHolder::valueChanged (juce::Value& value)
{
    muteInput = (bool) value.getValue();
}

//==============================================================================
void AppHolder::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                  float* const* outputs, int numOutputs, int numSamples,
                                                  const juce::AudioIODeviceCallbackContext& context)
{
    // Blocks no longer than the one the processor was prepared for, as JUCE's holder passes them.
    const auto maximum = juce::jmax (1, emptyBuffer.getNumSamples());
    const auto muted = muteInput.load();
    numInputs = juce::jmin (numInputs, maxChannels);
    numOutputs = juce::jmin (numOutputs, maxChannels);

    const float* in[maxChannels];
    float* out[maxChannels];

    for (int position = 0; position < numSamples;)
    {
        const auto length = juce::jmin (maximum, numSamples - position);

        for (int c = 0; c < numInputs; ++c)
            in[c] = muted ? emptyBuffer.getReadPointer (juce::jmin (c, emptyBuffer.getNumChannels() - 1))
                          : inputs[c] + position;
        for (int c = 0; c < numOutputs; ++c)
            out[c] = outputs[c] + position;

        player.audioDeviceIOCallbackWithContext (in, numInputs, out, numOutputs, length, context);
        position += length;
    }
}

void AppHolder::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    emptyBuffer.setSize (juce::jmax (1, device->getActiveInputChannels().countNumberOfSetBits()),
                         juce::jmax (1, device->getCurrentBufferSizeSamples()));
    emptyBuffer.clear();

    player.audioDeviceAboutToStart (device);
    player.setMidiOutput (deviceManager.getDefaultMidiOutput());
}

void AppHolder::audioDeviceStopped()
{
    player.setMidiOutput (nullptr);
    player.audioDeviceStopped();

    // Also on a server's loss, from its thread: the window hears of it from the manager.
    deviceManager.sendChangeMessage();
}

//==============================================================================
namespace
{

// JUCE's settings dialog: the device selector with the "Mute audio input" toggle above it.
class SettingsContent final : public juce::Component
{
public:
    SettingsContent (juce::AudioDeviceManager& manager, juce::Value& mute, int inputs, int outputs)
        : selector (manager, 0, inputs, 0, outputs, true, false, true, false)
    {
        setOpaque (true);
        muteButton.setClickingTogglesState (true);
        muteButton.getToggleStateValue().referTo (mute);
        addAndMakeVisible (selector);
        addAndMakeVisible (muteButton);
        addAndMakeVisible (muteLabel);
        muteLabel.attachToComponent (&muteButton, true);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    }

    void resized() override
    {
        const juce::ScopedValueSetter<bool> scope (resizing, true);
        auto r = getLocalBounds();
        const auto itemHeight = selector.getItemHeight();
        const auto top = r.removeFromTop (itemHeight);
        const auto separator = itemHeight >> 1;
        muteButton.setBounds ({ top.proportionOfWidth (0.35f), separator, top.proportionOfWidth (0.60f), itemHeight });
        r.removeFromTop (separator);
        selector.setBounds (r);
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (! resizing && child == &selector)
            fitSelector();
    }

    void fitSelector()
    {
        const auto itemHeight = selector.getItemHeight();
        setSize (getWidth(), selector.getHeight() + itemHeight + (itemHeight >> 1));
    }

private:
    juce::AudioDeviceSelectorComponent selector;
    juce::Label muteLabel { "Feedback Loop:", "Feedback Loop:" };
    juce::ToggleButton muteButton { "Mute audio input" };
    bool resizing = false;
};

void tellUser (const juce::String& title, const juce::String& text)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text);
}

} // namespace

void AppHolder::showAudioSettingsDialog()
{
    auto content = std::make_unique<SettingsContent> (deviceManager, shouldMuteInput,
                                                      processor->getMainBusNumInputChannels(),
                                                      processor->getMainBusNumOutputChannels());
    content->setSize (500, 550);
    content->fitSelector();

    juce::DialogWindow::LaunchOptions o;
    o.content.setOwned (content.release());
    o.dialogTitle = TRANS ("Audio/MIDI Settings");
    o.dialogBackgroundColour = o.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    o.launchAsync();
}

//==============================================================================
juce::File AppHolder::stateFileFolder() const
{
    const juce::File last (settings.getValue ("lastStateFile"));
    if (last != juce::File() && last.getParentDirectory().isDirectory())
        return last.getParentDirectory();

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return documents.isDirectory() ? documents : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File AppHolder::defaultStateFile() const
{
    const auto program = processor->getProgramName (processor->getCurrentProgram());
    const auto name = juce::File::createLegalFileName (applicationName + " - " + program);
    return stateFileFolder().getNonexistentChildFile (name, stateFileExtension, false);
}

void AppHolder::askUserToSaveState()
{
    stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Save current state"), defaultStateFile(),
                                                            juce::String ("*") + stateFileExtension);
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::warnAboutOverwriting;

    stateFileChooser->launchAsync (flags, [this] (const juce::FileChooser& chooser)
    {
        auto file = chooser.getResult();
        if (file == juce::File())
            return;

        // A name typed without an extension gets the state's, unless that names another file.
        if (file.getFileExtension().isEmpty())
            if (const auto withExtension = file.withFileExtension (stateFileExtension); ! withExtension.exists())
                file = withExtension;

        settings.setValue ("lastStateFile", file.getFullPathName());

        juce::MemoryBlock data;
        processor->getStateInformation (data);

        if (const auto error = FileIo::writeWhole (file, data.getData(), data.getSize()); error.isNotEmpty())
            tellUser (TRANS ("Error whilst saving"), "Could not save the state to " + file.getFullPathName() + ": " + error);
    });
}

void AppHolder::askUserToLoadState()
{
    stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), stateFileFolder(),
                                                            juce::String ("*") + stateFileExtension);
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    stateFileChooser->launchAsync (flags, [this] (const juce::FileChooser& chooser)
    {
        const auto file = chooser.getResult();
        if (file == juce::File())
            return;

        settings.setValue ("lastStateFile", file.getFullPathName());

        // A state is a few hundred bytes; anything beyond a megabyte is not one.
        const auto read = FileIo::readRegular (file, 1 << 20);

        if (read.error.isNotEmpty() && ! read.tooLarge)
        {
            tellUser (TRANS ("Error whilst loading"), "Could not read " + file.getFullPathName() + ": " + read.error);
            return;
        }

        if (read.tooLarge || ! processorTakes (read.bytes))
        {
            tellUser (TRANS ("Not a state"), "\"" + file.getFileName() + "\" is not a " + applicationName
                                             + " state; nothing was changed.");
            return;
        }

        processor->setStateInformation (read.bytes.getData(), (int) read.bytes.getSize());
    });
}

void AppHolder::resetToDefaultState (std::function<void()> beforeNewProcessor, std::function<void()> afterNewProcessor)
{
    player.setProcessor (nullptr);
    beforeNewProcessor();
    processor = nullptr;

    settings.removeValue (savedStateKey);

    createPlugin();
    afterNewProcessor();
    player.setProcessor (processor.get());
}

//==============================================================================
namespace
{

// A notice across the window, as JUCE's "input muted" bar: a line of text and a button.
class NoticeBar final : public juce::Component
{
public:
    // Three of them fit below the footswitch's learn button.
    static constexpr int height = 24;

    NoticeBar (juce::Colour fillColour, juce::Colour lineColour, const juce::String& buttonText)
        : fill (fillColour), line (lineColour), button (buttonText)
    {
        setOpaque (true);
        text.setColour (juce::Label::textColourId, juce::Colours::black);
        text.setMinimumHorizontalScale (0.7f);
        addAndMakeVisible (text);
        if (buttonText.isNotEmpty())
            addAndMakeVisible (button);
    }

    void setText (const juce::String& newText)
    {
        text.setText (newText, juce::dontSendNotification);
        text.setTooltip (newText);
    }

    juce::String getText() const { return text.getText(); }

    void paint (juce::Graphics& g) override
    {
        auto r = getLocalBounds();
        g.setColour (line);
        g.fillRect (r.removeFromTop (1));
        g.setColour (fill);
        g.fillRect (r);
    }

    void resized() override
    {
        auto r = getLocalBounds().withTrimmedTop (1).reduced (5, 3);
        if (button.isVisible())
            button.setBounds (r.removeFromRight (70));
        text.setBounds (r);
    }

    juce::TextButton& getButton() { return button; }

private:
    juce::Colour fill, line;
    juce::Label text;
    juce::TextButton button;
};

// Behind the notices: the face's colour over the strip of text lines they would cut through.
class NoticeShelf final : public juce::Component
{
public:
    NoticeShelf()                           { setOpaque (true); setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics& g) override { g.fillAll (ClassicEditor::faceColour()); }
};

} // namespace

class AppWindow::Content final : public juce::Component,
                                 private juce::Value::Listener
{
public:
    Content (AppHolder& h)
        : holder (h),
          muteBar (juce::Colours::lightgoldenrodyellow, juce::Colours::darkgoldenrod, "Settings..."),
          audioBar (juce::Colour (0xfff8d8d4), juce::Colour (0xffb62d26), "Settings..."),
          settingsBar (juce::Colour (0xfff8d8d4), juce::Colour (0xffb62d26), {})
    {
        muteBar.setText ("Audio input is muted to avoid feedback loop");
        muteBar.setName ("Input muted notice");
        audioBar.setName ("Audio notice");
        settingsBar.setName ("Settings notice");

        for (auto* bar : { &muteBar, &audioBar })
            bar->getButton().onClick = [this] { holder.showAudioSettingsDialog(); };

        createEditor();

        addChildComponent (shelf);
        for (auto* bar : { &muteBar, &audioBar, &settingsBar })
            addChildComponent (bar);

        muted.referTo (holder.getMuteInputValue());
        muted.addListener (this);
        valueChanged (muted);
    }

    ~Content() override
    {
        deleteEditor();
    }


    void createEditor()
    {
        auto& processor = holder.getProcessor();
        editor.reset (processor.hasEditor() ? processor.createEditorIfNeeded()
                                            : new juce::GenericAudioProcessorEditor (processor));
        addAndMakeVisible (editor.get(), 0);
        setSize (editor->getWidth(), editor->getHeight());
        resized();

        // The face's poll on the message loop's own clock.
        if (auto* face = dynamic_cast<ClassicEditor*> (editor.get()))
        {
            facePoll = std::make_unique<FacePoll> (ClassicEditor::pollHz, [face] { face->poll(); });
            if (facePoll->isRunning())
                face->pollExternally();
        }
    }

    void deleteEditor()
    {
        facePoll = nullptr;

        if (editor != nullptr)
        {
            holder.getProcessor().editorBeingDeleted (editor.get());
            editor = nullptr;
        }
    }

    void setAudioNotice (const juce::String& text)   { show (audioBar, text); }
    void setSettingsNotice (const juce::String& text) { show (settingsBar, text); }

    juce::Rectangle<int> faceBounds() const
    {
        return editor != nullptr ? editor->getBounds() : getLocalBounds();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff18171a));
    }

    void resized() override
    {
        // The face keeps its own size and place; the bars lie over its bottom edge.
        if (editor != nullptr)
            editor->setTopLeftPosition (0, 0);

        auto r = faceBounds();
        auto anyShown = false;
        for (auto* bar : { &settingsBar, &audioBar, &muteBar })
        {
            if (bar->isVisible())
                bar->setBounds (r.removeFromBottom (NoticeBar::height));
            anyShown = anyShown || bar->isVisible();
        }

        // The face's text lines go while notices show, rather than being cut in half by them.
        const auto face = faceBounds();
        const auto stripTop = dynamic_cast<ClassicEditor*> (editor.get()) != nullptr ? ClassicEditor::textStripTop : r.getBottom();
        shelf.setBounds (face.withTop (juce::jmin (stripTop, r.getBottom())).withBottom (r.getBottom()));
        shelf.setVisible (anyShown && ! shelf.getBounds().isEmpty());
    }

private:
    void show (NoticeBar& bar, const juce::String& text)
    {
        if (bar.isVisible() == text.isNotEmpty() && bar.getText() == text)
            return;

        bar.setText (text);
        bar.setVisible (text.isNotEmpty());
        resized();
    }

    void valueChanged (juce::Value&) override
    {
        muteBar.setVisible ((bool) muted.getValue());
        resized();
    }

    AppHolder& holder;
    NoticeShelf shelf;
    NoticeBar muteBar, audioBar, settingsBar;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<FacePoll> facePoll;
    juce::Value muted;
};

//==============================================================================
namespace
{
    constexpr int idleJuceRateHz = 1;
    constexpr int lingerMs = 1000;   // longer than a tooltip's delay
    int frameMs = 16;
}

void RepaintPacer::slowDownJucesTimer()
{
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());

    for (auto& display : displays.displays)
    {
        const auto rate = display.verticalFrequencyHz.value_or (0.0);
        if (rate >= 30.0 && rate <= 240.0 && display.isMain)
            frameMs = juce::roundToInt (1000.0 / rate);

        display.verticalFrequencyHz = (double) idleJuceRateHz;
    }
}

void RepaintPacer::activity()
{
    lastActivity = juce::Time::getMillisecondCounter();
    if (! isTimerRunning())
        startTimer (frameMs);
}

void RepaintPacer::timerCallback()
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        juce::ComponentPeer::getPeer (i)->performAnyPendingRepaintsNow();

    // A menu, dialog or tooltip of ours is open: it is painted as JUCE would paint it.
    const auto now = juce::Time::getMillisecondCounter();
    if (juce::Desktop::getInstance().getNumComponents() > 1)
        lastActivity = now;
    else if (now - lastActivity > (juce::uint32) lingerMs)
        stopTimer();
}

// Hears every repaint that the window's components ask for (they all reach the window);
// the window itself is painted by its peer, which never asks this to paint.
struct AppWindow::RepaintWatch final : juce::CachedComponentImage
{
    explicit RepaintWatch (AppWindow& w) : window (w) {}

    void paint (juce::Graphics& g) override   { window.paintEntireComponent (g, true); }
    bool invalidateAll() override             { window.pacer.activity(); return true; }
    bool invalidate (const juce::Rectangle<int>&) override   { window.pacer.activity(); return true; }
    void releaseResources() override          {}

    AppWindow& window;
};

// A window manager may place a new window itself, or report it at its frame's corner while it
// frames it, when it handles the window late (a loaded machine): for a few seconds after the
// window shows, until the mouse is pressed in it, it is put back where it was asked to be.
struct AppWindow::KeepPlace final : juce::Timer
{
    static constexpr juce::uint32 forMs = 3000;

    KeepPlace (AppWindow& w, juce::Point<int> where) : window (w), wanted (where) {}

    void start()
    {
        startedMs = juce::Time::getMillisecondCounter();
        startTimer (100);
    }

    void timerCallback() override
    {
        if (window.getPosition() != wanted)
            window.setTopLeftPosition (wanted);

        if (juce::Time::getMillisecondCounter() - startedMs > forMs)
            stopTimer();
    }

    AppWindow& window;
    const juce::Point<int> wanted;
    juce::uint32 startedMs = 0;
};

//==============================================================================
AppWindow::AppWindow (AppHolder& h, juce::Colour background)
    : juce::DocumentWindow (h.applicationName, background,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      holder (h)
{
    setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
    juce::Component::addAndMakeVisible (optionsButton);
    optionsButton.addListener (this);
    optionsButton.setTriggeredOnMouseDown (true);

    content = std::make_unique<Content> (holder);
    setContentNonOwned (content.get(), true);
    setResizable (false, false);

    // Where the settings put it, kept on a display; centred on the main one otherwise.
    const auto width = getWidth(), height = getHeight();
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    constexpr int unset = -100;
    const auto x = holder.settings.getIntValue ("windowX", unset);
    const auto y = holder.settings.getIntValue ("windowY", unset);

    if (x != unset && y != unset)
    {
        const auto limits = displays.getDisplayForRect ({ x, y, width, height })->userArea;
        setBounds (juce::jlimit (limits.getX(), juce::jmax (limits.getX(), limits.getRight() - width), x),
                   juce::jlimit (limits.getY(), juce::jmax (limits.getY(), limits.getBottom() - height), y),
                   width, height);
    }
    else
    {
        const auto area = displays.getPrimaryDisplay()->userArea;
        setBounds (area.getCentreX() - width / 2, area.getCentreY() - height / 2, width, height);
    }

    lastPosition = getPosition();
    keepPlace = std::make_unique<KeepPlace> (*this, lastPosition);

    holder.deviceManager.addChangeListener (this);
    updateAudioNotice();
    setCachedComponentImage (new RepaintWatch (*this));
    addMouseListener (this, true);
}

AppWindow::~AppWindow()
{
    removeMouseListener (this);
    tooltips = nullptr;
    setCachedComponentImage (nullptr);
    holder.deviceManager.removeChangeListener (this);
    const auto where = keepPlace->isTimerRunning() ? keepPlace->wanted : getPosition();
    keepPlace = nullptr;
    holder.settings.setValue ("windowX", where.x);
    holder.settings.setValue ("windowY", where.y);

    clearContentComponent();
    content = nullptr;
}

void AppWindow::closeButtonPressed()
{
    holder.savePluginState();
    juce::JUCEApplicationBase::quit();
}

void AppWindow::resized()
{
    juce::DocumentWindow::resized();
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);

    // A size forced on the window from outside is undone; the face never stretches.
    if (content == nullptr || keepingSize)
        return;

    const auto border = getContentComponentBorder();
    const auto face = content->faceBounds();
    const auto width = face.getWidth() + border.getLeftAndRight();
    const auto height = face.getHeight() + border.getTopAndBottom();

    if (getWidth() != width || getHeight() != height)
    {
        // Back where it was too: a window manager may have moved it to fit the forced size.
        keepingSize = true;
        juce::Component::SafePointer<AppWindow> self (this);
        juce::MessageManager::callAsync ([self, width, height]
        {
            if (self != nullptr)
            {
                self->setBounds (self->lastPosition.x, self->lastPosition.y, width, height);
                self->keepingSize = false;
            }
        });
    }
}

// JUCE's tooltip window looks at the mouse ten times a second, all the time: it is there only
// while the mouse is over the window.
void AppWindow::mouseEnter (const juce::MouseEvent&)
{
    if (tooltips == nullptr)
        tooltips = std::make_unique<juce::TooltipWindow> (nullptr, 700);
}

void AppWindow::mouseExit (const juce::MouseEvent& e)
{
    if (! getLocalBounds().contains (e.getEventRelativeTo (this).getPosition()))
        tooltips = nullptr;
}

void AppWindow::parentSizeChanged()
{
    // The displays were read again, with their own rates.
    juce::DocumentWindow::parentSizeChanged();
    RepaintPacer::slowDownJucesTimer();
    pacer.activity();
}

void AppWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();

    if (isShowing() && keepPlace != nullptr && ! keepPlace->isTimerRunning() && keepPlace->startedMs == 0)
        keepPlace->start();
}

void AppWindow::mouseDown (const juce::MouseEvent&)
{
    if (keepPlace != nullptr)
        keepPlace->stopTimer();
}

void AppWindow::moved()
{
    juce::DocumentWindow::moved();

    if (keepPlace != nullptr && keepPlace->isTimerRunning())
        return;

    if (content != nullptr && ! keepingSize
        && getWidth() == content->faceBounds().getWidth() + getContentComponentBorder().getLeftAndRight()
        && getHeight() == content->faceBounds().getHeight() + getContentComponentBorder().getTopAndBottom())
        lastPosition = getPosition();
}

void AppWindow::showSettingsProblem (const juce::String& problem)
{
    content->setSettingsNotice (problem);
}

void AppWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateAudioNotice();
}

void AppWindow::updateAudioNotice()
{
    content->setAudioNotice (holder.audioProblem());
}

void AppWindow::buttonClicked (juce::Button*)
{
    juce::PopupMenu m;
    m.addItem (1, TRANS ("Audio/MIDI Settings..."));
    m.addSeparator();
    m.addItem (2, TRANS ("Save current state..."));
    m.addItem (3, TRANS ("Load a saved state..."));
    m.addSeparator();
    m.addItem (4, TRANS ("Reset to default state"));

    juce::Component::SafePointer<AppWindow> self (this);
    m.showMenuAsync (juce::PopupMenu::Options(), [self] (int result)
    {
        if (self != nullptr && result != 0)
            self->handleMenuResult (result);
    });
}

void AppWindow::handleMenuResult (int result)
{
    switch (result)
    {
        case 1:  holder.showAudioSettingsDialog(); break;
        case 2:  holder.askUserToSaveState(); break;
        case 3:  holder.askUserToLoadState(); break;
        case 4:  confirmReset(); break;
        default: break;
    }
}

void AppWindow::confirmReset()
{
    juce::Component::SafePointer<AppWindow> self (this);
    juce::AlertWindow::showOkCancelBox (
        juce::MessageBoxIconType::QuestionIcon, TRANS ("Reset to default state"),
        "Set the knobs, the footswitch and the program to their defaults and forget every learned "
        "MIDI controller?",
        TRANS ("Reset"), TRANS ("Cancel"), nullptr,
        juce::ModalCallbackFunction::create ([self] (int chosen)
        {
            if (self == nullptr || chosen == 0)
                return;

            self->holder.resetToDefaultState ([self] { self->content->deleteEditor(); },
                                              [self] { self->content->createEditor(); });
        }));
}

} // namespace tarnwick
