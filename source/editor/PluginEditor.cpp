#include "PluginEditor.h"

#include "BinaryData.h"

#include <cmath>

//==============================================================================
ClassicLook::~ClassicLook() = default;

void ClassicLook::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                        const juce::Colour& backgroundColour,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    if (button.getName() != footswitchName)
    {
        juce::LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour,
                                                    shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
        return;
    }

    // The switch shows no state of its own; the lamp and caption do. It only gives way under the foot.
    const float d = shouldDrawButtonAsDown ? 58.0f : 62.0f;
    const float x0 = ((float) button.getWidth() - d) / 2.0f;
    const float y0 = ((float) button.getHeight() - d) / 2.0f;

    g.setColour (juce::Colour (0xff36393c));
    g.fillEllipse (x0 - 3.0f, y0 - 3.0f, juce::jmax (0.0f, d + 6.0f), juce::jmax (0.0f, d + 6.0f));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffeeeeea), x0, y0,
                                             juce::Colour (0xff777c81), x0 + d, y0 + d, false));
    g.fillEllipse (x0, y0, d, d);

    g.setColour (juce::Colour (0xff555a60));
    g.drawEllipse (x0 + 7.0f, y0 + 7.0f, juce::jmax (0.0f, d - 14.0f), juce::jmax (0.0f, d - 14.0f), 2.0f);
}

void ClassicLook::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The footswitch's text names its state for accessibility only.
    if (button.getName() == footswitchName)
        return;

    juce::LookAndFeel_V2::drawButtonText (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

void ClassicLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                    float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                    juce::Slider&)
{
    const float bx = (float) x + 9.0f;
    const float by = (float) y + 9.0f;
    const float w = juce::jmax ((float) width - 18.0f, 0.0f);
    const float h = juce::jmax ((float) height - 18.0f, 0.0f);

    const float d = juce::jmin (w, h);
    const float cx = bx + w / 2.0f;
    const float cy = by + h / 2.0f;
    const float left = cx - d / 2.0f;
    const float top = cy - d / 2.0f;

    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillEllipse (left + 3.0f, top + 6.0f, d, d);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4d4b47), left, top,
                                             juce::Colour (0xff08090b), left + d, top + d, false));
    g.fillEllipse (left, top, d, d);

    g.setColour (juce::Colour (0xff77736a));
    g.drawEllipse (left, top, d, d, 2.0f);

    // Angle 0 points up and grows clockwise; the pointer stops short of the rim.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const float r = 0.38f * d;
    const float s = std::sin (angle);
    const float c = std::cos (angle);

    g.setColour (juce::Colour (0xffffedca));
    g.drawLine (cx + 0.45f * r * s, cy - 0.45f * r * c, cx + r * s, cy - r * c, 4.0f);
}

//==============================================================================
// A popup-menu click never reaches the button itself, so it neither arms a learn nor draws
// the button pressed.
void LearnButton::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
    {
        juce::TextButton::mouseDown (e);
        return;
    }

    if (onPopupMenu != nullptr)
        onPopupMenu();
}

void LearnButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::TextButton::mouseDrag (e);
}

void LearnButton::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::TextButton::mouseUp (e);
}

//==============================================================================
namespace
{
    const juce::Colour face { 0xffe8dfcf };
    const juce::Colour headerColour { 0xffb62d26 };
    const juce::Colour makerColour { 0xfffaf0dc };
    const juce::Colour frameColour { 0xff18171a };
    const juce::Colour screwHeadColour { 0xff6a6864 };
    const juce::Colour screwSlotColour { 0xffd2d0c8 };
    const juce::Colour lampOnColour { 0xffe02e25 };
    const juce::Colour lampOffColour { 0xff463c36 };
    const juce::Colour lampRingColour { 0xff55504a };
    const juce::Colour stateCaptionColour { 0xff292326 };
    const juce::Colour footerColour { 0xff2e2728 };

    const char* const learnTooltip =
        "Click, then move a MIDI CC controller. Repeated CC assignments are rejected; "
        "click again to cancel. Bypass uses absolute CC: 127 engaged, 0 bypassed.";

