// The pedal face: the editor's size and layout, what it paints and where, and the
// embedded logo, all rendered with the software renderer.

#include "BinaryData.h"
#include "PluginEditor.h"
#include "editor_test_access.h"
#include "image_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

const juce::Colour face { 0xffe8dfcf };
const juce::Colour header { 0xffb62d26 };
const juce::Colour lampOn { 0xffe02e25 };
const juce::Colour lampOff { 0xff463c36 };

// Paints the component with its children into a cleared image of its own size, at once and without
// a window, so one image pixel is one layout unit.
juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

// Bounds of the pixels that differ clearly from the background inside an area.
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    // The bounds start inside out: left at the far edge and right before the near one. The first
    // ink pixel sets all four, and if none is found right stays below left, which the return turns
    // into an empty rectangle.
    int left = area.getRight(), right = area.getX() - 1, top = area.getBottom(), bottom = area.getY() - 1;
    // The limit of 60 leaves out the faintest smoothed edge pixels, so the bounds may be slightly
    // tighter than what was painted.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), background) > 60)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    // right and bottom are the last ink pixels themselves, hence the + 1: ink from 10 to 12 is 3
    // pixels wide.
    return right < left ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}

// Gives the distance of the best match in the area. Thin smoothed strokes may have no pixel of the
// pure ink colour, so callers compare the result with a tolerance. An empty area gives 255.
int closestTo (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int best = 255;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmin (best, colourDistance (image.getPixelAt (x, y), colour));
    return best;
}

// The state caption as it should look on the bare face.
juce::Image captionAlone (const char* word)
{
    // The size must match the 160 by 20 area clipped from the editor's picture. The offset between
    // the two is a whole number of pixels, so the letters are smoothed in the same way.
    juce::Image image (juce::Image::ARGB, 160, 20, true);
    juce::Graphics g (image);
    g.fillAll (face);
    g.setColour (juce::Colour (0xff292326));
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText (word, 0, 0, 160, 20, juce::Justification::centred, true);
    return image;
}

// The processor comes first so that it outlives the editor, which JUCE requires. Opening is left
// to each test, because many set parameters beforehand.
struct EditorFixture : ::testing::Test
{
    ClassicProcessor processor;
    std::unique_ptr<ClassicEditor> editor;

    // May be called again within a test: the new editor is built first and then replaces the old
    // one.
    void open() { editor = std::make_unique<ClassicEditor> (processor); }
    ClassicEditorTestAccess access() { return { *editor }; }

    void setEnabled (bool on)
    {
        processor.set ("enabled", on ? 1.0f : 0.0f);
    }
};
} // namespace

TEST_F (EditorFixture, IsAFixedFaceWithEveryControlInItsPlace)
{
    open();
    EXPECT_EQ (editor->getWidth(), 640);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_FALSE (editor->isResizable());

    auto a = access();
    EXPECT_EQ (a.programBox().getBounds(), juce::Rectangle<int> (370, 22, 240, 30));
    // The columns are 184 apart, and caption, knob and learn button share a centre line. In column
    // 0 that is 48 + 88 = 60 + 76 = 74 + 62 = 136.
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (a.knobLabel (i).getBounds(), juce::Rectangle<int> (48 + 184 * i, 320, 176, 25));
        EXPECT_EQ (a.knob (i).getBounds(), juce::Rectangle<int> (60 + 184 * i, 350, 152, 152));
        EXPECT_EQ (a.learnButton (i).getBounds(), juce::Rectangle<int> (74 + 184 * i, 505, 124, 27));
    }
    EXPECT_EQ (a.footswitch().getBounds(), juce::Rectangle<int> (263, 591, 114, 72));
    EXPECT_EQ (a.learnButton (3).getBounds(), juce::Rectangle<int> (250, 698, 140, 28));

    // Child order is painting order: program box, each knob with its caption, learn buttons, footswitch.
    std::vector<juce::Component*> expected { &a.programBox() };
    for (int i = 0; i < 3; ++i)
    {
        expected.push_back (&a.knob (i));
        expected.push_back (&a.knobLabel (i));
    }
    for (int t = 0; t < 4; ++t)
        expected.push_back (&a.learnButton (t));
    // The footswitch is added last, so it is painted above its siblings. A control inserted
    // elsewhere changes this order and must be added to the list.
    expected.push_back (&a.footswitch());

    std::vector<juce::Component*> children (editor->getChildren().begin(), editor->getChildren().end());
    EXPECT_EQ (children, expected);
    for (auto* c : children)
        EXPECT_TRUE (c->isVisible());

    // A later size does not move anything.
    editor->setSize (700, 900);
    EXPECT_EQ (a.footswitch().getBounds(), juce::Rectangle<int> (263, 591, 114, 72));
}

