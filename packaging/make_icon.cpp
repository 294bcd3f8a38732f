// Makes the application icon: the logo fitted, centred, into a transparent square PNG.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>

int main (int argc, char** argv)
{
    // Declared first so that JUCE stays initialised until every image and stream below is
    // destroyed.
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc != 4)
    {
        std::fprintf (stderr, "usage: tarnwick-make-icon LOGO.png SIZE OUT.png\n");
        return 2;
    }

    const auto logoFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[1]));
    // Text without a leading number gives 0, which the range check rejects.
    const auto size = juce::String (argv[2]).getIntValue();
    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[3]));

    const auto logo = juce::ImageFileFormat::loadFrom (logoFile);
    if (! logo.isValid() || size < 16 || size > 1024)
    {
        std::fprintf (stderr, "tarnwick-make-icon: cannot read %s as an image\n", logoFile.getFullPathName().toRawUTF8());
        return 1;
    }

    // The final true clears the pixels, so whatever the logo leaves uncovered stays transparent.
    juce::Image icon (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (icon);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // Proportions are kept: a 200x100 logo in a 64 icon becomes 64x32 with 16 empty rows above
        // and below.
        g.drawImage (logo, icon.getBounds().toFloat(), juce::RectanglePlacement::centred);
    }

    // Write beside the target, then rename, so a failed run leaves no broken icon behind.
    const auto temporary = outFile.getSiblingFile (outFile.getFileName() + ".part");
    // FileOutputStream appends to an existing file, so a leftover would end up in front of the new
    // PNG.
    temporary.deleteFile();
    {
        // The scope closes the stream before the file is moved.
        juce::FileOutputStream stream (temporary);
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (icon, stream))
        {
            std::fprintf (stderr, "tarnwick-make-icon: cannot write %s\n", outFile.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    return temporary.moveFileTo (outFile) ? 0 : 1;
}