    namespace controls = tarnwick::controls;
}

//==============================================================================
// The whole face, controls included, kept in an image at the display's scale. A control that
// repaints renders only its own area again; the timer's poll, 20 times a second, draws nothing
// when the footswitch's state is the one the image shows, since the face on screen is then
// already current, and a repaint of the whole editor is one blit. The image is used only where
// it lands on whole pixels (a whole-number scale); at other scales the face is painted as it is.
struct ClassicEditor::FaceCache final : juce::CachedComponentImage
{
    explicit FaceCache (ClassicEditor& e) : editor (e) {}

    // The timer's repaint of the whole editor.
    void poll()
    {
        const juce::ScopedValueSetter<bool> inPoll (polling, true);
        editor.repaint();
    }

    void paint (juce::Graphics& g) override
    {
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto bounds = editor.getLocalBounds();

        if (scale < 1.0f || scale != std::round (scale) || bounds.isEmpty())
        {
            editor.paintEntireComponent (g, false);
            return;
        }

        const auto imageBounds = bounds * (int) scale;
        if (image.getBounds() != imageBounds)
        {
            image = juce::Image (juce::Image::ARGB, imageBounds.getWidth(), imageBounds.getHeight(), true);
            valid.clear();
        }

        if (! valid.containsRectangle (bounds))
        {
            if (valid.isEmpty())
                shown = editor.engaged() ? engagedShown : bypassedShown;

            juce::Graphics imageGraphics (image);
            auto& context = imageGraphics.getInternalContext();
            context.addTransform (juce::AffineTransform::scale (scale));
            for (const auto& area : valid)
                context.excludeClipRectangle (area);

            context.setFill (juce::Colours::transparentBlack);
            context.fillRect (bounds, true);
            context.setFill (juce::Colours::black);

            editor.paintEntireComponent (imageGraphics, true);
            valid = bounds;

            // Switched while it was being painted: the next poll paints it again.
            if (shown != (editor.engaged() ? engagedShown : bypassedShown))
                shown = unknownShown;
        }

        g.setColour (juce::Colours::black.withAlpha (editor.getAlpha()));
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale), false);
    }

    bool invalidateAll() override
    {
        // Of what the editor paints itself only the footswitch's state changes; the controls
        // ask for their own areas.
        if (polling && shown == (editor.engaged() ? engagedShown : bypassedShown))
            return false;

        valid.clear();
        shown = unknownShown;
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        valid.subtract (area);
        return true;
    }

    void releaseResources() override
    {
        image = {};
        valid.clear();
        shown = unknownShown;
    }

private:
    ClassicEditor& editor;
    juce::Image image;
    juce::RectangleList<int> valid;
    enum { unknownShown, engagedShown, bypassedShown } shown = unknownShown;   // by the image
    bool polling = false;
};

