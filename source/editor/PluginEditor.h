#pragma once

#include "PluginDisplay.h"
#include "PluginProcessor.h"

#include <array>
#include <memory>
#include <optional>

// Dark round knobs with a light pointer and a domed footswitch; everything else is V4.
class ClassicLook : public juce::LookAndFeel_V4
{
public:
    ClassicLook() = default;
    ~ClassicLook() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    // The one button that is drawn as the footswitch carries this component name.
    static constexpr const char* footswitchName = "Pedal footswitch";
};

// A learn button: a left click arms or cancels its learn; a right click opens its menu.
class LearnButton : public juce::TextButton
{
public:
    std::function<void()> onPopupMenu;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
};

// The fixed 640 x 800 pedal face.
class ClassicEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    explicit ClassicEditor (ClassicProcessor&);
    ~ClassicEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The face's last line: the version, and "DEVELOPMENT" on a build that is not a release.
    static juce::String versionLine();

    // The colour of the face, and the top of its strip of text lines below the footswitch's
    // learn button: what an owner may cover with notices of its own.
    static juce::Colour faceColour();
    static constexpr int textStripTop = 736;

    // The face follows the processor by a poll, 20 times a second, on a timer of its own. An
    // owner with a cheaper clock stops that timer and calls poll() itself, at the same rate.
    static constexpr int pollHz = 20;
    void pollExternally();
    void poll()   { timerCallback(); }

private:
    struct FaceCache;

    // What the poll last showed: when none of it changed, a poll does no more than compare.
    struct Shown
    {
        int armed = -1;
        std::array<int, tarnwick::controls::numTargets> assigned {};
        bool engaged = false;

        bool operator== (const Shown& other) const
        {
            return armed == other.armed && assigned == other.assigned && engaged == other.engaged;
        }

        bool operator!= (const Shown& other) const   { return ! (*this == other); }
    };

    void timerCallback() override;
    Shown current() const;
    void show (const Shown&);
    bool engaged() const   { return processorRef.footswitchEngaged(); }
    juce::PopupMenu learnMenu (int target);
    void forgetController (int target);

    // Declaration order matters: look outlives every control, and each attachment
    // goes before the control it is attached to.
    plugin_display::EditorShown shown;
    ClassicProcessor& processorRef;
    std::optional<Shown> lastShown;
    ClassicLook look;
    juce::Image logo;
    juce::ComboBox programBox;
    std::array<juce::Slider, tarnwick::controls::numKnobs> knobs;
    std::array<juce::Label, tarnwick::controls::numKnobs> knobLabels;
    std::array<LearnButton, tarnwick::controls::numTargets> learnButtons;
    juce::TextButton footswitch;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, tarnwick::controls::numKnobs> knobAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> footswitchAttachment;

    friend struct ClassicEditorTestAccess; // the tests reach the controls and the poll through this

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClassicEditor)
};