TEST_F (EditorFixture, PaintsFaceHeaderFrameAndScrews)
{
    open();
    const auto image = render (*editor);

    struct Probe
    {
        int x, y;
        juce::Colour colour;
        int tolerance;
        const char* what;
    };

    // The frame is drawn at 18% opacity, so the colour to expect depends on what lies under it.
    // Blending it here with each background gives one value for the face and one for the header.
    const auto frameOnFace = face.overlaidWith (juce::Colour (0xff18171a).withAlpha (0.18f));
    const auto frameOnHeader = header.overlaidWith (juce::Colour (0xff18171a).withAlpha (0.18f));
    const juce::Colour screwHead { 0xff6a6864 }, screwSlot { 0xffd2d0c8 };

    // Flat fills must match exactly, so their tolerance is 0; blended or smoothed spots get a
    // small one. The frame and screw points mirror each other: 12 from the left pairs with 639 -
    // 12 = 627, and 28 with 640 - 28 = 612. At the slot points the pixel is expected to be three
    // quarters slot colour and one quarter head.
    const Probe probes[] = {
        { 3, 3, header, 0, "header, top left" },
        { 636, 63, header, 0, "header, bottom right" },
        { 362, 40, header, 0, "header between caption and program box" },
        { 300, 68, face, 0, "face just under the header" },
        { 30, 600, face, 0, "face, left" },
        { 610, 400, face, 0, "face, right" },
        { 12, 400, frameOnFace, 3, "frame, left side" },
        { 627, 400, frameOnFace, 3, "frame, right side" },
        { 320, 787, frameOnFace, 3, "frame, bottom" },
        { 320, 12, frameOnHeader, 3, "frame over the header" },
        { 5, 400, face, 0, "outside the frame" },
        { 28, 81, screwHead, 3, "top-left screw" },
        { 612, 81, screwHead, 3, "top-right screw" },
        { 28, 767, screwHead, 3, "bottom-left screw" },
        { 612, 767, screwHead, 3, "bottom-right screw" },
        { 28, 84, screwHead.interpolatedWith (screwSlot, 0.75f), 6, "top-left screw slot" },
        { 612, 770, screwHead.interpolatedWith (screwSlot, 0.75f), 6, "bottom-right screw slot" },
        { 320, 551, juce::Colour (0xff55504a), 4, "lamp ring" },
        { 320, 561, lampOn, 0, "lamp" },
    };

    for (const auto& p : probes)
    {
        SCOPED_TRACE (p.what);
        EXPECT_COLOUR_NEAR (image, p.x, p.y, p.colour, p.tolerance);
    }
}

TEST_F (EditorFixture, LampAndCaptionShowTheFootswitchState)
{
    struct Case
    {
        bool engaged;
        juce::Colour lamp;
        const char* caption;
    };

    for (const auto& c : { Case { true, lampOn, "ENGAGED" }, Case { false, lampOff, "BYPASSED" } })
    {
        SCOPED_TRACE (c.caption);
        // Set before opening, so the picture shows the state the editor starts with and no poll is
        // needed for the caption.
        setEnabled (c.engaged);
        open();
        const auto image = render (*editor);

        // The middle and two points towards opposite sides, all with tolerance 0: the lamp has to
        // be one flat colour, not a gradient.
        for (const auto& p : { juce::Point<int> (320, 561), juce::Point<int> (314, 556), juce::Point<int> (325, 566) })
            EXPECT_COLOUR_NEAR (image, p.x, p.y, c.lamp, 0);

        // The caption is that word, centred in its box in bold 11 and its own colour, and not the other one.
        const auto caption = image.getClippedImage ({ 240, 671, 160, 20 });
        EXPECT_TRUE (sameImages (caption, captionAlone (c.caption)));
        // The counter-check shows that the comparison can tell the two words apart; without it, a
        // comparison that always agreed would pass.
        EXPECT_FALSE (sameImages (caption, captionAlone (c.engaged ? "BYPASSED" : "ENGAGED")));
    }
}