ClassicEditor::ClassicEditor (ClassicProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setLookAndFeel (&look);

    // The resource's own size: the decoder must not read past the embedded bytes. Decoded here,
    // not through JUCE's image cache, whose timer would wake every 2 s while the face shows.
    logo = juce::ImageFileFormat::loadFrom (BinaryData::tarnwickLogo_png, (size_t) BinaryData::tarnwickLogo_pngSize);

    addAndMakeVisible (programBox);
    for (int i = 0; i < controls::numPrograms; ++i)
        programBox.addItem (processorRef.getProgramName (i), i + 1);
    // Opening the editor must not re-apply the current program over moved knobs.
    programBox.setSelectedId (processorRef.getCurrentProgram() + 1, juce::dontSendNotification);
    programBox.onChange = [this] { processorRef.setCurrentProgram (programBox.getSelectedId() - 1); };

    for (int i = 0; i < controls::numKnobs; ++i)
    {
        auto& knob = knobs[(size_t) i];
        addAndMakeVisible (knob);
        knob.setName (ClassicProcessor::knobName (i));
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 22);
        knob.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xff18171c));
        knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        knob.setDoubleClickReturnValue (true, controls::knobs[i].defaultValue, juce::ModifierKeys::altModifier);
        knobAttachments[(size_t) i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.params, ClassicProcessor::knobId (i), knob);

        auto& label = knobLabels[(size_t) i];
        addAndMakeVisible (label);
        label.setText (juce::String (ClassicProcessor::knobName (i)).toUpperCase(), juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, juce::Colour (0xff15141b));
        label.setFont (juce::Font (16.0f, juce::Font::bold));
    }

    for (int t = 0; t < controls::numTargets; ++t)
    {
        auto& button = learnButtons[(size_t) t];
        addAndMakeVisible (button);
        button.setButtonText (t == controls::footswitchTarget ? "LEARN BYPASS" : "MIDI LEARN");
        // Two separate atomic steps: the audio thread may take the armed learn in between.
        button.onClick = [this, t]
        {
            if (processorRef.learnTarget.load (std::memory_order_acquire) == t)
                processorRef.learnTarget.store (-1, std::memory_order_release);
            else
                processorRef.learnTarget.store (t, std::memory_order_release);
        };
        button.onPopupMenu = [this, t]
        {
            // JUCE's menu window needs a display to place itself on.
            if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
                return;

            learnMenu (t).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&learnButtons[(size_t) t]));
        };
        button.setTooltip (learnTooltip);
    }

    addAndMakeVisible (footswitch);
    footswitch.setName (ClassicLook::footswitchName);
    footswitch.setButtonText ("BYPASS");
    footswitch.setClickingTogglesState (true);
    footswitchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processorRef.params, controls::footswitchId, footswitch);

    setSize (640, 800);
    setCachedComponentImage (new FaceCache (*this));

    timerCallback();
    startTimerHz (pollHz);
}

void ClassicEditor::pollExternally()
{
    stopTimer();
}

ClassicEditor::~ClassicEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

juce::PopupMenu ClassicEditor::learnMenu (int target)
{
    juce::PopupMenu menu;
    const auto assigned = processorRef.assignedController (target);

    if (assigned == controls::noController)
        menu.addItem ("No controller learned", false, false, nullptr);
    else
        menu.addItem ("Forget CC " + juce::String (assigned), [this, target] { forgetController (target); });

    return menu;
}

void ClassicEditor::forgetController (int target)
{
    // As a host sets it, so a host records the change; the poll shows it.
    auto* parameter = processorRef.params.getParameter (controls::assignmentIdOf (target));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) controls::noController));
}

juce::String ClassicEditor::versionLine()
{
   #if TARNWICK_RELEASE_BUILD
    return "v" JucePlugin_VersionString;
   #else
    return "v" JucePlugin_VersionString " / DEVELOPMENT";
   #endif
}

