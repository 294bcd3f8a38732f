// The editor as a window shows it: kept in an image between paints, drawn again only where
// something asked for it, and always the same pixels as the editor painted afresh.

#include "PluginEditor.h"
#include "editor_test_access.h"
#include "message_pump.h"
#include "image_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{

// The areas that the window's content asks to have drawn again, collected as a window's peer does.
struct RepaintRequests final : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { areas.add (everything); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return false; }
    void releaseResources() override {}

    juce::Rectangle<int> everything;
    juce::RectangleList<int> areas;
};

// A window: its content holds the editor at an offset (whole pixels at every scale tried here),
// and its screen keeps what was drawn on it. A refresh draws, at the window's scale, only the
// areas asked for since the last refresh.
struct Window : juce::Component
{
    Window (juce::Component& editorToShow, float scaleToUse)
        : editor (editorToShow), scale (scaleToUse)
    {
        addAndMakeVisible (editor);
        editor.setTopLeftPosition (2, 28);
        setSize (editor.getWidth() + 4, editor.getHeight() + 30);
        requests->everything = getLocalBounds();
        setCachedComponentImage (requests);
        setVisible (true);

        screen = juce::Image (juce::Image::RGB, juce::roundToInt ((float) getWidth() * scale),
                              juce::roundToInt ((float) getHeight() * scale), true);
        requests->areas = getLocalBounds();
    }

    ~Window() override { removeChildComponent (&editor); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff323e44)); }

    // True when anything was drawn.
    bool refresh()
    {
        if (requests->areas.isEmpty())
            return false;

        juce::Graphics g (screen);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (requests->areas);
        paintEntireComponent (g, true);
        requests->areas.clear();
        return true;
    }

    // The editor's part of the screen.
    juce::Image shown() const
    {
        const auto area = (editor.getBounds().toFloat() * scale).getSmallestIntegerContainer();
        return screen.getClippedImage (area).createCopy().convertedToFormat (juce::Image::ARGB);
    }

    juce::Component& editor;
    const float scale;
    juce::Image screen;
    RepaintRequests* const requests = new RepaintRequests();   // owned by the component
};

// The editor's part of the window's screen when the editor paints every pixel afresh, as it does
// without an image kept between paints.
juce::Image afresh (const Window& window)
{
    juce::Image image (window.screen.getFormat(), window.screen.getWidth(), window.screen.getHeight(), true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (window.scale));
        g.setOrigin (window.editor.getPosition());
        window.editor.paintEntireComponent (g, false);
    }
    const auto area = (window.editor.getBounds().toFloat() * window.scale).getSmallestIntegerContainer();
    return image.getClippedImage (area).createCopy().convertedToFormat (juce::Image::ARGB);
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

struct CacheFixture : ::testing::Test
{
    ClassicProcessor processor;
    std::unique_ptr<ClassicEditor> editor { std::make_unique<ClassicEditor> (processor) };
    ClassicEditorTestAccess access { *editor };

    float raw (const char* id) { return processor.params.getRawParameterValue (id)->load(); }
};
} // namespace

// Each change shows on the window's screen after one poll and one refresh, exactly as the
// editor painting every pixel afresh shows it, at whole scales (the kept image) and at others
// (painted as it is).
TEST_F (CacheFixture, TheWindowShowsEveryChangeAsAFreshPaintDoes)
{
    struct Step
    {
        const char* what;
        std::function<void()> change;
        std::function<bool()> arrived;
    };

    const Step steps[] = {
        { "nothing changed", [] {}, [] { return true; } },
        { "a knob moved by its parameter", [&] { processor.set ("b", 0.8f); },
          [&] { return access.knob (1).getValue() == (double) raw ("b"); } },
        { "the footswitch switched off", [&] { processor.set ("enabled", 0.0f); }, [] { return true; } },
        { "a learn armed", [&] { access.learnButton (2).triggerClick(); },
          [&] { return processor.learnTarget.load() == 2; } },
        { "a program chosen moves all knobs",
          [&] { processor.setCurrentProgram (3); },
          [&] { return access.knob (0).getValue() == (double) raw ("a"); } },
        { "a learn cancelled", [&] { access.learnButton (2).triggerClick(); },
          [&] { return processor.learnTarget.load() == -1; } },
        { "the footswitch switched on and a knob moved by the audio thread",
          [&]
          {
              std::thread audio ([&]
              {
                  juce::MidiBuffer midi;
                  processor.set ("ccBypass", 64.0f);
                  processor.set ("cc0", 7.0f);
                  midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
                  midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 10), 0);
                  processor.midi (midi);
              });
              audio.join();
          },
          [&] { return access.knob (0).getValue() == (double) raw ("a") && access.footswitch().getToggleState(); } },
    };

    for (const float scale : { 1.0f, 2.0f, 1.5f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        Window window (*editor, scale);

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            step.change();
            ASSERT_TRUE (pumpUntil (step.arrived)) << "the editor's controls did not follow the change";
            access.poll();
            window.refresh();
            EXPECT_EQ (differingPixels (window.shown(), afresh (window)), 0);
        }
    }
}

// With nothing changed the timer's polls draw nothing; a change to what the editor paints itself
// asks for the whole editor, and a control's change only for that control.
TEST_F (CacheFixture, AnIdleFaceDrawsNothing)
{
    Window window (*editor, 1.0f);
    ASSERT_TRUE (window.refresh());

    for (int tick = 0; tick < 40; ++tick)
        access.poll();
    EXPECT_TRUE (window.requests->areas.isEmpty())
        << "idle polls asked for " << window.requests->areas.getBounds().toString();

    processor.set ("enabled", 0.0f);
    access.poll();
    EXPECT_TRUE (window.requests->areas.containsRectangle (editor->getBounds()));
    window.refresh();

    processor.set ("c", 0.1f);
    ASSERT_TRUE (pumpUntil ([&] { return access.knob (2).getValue() == (double) raw ("c"); }));
    access.poll();
    EXPECT_EQ (window.requests->areas.getBounds(), access.knob (2).getBounds() + editor->getPosition());
    window.refresh();

    for (int tick = 0; tick < 40; ++tick)
        access.poll();
    EXPECT_TRUE (window.requests->areas.isEmpty());
}