TEST_F (EditorFixture, PaintsTheMakerAndTheTwoTextLines)
{
    // A release build names its version alone; any other build says it is a development one.
    const auto versionLine = ClassicEditor::versionLine();
   #if TARNWICK_RELEASE_BUILD
    // The macro is a string literal, so the compiler joins it with its neighbours into one text.
    EXPECT_EQ (versionLine, "v" JucePlugin_VersionString);
   #else
    EXPECT_EQ (versionLine, "v" JucePlugin_VersionString " / DEVELOPMENT");
   #endif

    open();
    const auto image = render (*editor);

    struct Line
    {
        const char* text;
        juce::Font font;
        juce::Rectangle<int> box;
        bool centred;
        juce::Colour ink, background;
    };

    // The third entry points into versionLine's own storage, so that string must live as long as
    // this table.
    const Line lines[] = {
        { "GLIMMERDUN AUDIO", juce::Font (17.0f, juce::Font::bold), { 26, 22, 330, 29 }, false, juce::Colour (0xfffaf0dc), header },
        { "POLYPHONIC OCTAVE GENERATOR", juce::Font (12.0f), { 40, 744, 560, 22 }, true, juce::Colour (0xff2e2728), face },
        { versionLine.toRawUTF8(), juce::Font (10.0f), { 40, 770, 560, 17 }, true, juce::Colour (0xff2e2728), face },
    };

    for (const auto& line : lines)
    {
        SCOPED_TRACE (line.text);
        const auto ink = inkBounds (image, line.box, line.background);
        // The width comes from the same font the line should use, so a wrong size or weight shows
        // up as a wrong ink width.
        const float width = line.font.getStringWidthFloat (line.text);

        // Stops the test when nothing was painted, since an empty rectangle would only give
        // confusing position failures below.
        ASSERT_FALSE (ink.isEmpty());
        if (line.centred)
            EXPECT_NEAR (ink.getCentreX(), 320, 2);
        else
            EXPECT_NEAR (ink.getX(), line.box.getX(), 2);
        EXPECT_NEAR (ink.getCentreY(), line.box.getCentreY(), 2);
        // The ink may be up to 4 pixels narrower than the measured width, because that includes
        // the blank space beside the outer letters, but at most 1 wider.
        EXPECT_GE ((float) ink.getWidth(), width - 4.0f);
        EXPECT_LE ((float) ink.getWidth(), width + 1.0f);
        // Small letters are mostly smoothed edges, so the closest pixel need only come within 24
        // of the ink colour.
        EXPECT_LE (closestTo (image, line.box, line.ink), 24);
    }
}

TEST_F (EditorFixture, KnobsPointAtTheirParameterValues)
{
    // One knob at each end of the range and one in the middle, so a wrong start angle, a wrong
    // sweep or a reversed direction shows on at least one of them.
    processor.set ("a", 1.0f);
    processor.set ("b", 0.0f);
    processor.set ("c", 0.5f);
    open();
    const auto image = render (*editor);

    const juce::Colour pointer { 0xffffedca };
    const float values[] = { 1.0f, 0.0f, 0.5f };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        // The knob area is the slider less its 22-pixel text box: a 112-pixel knob centred 65 down.
        const juce::Point<float> centre (60.0f + 184.0f * (float) i + 76.0f, 350.0f + 65.0f);
        // Angles run clockwise from straight up. Value 0 gives 1.2 pi, at the lower left; 0.5
        // gives 2 pi, straight up; and 1 gives 2.8 pi, at the lower right.
        const float angle = 1.2f * pi + values[i] * 1.6f * pi;
        // sin goes to x and -cos to y because y grows downwards. The point lies 0.2755 * 112,
        // about 30.9 pixels, from the centre, where the pointer should cover it.
        const auto on = centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * (0.2755f * 112.0f);
        EXPECT_COLOUR_NEAR (image, (int) std::floor (on.x), (int) std::floor (on.y), pointer, 3);

        // The body's middle is the mid-point of its gradient.
        EXPECT_COLOUR_NEAR (image, (int) centre.x + 30, (int) centre.y - 31,
                            juce::Colour (0xff4d4b47).interpolatedWith (juce::Colour (0xff08090b), 0.5f), 3);
    }
}