void ClassicEditor::paint (juce::Graphics& g)
{
    g.fillAll (face);

    g.setColour (headerColour);
    g.fillRect (0, 0, getWidth(), 67);

    g.setColour (makerColour);
    const juce::Font makerFont (17.0f, juce::Font::bold);
    g.setFont (makerFont);
    g.drawText ("GLIMMERDUN AUDIO", 26, 22, 330, 29, juce::Justification::left, true);

    // The edition's mark: a cream badge just after the maker's name.
    if (const juce::String mark (processorRef.edition.faceMark); mark.isNotEmpty())
    {
        const juce::Font markFont (14.0f, juce::Font::bold);
        const auto x = 26.0f + makerFont.getStringWidthFloat ("GLIMMERDUN AUDIO") + 14.0f;
        const juce::Rectangle<float> badge (x, 24.0f, markFont.getStringWidthFloat (mark) + 18.0f, 25.0f);
        g.fillRoundedRectangle (badge, 4.0f);
        g.setColour (headerColour);
        g.setFont (markFont);
        g.drawText (mark, badge, juce::Justification::centred, false);
    }

    if (logo.isValid())
        g.drawImage (logo, juce::Rectangle<float> (28.0f, 78.0f, 584.0f, 224.0f), juce::RectanglePlacement::centred);

    g.setColour (frameColour.withAlpha (0.18f));
    g.drawRoundedRectangle (12.0f, 12.0f, 616.0f, 776.0f, 10.0f, 2.0f);

    for (const auto& screw : { juce::Point<float> (23.0f, 79.0f), juce::Point<float> (607.0f, 79.0f),
                               juce::Point<float> (23.0f, 765.0f), juce::Point<float> (607.0f, 765.0f) })
    {
        g.setColour (screwHeadColour);
        g.fillEllipse (screw.x, screw.y, 10.0f, 10.0f);
        g.setColour (screwSlotColour);
        g.drawLine (screw.x + 2.0f, screw.y + 5.0f, screw.x + 8.0f, screw.y + 5.0f, 1.5f);
    }

    // One reading, so that the lamp and its caption always agree.
    const auto on = engaged();

    g.setColour (on ? lampOnColour : lampOffColour);
    g.fillEllipse (311.0f, 552.0f, 18.0f, 18.0f);
    g.setColour (lampRingColour);
    g.drawEllipse (310.0f, 551.0f, 20.0f, 20.0f, 2.0f);

    g.setColour (stateCaptionColour);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText (on ? "ENGAGED" : "BYPASSED", 240, 671, 160, 20, juce::Justification::centred, true);

    g.setColour (footerColour);
    g.setFont (juce::Font (12.0f));
    g.drawText ("POLYPHONIC OCTAVE GENERATOR", 20, 744, 600, 22, juce::Justification::centred, true);
    g.setFont (juce::Font (10.0f));
    g.drawText (versionLine(), 20, 770, 600, 18, juce::Justification::centred, true);
}

juce::Colour ClassicEditor::faceColour() { return face; }

void ClassicEditor::resized()
{
    programBox.setBounds (370, 22, 240, 30);

    for (int i = 0; i < controls::numKnobs; ++i)
    {
        knobLabels[(size_t) i].setBounds (48 + 184 * i, 320, 176, 25);
        knobs[(size_t) i].setBounds (60 + 184 * i, 350, 152, 152);
        learnButtons[(size_t) i].setBounds (74 + 184 * i, 505, 124, 27);
    }

    footswitch.setBounds (263, 591, 114, 72);
    learnButtons[3].setBounds (250, 698, 140, 28);
}

ClassicEditor::Shown ClassicEditor::current() const
{
    Shown now;
    now.armed = processorRef.learnTarget.load (std::memory_order_acquire);
    for (int t = 0; t < controls::numTargets; ++t)
        now.assigned[(size_t) t] = processorRef.assignedController (t);
    now.engaged = engaged();
    return now;
}

void ClassicEditor::show (const Shown& now)
{
    for (int t = 0; t < controls::numTargets; ++t)
    {
        const int assigned = now.assigned[(size_t) t];

        juce::String text;
        if (now.armed == t)
            text = "MOVE CC...";
        else if (assigned < 0)
            text = t == controls::footswitchTarget ? "LEARN BYPASS" : "MIDI LEARN";
        else
            text = "CC " + juce::String (assigned);

        learnButtons[(size_t) t].setButtonText (text);
    }

    footswitch.setButtonText (now.engaged ? "ENGAGED" : "BYPASSED");
}

void ClassicEditor::timerCallback()
{
    // Shown, never chosen: choosing would set the knobs to the program's values. Checked on
    // every poll, so that a choice in the box that did not take is undone too.
    const auto program = processorRef.getCurrentProgram();
    if (programBox.getSelectedId() != program + 1)
        programBox.setSelectedId (program + 1, juce::dontSendNotification);

    const auto now = current();
    const bool changed = lastShown != now;
    if (changed)
    {
        show (now);
        lastShown = now;
    }

    // The cached face is checked on every poll: the footswitch may have switched while it was
    // being painted. Painted as it is, the face is repainted when the footswitch changed.
    if (auto* cache = dynamic_cast<FaceCache*> (getCachedComponentImage()))
        cache->poll();
    else if (changed)
        repaint();
}
