// Draws the Tarnwick logo, a curled octopus between sound arcs over the word mark,
// and writes it as a 1536 x 1024 RGBA PNG with a fully transparent surround.
//
//     tarnwick_logo <output.png>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <vector>

namespace
{
// The coordinates in drawLogo are absolute pixels laid out for this size, with x = 768 as the
// mirror axis, so changing these two constants alone neither scales nor recentres the artwork.
constexpr int imageWidth = 1536;
constexpr int imageHeight = 1024;

// The face's palette.
const juce::Colour red { 0xffb62d26 };
const juce::Colour deepRed { 0xff8e211c };
const juce::Colour cream { 0xffe8dfcf };
const juce::Colour dark { 0xff18171a };

constexpr float pi = juce::MathConstants<float>::pi;

struct Arm
{
    juce::Point<float> base;
    float heading;    // radians, 0 = right, pi / 2 = down
    // In this y-down space a positive turn increases the heading, which curls the arm clockwise on
    // screen.
    float turn;       // total turning in radians; the sign gives the sense of the curl
    float length;
    float baseWidth;
};

// Centre line of an arm: the curvature grows with the cube of the distance along it,
// so the arm runs out fairly straight and rolls up at its tip.
std::vector<std::pair<juce::Point<float>, float>> centreLine (const Arm& arm)
{
    // drawSuckers picks its positions by index into these 401 points, so a different step count
    // moves the suckers and changes how many there are.
    constexpr int steps = 400;
    const float ds = arm.length / (float) steps;

    std::vector<std::pair<juce::Point<float>, float>> points;
    auto p = arm.base;
    auto h = arm.heading;

    for (int i = 0; i <= steps; ++i)
    {
        const float u = (float) i / (float) steps;
        // Storing before advancing makes the first entry exactly the base and initial heading; the
        // advance after the last entry is discarded.
        points.emplace_back (p, h);
        // The bracket integrates to 0.15 + 1 = 1.15 over u from 0 to 1, so dividing by 1.15 makes
        // the whole arm turn by very nearly arm.turn, whatever its length. Curvature rises from
        // about 0.13 times its mean at the base to about 3.6 times at the tip.
        const float curvature = arm.turn * (0.15f + 4.0f * u * u * u) / (1.15f * arm.length);
        p += juce::Point<float> (std::cos (h), std::sin (h)) * ds;
        h += curvature * ds;
    }

    return points;
}

float widthAt (const Arm& arm, float u)
{
    return arm.baseWidth * (1.0f - 0.86f * std::pow (u, 0.8f));
}

juce::Path armOutline (const Arm& arm)
{
    const auto points = centreLine (arm);
    const auto last = (float) (points.size() - 1);

    std::vector<juce::Point<float>> leftSide, rightSide;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto [p, h] = points[i];
        const float halfWidth = 0.5f * widthAt (arm, (float) i / last);
        const juce::Point<float> normal (-std::sin (h), std::cos (h));
        leftSide.push_back (p + normal * halfWidth);
        rightSide.push_back (p - normal * halfWidth);
    }

    juce::Path path;
    path.startNewSubPath (leftSide.front());
    for (const auto& q : leftSide)
        path.lineTo (q);
    // Walking the second edge backwards, from tip to base, keeps the outline a ribbon; in forward
    // order the closing lines would cross the arm.
    for (auto it = rightSide.rbegin(); it != rightSide.rend(); ++it)
        path.lineTo (*it);
    path.closeSubPath();

    const float tip = widthAt (arm, 1.0f);
    path.addEllipse (juce::Rectangle<float> (tip, tip).withCentre (points.back().first));
    return path;
}