TEST_F (EditorFixture, FootswitchDrawsAsTheDomeWithoutText)
{
    open();
    const auto image = render (*editor);
    // These are used only in the failure message below. They give the corner (289, 596), 31 pixels
    // left of and above the footswitch's centre at (320, 627).
    const float x0 = 263.0f + 26.0f, y0 = 591.0f + 5.0f;

    // Both points are on the vertical centre line: the first near the rim and the second 9 pixels
    // further in, where the next ring has its own colour.
    EXPECT_COLOUR_NEAR (image, 320, 594, juce::Colour (0xff36393c), 3);
    EXPECT_COLOUR_NEAR (image, 320, 603, juce::Colour (0xff555a60), 4);
    // On the anti-diagonal through the centre the face is the gradient's mid-point: no text on it.
    for (int k = -10; k <= 10; ++k)
        EXPECT_COLOUR_NEAR (image, 319 + k, 627 - k, juce::Colour (0xffeeeeea).interpolatedWith (juce::Colour (0xff777c81), 0.5f), 3)
            << "k " << k << ", face from " << x0 << ", " << y0;
}

TEST (TarnwickLogo, IsAnRgbaPngWithATransparentSurround)
{
    // Read as unsigned bytes, because 0x89 would turn negative where char is signed and then fail
    // to match.
    const auto* bytes = reinterpret_cast<const unsigned char*> (BinaryData::tarnwickLogo_png);
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so every fixed offset read
    // below, up to 28, lies within the data.
    ASSERT_GT (BinaryData::tarnwickLogo_pngSize, 33);

    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    EXPECT_EQ (std::memcmp (bytes, signature, sizeof (signature)), 0);
    // The chunk's name follows the signature and a 4-byte length, hence offset 12. Width and
    // height take bytes 16 to 23, which puts the bit depth at 24 and the colour type at 25.
    EXPECT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);
    EXPECT_EQ (bytes[24], 8) << "bit depth";
    EXPECT_EQ (bytes[25], 6) << "colour type RGBA";
    EXPECT_EQ (bytes[28], 0) << "interlace";

    const auto logo = juce::ImageFileFormat::loadFrom (BinaryData::tarnwickLogo_png, (size_t) BinaryData::tarnwickLogo_pngSize);
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 1536);
    EXPECT_EQ (logo.getHeight(), 1024);
    EXPECT_TRUE (logo.hasAlphaChannel());

    // ASSERT stops at the first opaque border pixel, so a bad picture gives one message naming the
    // spot instead of thousands.
    for (int x = 0; x < logo.getWidth(); ++x)
    {
        ASSERT_EQ (logo.getPixelAt (x, 0).getAlpha(), 0) << "top edge at " << x;
        ASSERT_EQ (logo.getPixelAt (x, logo.getHeight() - 1).getAlpha(), 0) << "bottom edge at " << x;
    }
    for (int y = 0; y < logo.getHeight(); ++y)
    {
        ASSERT_EQ (logo.getPixelAt (0, y).getAlpha(), 0) << "left edge at " << y;
        ASSERT_EQ (logo.getPixelAt (logo.getWidth() - 1, y).getAlpha(), 0) << "right edge at " << y;
    }
}

