// ClassicLook drawn into software images: knob geometry and colours, the footswitch
// released and pressed, and buttons that must still draw exactly as LookAndFeel_V4 does.

#include "PluginEditor.h"
#include "image_checks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

const juce::Colour white = juce::Colours::white;
const juce::Colour knobTopLeft { 0xff4d4b47 };
const juce::Colour knobBottomRight { 0xff08090b };
const juce::Colour knobRim { 0xff77736a };
const juce::Colour knobPointer { 0xffffedca };
const juce::Colour switchOuterRing { 0xff36393c };
const juce::Colour switchTopLeft { 0xffeeeeea };
const juce::Colour switchBottomRight { 0xff777c81 };
const juce::Colour switchInnerRing { 0xff555a60 };

// The colour of a two-point linear gradient at the centre of pixel (px, py).
juce::Colour gradientAt (juce::Colour from, juce::Point<float> p0, juce::Colour to, juce::Point<float> p1, int px, int py)
{
    const juce::Point<float> centre ((float) px + 0.5f, (float) py + 0.5f);
    const auto axis = p1 - p0;
    const float t = juce::jlimit (0.0f, 1.0f, (centre - p0).getDotProduct (axis) / axis.getDotProduct (axis));
    return from.interpolatedWith (to, t);
}

juce::Image whiteImage (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics (image).fillAll (white);
    return image;
}

// A knob drawn with the rotary angles that every juce::Slider starts with.
juce::Image drawKnob (ClassicLook& look, int imageW, int imageH, juce::Rectangle<int> area, float sliderPos)
{
    auto image = whiteImage (imageW, imageH);
    juce::Graphics g (image);
    juce::Slider slider;
    const auto rotary = slider.getRotaryParameters();
    look.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), sliderPos,
                           rotary.startAngleRadians, rotary.endAngleRadians, slider);
    return image;
}

juce::Point<int> pixelAt (juce::Point<float> p) { return { (int) std::floor (p.x), (int) std::floor (p.y) }; }

// Angle 0 points up, angles grow clockwise.
juce::Point<float> alongAngle (juce::Point<float> centre, float angle, float distanceFromCentre)
{
    return centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * distanceFromCentre;
}
} // namespace

TEST (ClassicKnob, StartsFromTheSlidersOwnRotaryAngles)
{
    juce::Slider slider;
    EXPECT_FLOAT_EQ (slider.getRotaryParameters().startAngleRadians, 1.2f * pi);
    EXPECT_FLOAT_EQ (slider.getRotaryParameters().endAngleRadians, 2.8f * pi);
}

TEST (ClassicKnob, BodyRimAndShadowSitInTheReducedSquare)
{
    struct Case
    {
        juce::Rectangle<int> area;
        float cx, cy, d; // expected centre and diameter
    };

    const Case cases[] = {
        { { 0, 0, 152, 130 }, 76.0f, 65.0f, 112.0f },   // the editor's knob area
        { { 0, 0, 100, 200 }, 50.0f, 100.0f, 82.0f },   // the width decides, centred vertically
        { { 10, 20, 152, 130 }, 86.0f, 85.0f, 112.0f }, // the area's origin is honoured
    };

    ClassicLook look;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString());
        const auto image = drawKnob (look, 220, 240, c.area, 0.5f);
        const float left = c.cx - c.d / 2.0f;
        const float top = c.cy - c.d / 2.0f;
        const int cx = (int) c.cx;

        // Linear body gradient along the top-left to bottom-right diagonal, constant across it.
        const juce::Point<float> p0 (left, top), p1 (left + c.d, top + c.d);
        for (const auto offset : { juce::Point<float> (-0.2f, -0.2f), juce::Point<float> (0.2f, 0.2f),
                                   juce::Point<float> (0.3f, -0.3f), juce::Point<float> (-0.3f, 0.3f) })
        {
            const auto p = pixelAt ({ c.cx + offset.x * c.d, c.cy + offset.y * c.d });
            EXPECT_COLOUR_NEAR (image, p.x, p.y, gradientAt (knobTopLeft, p0, knobBottomRight, p1, p.x, p.y), 2);
        }

        // The rim straddles the body's edge; above it is untouched.
        EXPECT_COLOUR_NEAR (image, cx, (int) top - 1, knobRim, 6);
        EXPECT_COLOUR_NEAR (image, cx, (int) top - 4, white, 0);
        EXPECT_COLOUR_NEAR (image, (int) (left - 4.0f), (int) c.cy, white, 0);

        // The shadow shows 3 right and 6 down, below the rim.
        EXPECT_COLOUR_NEAR (image, cx + 3, (int) (top + c.d) + 3, white.overlaidWith (juce::Colours::black.withAlpha (0.3f)), 2);
        EXPECT_COLOUR_NEAR (image, cx + 3, (int) (top + c.d) + 8, white, 0);
    }
}