void drawSuckers (juce::Graphics& g, const Arm& arm)
{
    const auto points = centreLine (arm);
    const auto last = (float) (points.size() - 1);
    // Selects the inside of the curl: the normal below is the heading turned a quarter clockwise,
    // which points inwards when the turn is positive.
    const float side = arm.turn > 0.0f ? 1.0f : -1.0f;

    g.setColour (cream);
    // Runs from index 60 to 346, giving twelve suckers and leaving the base and the tightly rolled
    // tip bare. Adding 50 to i, rather than subtracting it from the unsigned size, avoids
    // wrap-around.
    for (size_t i = 60; i + 50 < points.size(); i += 26)
    {
        const auto [p, h] = points[i];
        const float w = widthAt (arm, (float) i / last);
        const juce::Point<float> normal (-std::sin (h), std::cos (h));
        const auto c = p + normal * (side * 0.2f * w);
        // The offset of 0.2w plus this radius reaches 0.37w from the centre line, inside the arm's
        // half width of 0.5w. At i = 60 an 80 pixel arm is about 65 wide, so the radius is about
        // 11.
        const float r = 0.17f * w;
        g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c));
    }
}

void drawEye (juce::Graphics& g, juce::Point<float> c)
{
    g.setColour (dark);
    g.fillEllipse (juce::Rectangle<float> (76.0f, 76.0f).withCentre (c));
    g.setColour (cream);
    // The smaller disc leaves a dark ring 7 pixels wide.
    g.fillEllipse (juce::Rectangle<float> (62.0f, 62.0f).withCentre (c));
    // An octopus's pupil is a horizontal bar.
    g.setColour (dark);
    g.fillRoundedRectangle (juce::Rectangle<float> (34.0f, 14.0f).withCentre (c.translated (4.0f, 4.0f)), 7.0f);
}