TEST_F (EditorFixture, DrawsTheLogoFittedAndCentredInItsBox)
{
    const auto logo = juce::ImageFileFormat::loadFrom (BinaryData::tarnwickLogo_png, (size_t) BinaryData::tarnwickLogo_pngSize);
    ASSERT_TRUE (logo.isValid());

    open();
    const auto image = render (*editor);
    // The height decides the fit: 1024 pixels become 224, a scale of 0.21875. The width is then
    // 1536 * 0.21875 = 336, which centred on 320 starts at x = 152; the top is at y = 78.
    const float scale = 224.0f / 1024.0f;

    // Where the logo has a flat opaque patch, the face shows that colour at the scaled spot.
    auto flatAt = [&logo] (int lx, int ly)
    {
        const auto c = logo.getPixelAt (lx, ly);
        if (c.getAlpha() != 255)
            return false;
        for (int dy = -12; dy <= 12; ++dy)
            for (int dx = -12; dx <= 12; ++dx)
                if (logo.getPixelAt (lx + dx, ly + dy) != c)
                    return false;
        return true;
    };

    int checked = 0;
    // Starting at 40 and ending below 1000 and 1500 keeps the whole patch inside the 1536 by 1024
    // logo. Six samples are enough, and both loops stop at that count.
    for (int ly = 40; ly < 1000 && checked < 6; ly += 16)
        for (int lx = 40; lx < 1500 && checked < 6; lx += 16)
            if (flatAt (lx, ly))
            {
                // The half pixel aims at the middle of the logo pixel. For lx = 40 that is 152 +
                // 40.5 * 0.21875 = 160.86, so face column 160.
                const int ex = (int) std::floor (152.0f + ((float) lx + 0.5f) * scale);
                const int ey = (int) std::floor (78.0f + ((float) ly + 0.5f) * scale);
                EXPECT_COLOUR_NEAR (image, ex, ey, logo.getPixelAt (lx, ly), 3) << "logo pixel " << lx << ", " << ly;
                ++checked;
                // Skips ahead in the row so that the samples do not all come from the same patch.
                lx += 300;
            }
    // Without this the test would pass having compared nothing if a new logo had no flat patch.
    EXPECT_GT (checked, 0) << "the logo has no flat opaque patch to compare";

    // Its transparent corners show the face, and the box beside the fitted picture stays bare.
    for (const auto& p : { juce::Point<int> (154, 80), juce::Point<int> (486, 300), juce::Point<int> (40, 190),
                           juce::Point<int> (145, 190), juce::Point<int> (495, 190), juce::Point<int> (600, 190) })
        EXPECT_COLOUR_NEAR (image, p.x, p.y, face, 0);
}

TEST (EditorEditions, TheLiveFaceIsTarnwicksWithItsMarkInTheHeader)
{
    // Both processors are declared before the editors, so the editors are destroyed first.
    ClassicProcessor classic (tarnwick::classicEdition()), live (tarnwick::liveEdition());
    ClassicEditor classicEditor (classic), liveEditor (live);
    const auto plain = render (classicEditor), marked = render (liveEditor);

    // Between the maker's name and the program box: header colour only on Tarnwick's face,
    // a cream badge reading "LIVE" on Tarnwick Live's.
    const auto makerEnd = 26 + (int) std::ceil (juce::Font (17.0f, juce::Font::bold).getStringWidthFloat ("GLIMMERDUN AUDIO"));
    // Starts 4 pixels after the measured end of the name and always ends at x = 364, since
    // makerEnd cancels out. That is 6 pixels short of the program box at 370.
    const juce::Rectangle<int> gap (makerEnd + 4, 12, 360 - makerEnd, 45);
    EXPECT_TRUE (inkBounds (plain, gap, header).isEmpty());

    const auto badge = inkBounds (marked, gap, header);
    ASSERT_FALSE (badge.isEmpty());
    EXPECT_LE (closestTo (marked, badge, juce::Colour (0xfffaf0dc)), 8);
    // The badge must be at least as wide as its word in bold 14. The word itself is not read back,
    // only the room for it and the cream colour.
    EXPECT_GE ((float) badge.getWidth(), juce::Font (14.0f, juce::Font::bold).getStringWidthFloat ("LIVE"));
    EXPECT_TRUE (badge.getBottom() <= 67 && badge.getY() >= 12) << "inside the header band";

    // Everywhere else (but for the badge's smoothed edge) the two faces are the same, pixel for pixel.
    int differing = 0;
    // The badge's bounds leave out pixels that differ only slightly from the header, so its soft
    // edge lies just outside them. Widening by 2 pixels keeps that edge from being counted; beyond
    // it a single differing pixel fails the test.
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            if (! badge.expanded (2).contains (x, y) && plain.getPixelAt (x, y) != marked.getPixelAt (x, y))
                ++differing;
    EXPECT_EQ (differing, 0);
}