TEST (ClassicKnob, PointerFollowsThePositionAndStopsShortOfTheRim)
{
    ClassicLook look;
    const juce::Point<float> centre (76.0f, 65.0f);
    const float d = 112.0f;
    const float start = 1.2f * pi, end = 2.8f * pi;
    const float positions[] = { 0.0f, 0.5f, 1.0f };

    for (const float pos : positions)
    {
        SCOPED_TRACE (pos);
        const auto image = drawKnob (look, 152, 130, { 0, 0, 152, 130 }, pos);
        const float angle = start + pos * (end - start);

        // On the pointer: half-way along its run from 0.171 d to 0.38 d.
        const auto on = pixelAt (alongAngle (centre, angle, 0.2755f * d));
        EXPECT_COLOUR_NEAR (image, on.x, on.y, knobPointer, 3);

        // Not near the centre and not out to the rim.
        for (const float r : { 0.10f * d, 0.45f * d })
        {
            const auto off = pixelAt (alongAngle (centre, angle, r));
            EXPECT_GT (colourDistance (image.getPixelAt (off.x, off.y), knobPointer), 100) << "at radius " << r;
        }

        // Nowhere at the other positions.
        for (const float other : positions)
        {
            if (other == pos)
                continue;
            const auto elsewhere = pixelAt (alongAngle (centre, start + other * (end - start), 0.2755f * d));
            EXPECT_GT (colourDistance (image.getPixelAt (elsewhere.x, elsewhere.y), knobPointer), 100) << "at position " << other;
        }
    }

    // Straight up at the middle of the sweep.
    const auto middle = drawKnob (look, 152, 130, { 0, 0, 152, 130 }, 0.5f);
    EXPECT_COLOUR_NEAR (middle, 75, 40, knobPointer, 3);
    EXPECT_COLOUR_NEAR (middle, 76, 40, knobPointer, 3);
}

TEST (ClassicKnob, AreasTooSmallForAKnobShrinkToAPoint)
{
    ClassicLook look;

    // No body, shadow or pointer: at most the rim's stroke round a point leaves a dot.
    for (const auto& area : { juce::Rectangle<int> (0, 0, 18, 18), juce::Rectangle<int> (4, 4, 10, 40),
                              juce::Rectangle<int> (4, 4, 40, 18), juce::Rectangle<int> (4, 4, 0, 0) })
    {
        SCOPED_TRACE (area.toString());
        const juce::Point<float> centre ((float) area.getX() + juce::jmax (0.0f, (float) area.getWidth() - 18.0f) / 2.0f + 9.0f,
                                         (float) area.getY() + juce::jmax (0.0f, (float) area.getHeight() - 18.0f) / 2.0f + 9.0f);
        const auto dot = juce::Rectangle<float> (4.0f, 4.0f).withCentre (centre);

        for (const float pos : { 0.0f, 0.5f, 1.0f })
        {
            const auto image = drawKnob (look, 60, 60, area, pos);
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 60; ++x)
                    if (! dot.contains ((float) x + 0.5f, (float) y + 0.5f))
                    {
                        ASSERT_EQ (image.getPixelAt (x, y), white) << "pixel " << x << ", " << y << " at position " << pos;
                    }
        }
    }
}

namespace
{
juce::Image drawSwitchBackground (ClassicLook& look, juce::Button& button, juce::Colour colour, bool highlighted, bool down)
{
    auto image = whiteImage (button.getWidth(), button.getHeight());
    juce::Graphics g (image);
    look.drawButtonBackground (g, button, colour, highlighted, down);
    return image;
}

juce::Image paintWhole (juce::Component& c)
{
    auto image = whiteImage (c.getWidth(), c.getHeight());
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}
} // namespace

