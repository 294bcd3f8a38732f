/*
 * Compares rendered images in tests, either one pixel against a colour within a tolerance or two
 * whole images exactly. It defines the same names as colour_checks.h, so a source file can include
 * only one of them.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>

// The largest difference of any channel, 0 to 255.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    // The subtraction is done in int, so 10 against 250 gives -240 and then a distance of 240.
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()),
                       std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}

// True when both images have the same size and every pixel is equal.
inline bool sameImages (const juce::Image& a, const juce::Image& b)
{
    // Comes first because the loops are bounded by a alone and must stay inside b too. Two empty
    // images count as equal.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// The tolerance is inclusive: with 2, a channel may be off by 2 but not by 3.
#define EXPECT_COLOUR_NEAR(image, px, py, expected, tolerance)                                      \
    EXPECT_LE (colourDistance ((image).getPixelAt ((px), (py)), (expected)), (tolerance))           \
        << "pixel (" << (px) << ", " << (py) << ") is " << (image).getPixelAt ((px), (py)).toDisplayString (true) \
        << ", expected " << (expected).toDisplayString (true)