void drawSoundArcs (juce::Graphics& g, juce::Point<float> centre)
{
    g.setColour (dark);
    const float radii[] = { 455.0f, 530.0f, 605.0f };
    const float spans[] = { 0.16f, 0.13f, 0.10f }; // half-spans in turns of pi

    for (int side = 0; side < 2; ++side)
    {
        // Path arcs measure angles clockwise from twelve o'clock.
        const float middle = side == 0 ? -0.5f * pi : 0.5f * pi;

        for (int i = 0; i < 3; ++i)
        {
            juce::Path arc;
            arc.addCentredArc (centre.x, centre.y, radii[i], radii[i], 0.0f,
                               middle - spans[i] * pi, middle + spans[i] * pi, true);
            g.strokePath (arc, juce::PathStrokeType (26.0f, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
        }
    }
}

juce::Image drawLogo()
{
    // The final argument clears the pixels to transparent, which surroundIsTransparent relies on
    // wherever nothing is drawn.
    juce::Image image (juce::Image::ARGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const juce::Point<float> bodyCentre (768.0f, 420.0f);
    drawSoundArcs (g, bodyCentre);

    // Eight arms fanning out under the mantle, mirrored about the middle.
    std::vector<Arm> arms;
    // These four arrays are read in parallel by k, with 0 the innermost pair. They describe the
    // left arms; the right ones are derived from them.
    const float headings[] = { 0.54f * pi, 0.66f * pi, 0.80f * pi, 0.95f * pi };
    const float turns[] = { 1.5f * pi, 1.7f * pi, 1.8f * pi, 1.7f * pi };
    const float lengths[] = { 430.0f, 470.0f, 480.0f, 440.0f };
    const float offsets[] = { 22.0f, 58.0f, 92.0f, 118.0f };

    // Counting down puts the outermost pair first in the list, so the inner arms are painted over
    // them.
    for (int k = 3; k >= 0; --k)
    {
        const juce::Point<float> leftBase (768.0f - offsets[k], 400.0f + 6.0f * (float) k);
        const juce::Point<float> rightBase (768.0f + offsets[k], 400.0f + 6.0f * (float) k);
        arms.push_back ({ leftBase, headings[k], turns[k], lengths[k], 80.0f });
        // Reflection in the vertical axis maps a heading h to pi - h and reverses the curl. For k
        // = 0, 0.54 pi becomes 0.46 pi and a turn of 1.5 pi becomes -1.5 pi.
        arms.push_back ({ rightBase, pi - headings[k], -turns[k], lengths[k], 80.0f });
    }

    // A darker edge under every arm keeps overlapping arms apart.
    for (const auto& arm : arms)
    {
        const auto outline = armOutline (arm);
        g.setColour (deepRed);
        // The stroke straddles the outline, so the red fill that follows covers its inner half and
        // leaves a rim about 5 pixels wide. Finishing each arm before starting the next lets that
        // rim show against the arms beneath.
        g.strokePath (outline, juce::PathStrokeType (10.0f));
        g.setColour (red);
        g.fillPath (outline);
        drawSuckers (g, arm);
    }

    // The mantle: a tall dome that narrows into the arms.
    juce::Path mantle;
    mantle.addEllipse (608.0f, 88.0f, 320.0f, 350.0f);
    mantle.addRoundedRectangle (650.0f, 300.0f, 236.0f, 140.0f, 60.0f);
    g.setColour (deepRed);
    // Stroking before filling also hides the lines where the ellipse and the rounded rectangle
    // overlap, leaving an edge only round their combined shape.
    g.strokePath (mantle, juce::PathStrokeType (10.0f));
    g.setColour (red);
    g.fillPath (mantle);

    // A highlight along the upper left of the dome, and a few spots.
    juce::Path sheen;
    // Shares the dome's centre, with radii 32 and 35 pixels smaller, and sweeps from -103.5 to
    // -22.5 degrees, just below nine o'clock to short of twelve.
    sheen.addCentredArc (768.0f, 263.0f, 128.0f, 140.0f, 0.0f, -1.15f * pi / 2.0f, -0.25f * pi / 2.0f, true);
    g.setColour (cream.withAlpha (0.55f));
    g.strokePath (sheen, juce::PathStrokeType (18.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (deepRed);
    for (const auto& spot : { juce::Point<float> (812.0f, 170.0f), juce::Point<float> (846.0f, 226.0f),
                              juce::Point<float> (800.0f, 236.0f), juce::Point<float> (736.0f, 196.0f) })
        g.fillEllipse (juce::Rectangle<float> (22.0f, 22.0f).withCentre (spot));

    drawEye (g, { 712.0f, 350.0f });
    drawEye (g, { 824.0f, 350.0f });

    // The word mark.
    juce::Font font (150.0f, juce::Font::bold);
    font.setExtraKerningFactor (0.12f);
    g.setFont (font);
    g.setColour (dark);
    g.drawText ("TARNWICK", juce::Rectangle<float> (168.0f, 800.0f, 1200.0f, 160.0f), juce::Justification::centred, false);

    g.setColour (red);
    g.fillRoundedRectangle (568.0f, 966.0f, 400.0f, 12.0f, 6.0f);

    return image;
}

// Tests only the outermost row or column on each side. Any non-zero alpha fails, so even a faint
// antialiased fringe touching the border is caught.
bool surroundIsTransparent (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int x = 0; x < image.getWidth(); ++x)
        if (pixels.getPixelColour (x, 0).getAlpha() != 0 || pixels.getPixelColour (x, image.getHeight() - 1).getAlpha() != 0)
            return false;

    for (int y = 0; y < image.getHeight(); ++y)
        if (pixels.getPixelColour (0, y).getAlpha() != 0 || pixels.getPixelColour (image.getWidth() - 1, y).getAlpha() != 0)
            return false;

    return true;
}
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }

    const auto image = drawLogo();

    // Checking before the target is touched means a rejected drawing leaves an existing output
    // file in place.
    if (! surroundIsTransparent (image))
    {
        std::fprintf (stderr, "the artwork reaches the edge of the image\n");
        return 1;
    }

    const juce::File target (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // FileOutputStream starts writing at the end of an existing file, so without this a new PNG
    // would be appended to the old one.
    target.deleteFile();
    juce::FileOutputStream out (target);

    juce::PNGImageFormat png;
    if (out.failedToOpen() || ! png.writeImageToStream (image, out))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }

    return 0;
}
