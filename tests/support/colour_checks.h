/*
 * Lets a test compare one pixel of an image with an expected colour, within a tolerance that
 * applies to the worst channel.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>

// The largest difference of any channel, 0 to 255.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    // Alpha counts like the colours: if red differs by 5 and alpha by 9, the result is 9.
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()),
                       std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}

// A failure evaluates px, py and expected again for its message, so they should have no side
// effects.
#define EXPECT_COLOUR_NEAR(image, px, py, expected, tolerance)                                      \
    EXPECT_LE (colourDistance ((image).getPixelAt ((px), (py)), (expected)), (tolerance))           \
        << "pixel (" << (px) << ", " << (py) << ") is " << (image).getPixelAt ((px), (py)).toDisplayString (true) \
        << ", expected " << (expected).toDisplayString (true)