TEST (ClassicFootswitch, DomeShrinksAboutItsCentreWhilePressed)
{
    ClassicLook look;
    juce::TextButton button ("Pedal footswitch");
    button.setSize (114, 72);

    for (const bool down : { false, true })
    {
        SCOPED_TRACE (down ? "pressed" : "released");
        const float d = down ? 58.0f : 62.0f;
        const float x0 = (114.0f - d) / 2.0f, y0 = (72.0f - d) / 2.0f;
        const auto image = drawSwitchBackground (look, button, juce::Colours::green, false, down);

        // Down the middle column from the top: surround, outer ring, face, inner ring, face.
        EXPECT_COLOUR_NEAR (image, 57, (int) (36.0f - d / 2.0f - 4.5f), white, 0);
        EXPECT_COLOUR_NEAR (image, 57, (int) (36.0f - d / 2.0f - 1.5f), switchOuterRing, 3);
        EXPECT_COLOUR_NEAR (image, 57, (int) (36.0f - d / 2.0f + 3.0f),
                            gradientAt (switchTopLeft, { x0, y0 }, switchBottomRight, { x0 + d, y0 + d }, 57, (int) (36.0f - d / 2.0f + 3.0f)), 3);
        EXPECT_COLOUR_NEAR (image, 57, (int) (36.0f - (d / 2.0f - 7.0f)), switchInnerRing, 4);

        // Linear face gradient from top-left to bottom-right inside the inner ring.
        for (const auto& p : { juce::Point<int> (56, 36), juce::Point<int> (44, 48), juce::Point<int> (68, 24),
                               juce::Point<int> (48, 27), juce::Point<int> (65, 44) })
            EXPECT_COLOUR_NEAR (image, p.x, p.y, gradientAt (switchTopLeft, { x0, y0 }, switchBottomRight, { x0 + d, y0 + d }, p.x, p.y), 2);

        // Left and right of the outer ring the button's own colour never shows.
        EXPECT_COLOUR_NEAR (image, (int) (x0 - 6.0f), 36, white, 0);
        EXPECT_COLOUR_NEAR (image, (int) (x0 + d + 5.0f), 36, white, 0);
    }
}

TEST (ClassicFootswitch, LooksTheSameWhateverItsStateColourOrHover)
{
    ClassicLook look;
    juce::TextButton button ("Pedal footswitch");
    button.setSize (114, 72);

    for (const bool down : { false, true })
    {
        const auto reference = drawSwitchBackground (look, button, juce::Colours::green, false, down);

        button.setToggleState (true, juce::dontSendNotification);
        EXPECT_TRUE (sameImages (drawSwitchBackground (look, button, juce::Colours::red, true, down), reference));
        button.setToggleState (false, juce::dontSendNotification);
        EXPECT_TRUE (sameImages (drawSwitchBackground (look, button, juce::Colours::blue, true, down), reference));
    }
}

TEST (ClassicFootswitch, ItsTextIsNeverPainted)
{
    ClassicLook look;
    juce::TextButton silent ("Pedal footswitch");
    juce::TextButton worded ("Pedal footswitch");
    for (auto* b : { &silent, &worded })
    {
        b->setLookAndFeel (&look);
        b->setSize (114, 72);
    }
    worded.setButtonText ("BYPASSED");

    EXPECT_TRUE (sameImages (paintWhole (worded), paintWhole (silent)));

    worded.setLookAndFeel (nullptr);
    silent.setLookAndFeel (nullptr);
}

TEST (ClassicLookButtons, OtherButtonsDrawExactlyAsLookAndFeelV4)
{
    ClassicLook look;
    juce::LookAndFeel_V4 plain;

    // Near misses of the footswitch's name, an empty name, and an ordinary one.
    for (const char* name : { "", "pedal footswitch", "Pedal footswitch ", " Pedal footswitch", "Pedal Footswitch", "Pedal", "MIDI LEARN" })
    {
        SCOPED_TRACE (std::string ("name '") + name + "'");

        for (const auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            juce::TextButton classic (name), reference (name);
            for (auto* b : { &classic, &reference })
            {
                b->setButtonText ("MIDI LEARN");
                b->setSize (124, 27);
                b->setState (state);
            }
            classic.setLookAndFeel (&look);
            reference.setLookAndFeel (&plain);

            const auto drawn = paintWhole (classic);
            EXPECT_TRUE (sameImages (drawn, paintWhole (reference)));

            // The text is there: blanking it changes the picture.
            reference.setButtonText ({});
            EXPECT_FALSE (sameImages (drawn, paintWhole (reference)));

            classic.setLookAndFeel (nullptr);
            reference.setLookAndFeel (nullptr);
        }
    }
}
