// The bundle's own editor in a window of this host, clicked with the real pointer as a
// user clicks it. The bundle carries its own copy of JUCE, so only real X events reach
// its controls; this host's message loop delivers them (VST3 through the run loop that
// the host offers the view, LV2 through the UI's idle calls). Needs an X display with
// xdotool and ImageMagick's import: hosted_editor_test.py starts one.
#include "host_support.h"
#include "PluginEditor.h"
#include "image_checks.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

using namespace hosts;

namespace
{
[[maybe_unused]] const bool environment = (addFormatsEnvironment(), true);

// The learn buttons of Sub Octave and of the footswitch on the 640 x 800 face.
const juce::Rectangle<int> subOctaveLearnButton { 258, 505, 124, 27 };
const juce::Rectangle<int> bypassLearnButton { 250, 698, 140, 28 };

// Runs a tool to its end while this host goes on delivering events.
bool runTool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot run " << args[0];
        return false;
    }

    pumpUntil ([&] { return ! process.isRunning(); }, deadlineMs);

    if (process.isRunning())
    {
        process.kill();
        ADD_FAILURE() << args.joinIntoString (" ") << " did not finish within " << deadlineMs / 1000 << " s";
        return false;
    }

    const auto errors = process.readAllProcessOutput();
    if (process.getExitCode() != 0)
    {
        ADD_FAILURE() << args.joinIntoString (" ") << " failed: " << errors;
        return false;
    }
    return true;
}

void clickAt (juce::Point<int> screen)
{
    runTool ({ "xdotool", "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y), "click", "1" });
    // Off the face again, so that no button is drawn highlighted.
    runTool ({ "xdotool", "mousemove", "--sync", "1", "1" });
}

juce::File outputDirectory()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("TARNWICK_HOST_TEST_OUTPUT", {});
    auto dir = path.isNotEmpty() ? juce::File (path)
                                 : juce::File::getCurrentWorkingDirectory().getChildFile ("host_test_output");
    dir.createDirectory();
    return dir;
}

// What the screen shows in an area, as ImageMagick's import grabs it.
juce::Image grab (juce::Rectangle<int> screenArea)
{
    const juce::TemporaryFile temporary (".png");
    const auto& file = temporary.getFile();
    const auto geometry = juce::String (screenArea.getWidth()) + "x" + juce::String (screenArea.getHeight())
                        + "+" + juce::String (screenArea.getX()) + "+" + juce::String (screenArea.getY());
    if (! runTool ({ "import", "-window", "root", "-crop", geometry, "+repage", "png:" + file.getFullPathName() }))
        return {};
    return juce::ImageFileFormat::loadFrom (file);
}

int channelDifference (juce::Colour p, juce::Colour q)
{
    return (std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
            + std::abs (p.getBlue() - q.getBlue())) / 3;
}

// How far a grabbed picture is from each of two drawn ones (mean channel difference, 0 to
// 255), over the pixels where the two drawn ones differ plainly: where one text has ink and
// the other has none. Shading that both share (a focused button is drawn a little more
// saturated) stays out of it.
struct Likeness
{
    int pixels = 0;
    double toExpected = 255.0, toOther = 0.0;
};

Likeness likeness (const juce::Image& seen, const juce::Image& expected, const juce::Image& other)
{
    Likeness result;
    if (! seen.isValid() || seen.getBounds() != expected.getBounds() || expected.getBounds() != other.getBounds())
        return result;

    double toExpected = 0.0, toOther = 0.0;
    for (int y = 0; y < seen.getHeight(); ++y)
        for (int x = 0; x < seen.getWidth(); ++x)
        {
            const auto e = expected.getPixelAt (x, y), o = other.getPixelAt (x, y);
            if (channelDifference (e, o) < 96)
                continue;

            const auto p = seen.getPixelAt (x, y);
            toExpected += channelDifference (p, e);
            toOther += channelDifference (p, o);
            ++result.pixels;
        }

    if (result.pixels > 0)
    {
        result.toExpected = toExpected / result.pixels;
        result.toOther = toOther / result.pixels;
    }
    return result;
}

bool isPlain (const juce::Image& image)
{
    if (! image.isValid())
        return true;
    const auto first = image.getPixelAt (0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != first)
                return false;
    return true;
}

class HostedEditor : public HostedBundle
{
protected:
    void SetUp() override
    {
        // The cases move the pointer, so they run only on a display that was started for
        // them, never on a desktop that someone is using.
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        if (display.isEmpty() || display != juce::SystemStats::getEnvironmentVariable ("TARNWICK_HOST_EDITOR_DISPLAY", {}))
            GTEST_SKIP() << "needs an X display of its own: hosted_editor_test.py starts one";

        HostedBundle::SetUp();
        ASSERT_TRUE (instance->hasEditor());

        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 640);
        EXPECT_EQ (editor->getHeight(), 800);

        editor->setTopLeftPosition (60, 40);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        editor->toFront (false);

        // The face is up once the learn button shows more than one colour, and drawn once two
        // grabs in a row show the same.
        juce::Image seen, before;
        const auto drawn = pumpUntil ([&]
        {
            before = seen;
            seen = grab (onScreen (subOctaveLearnButton));
            return ! isPlain (seen) && before.isValid() && sameImages (seen, before);
        }, deadlineMs);
        ASSERT_TRUE (drawn) << "the hosted editor did not show a settled face within " << deadlineMs / 1000 << " s ("
                            << (isPlain (seen) ? "the learn button's area stayed plain" : "it kept changing") << ")";
    }

    void TearDown() override
    {
        if (HasFailure())
        {
            const juce::String test (::testing::UnitTest::GetInstance()->current_test_info()->name());
            const auto shot = outputDirectory().getChildFile ("hosted-editor-" + test.replaceCharacter ('/', '-') + ".png");
            runTool ({ "import", "-window", "root", shot.getFullPathName() });
            std::cout << "screenshot: " << shot.getFullPathName() << std::endl;
        }

        editor.reset();
        deliverPending();
        HostedBundle::TearDown();
    }

    juce::Rectangle<int> onScreen (juce::Rectangle<int> area) const
    {
        return area + editor->getScreenPosition();
    }

    // What the editor built in here draws in an area of the face for the state that the
    // bundle saves, with the given learn armed (the saved state never holds one).
    juce::Image drawnInHere (juce::Rectangle<int> area, int armed)
    {
        const auto reference = asSaved (hostCase(), *instance);
        reference->learnTarget.store (armed);
        ClassicEditor face (*reference);
        return face.createComponentSnapshot (area, true, 1.0f);
    }

    // The hosted face comes to show in an area what the editor built in here draws there
    // rather than what it draws for the other learn state; the bundle's editor polls its
    // processor, so this may take a few ticks.
    void expectFaceShows (juce::Rectangle<int> area, int target, bool armed, const char* what)
    {
        const auto expected = drawnInHere (area, armed ? target : -1);
        const auto other = drawnInHere (area, armed ? -1 : target);

        Likeness seenLike;
        juce::Image seen;
        pumpUntil ([&]
        {
            seen = grab (onScreen (area));
            seenLike = likeness (seen, expected, other);
            return looksLike (seenLike);
        }, deadlineMs);

        ASSERT_GT (seenLike.pixels, 50) << "the texts of the two states look alike";
        EXPECT_TRUE (looksLike (seenLike)) << "the hosted face does not show " << what << ": "
                                           << seenLike.toExpected << " from it, " << seenLike.toOther << " from the other state";
        if (! looksLike (seenLike))
        {
            const auto name = "hosted-editor-" + caseName() + "-" + juce::String (++pictures);
            save (seen, name + "-seen.png");
            save (expected, name + "-expected.png");
            std::cout << "pictures: " << outputDirectory().getChildFile (name).getFullPathName() << "-*.png" << std::endl;
        }
    }

    static bool looksLike (const Likeness& l) { return l.pixels > 0 && l.toExpected * 4.0 < l.toOther; }

    static void save (const juce::Image& image, const juce::String& fileName)
    {
        const auto file = outputDirectory().getChildFile (fileName);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    juce::String caseName() const { return juce::String (bundle().caseName) + "_" + hostCase().format; }

    int pictures = 0;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

// The two kinds of learn target: a knob, moved by the value, and the footswitch, switched
// by it. Each row: the value of a controller before its button is clicked (it must change
// nothing), the one that the click's learn takes, and one after.
struct LearnRow
{
    const char* name;
    juce::Rectangle<int> button;
    int target;
    const char* assignment;
    const char* driven;
    int controller, channel;
    int ignoredValue, learnedValue, laterValue;
    float untouched, learned, later;
};

const LearnRow learnRows[] = {
    { "Sub Octave", subOctaveLearnButton, 1, "cc1", "b", 20, 7, 50, 100, 0, 0.35f, 100.0f / 127.0f, 0.0f },
    { "footswitch", bypassLearnButton, 3, "ccBypass", "enabled", 64, 1, 0, 0, 127, 1.0f, 0.0f, 1.0f },
};

TEST_P (HostedEditor, AClickOnALearnButtonArmsTheLearnInsideTheBundle)
{
    for (const auto& row : learnRows)
    {
        SCOPED_TRACE (row.name);
        const auto sendController = [&] (int value)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (row.channel, row.controller, value), 0);
            processWithMidi (*instance, midi);
            return asSaved (hostCase(), *instance);
        };

        // Nothing is armed yet: the controller moves nothing.
        {
            const auto saved = sendController (row.ignoredValue);
            EXPECT_EQ (raw (*saved, row.assignment), -1.0f);
            EXPECT_EQ (raw (*saved, row.driven), row.untouched);
        }
        expectFaceShows (row.button, row.target, false, "its learn text");

        clickAt (onScreen (row.button).getCentre());
        expectFaceShows (row.button, row.target, true, "\"MOVE CC...\" after the click");

        {
            const auto saved = sendController (row.learnedValue);
            EXPECT_EQ (raw (*saved, row.assignment), (float) row.controller);
            EXPECT_EQ (raw (*saved, row.driven), row.learned);
        }
        expectFaceShows (row.button, row.target, false, "the learned controller");

        {
            const auto saved = sendController (row.laterValue);
            EXPECT_EQ (raw (*saved, row.assignment), (float) row.controller);
            EXPECT_EQ (raw (*saved, row.driven), row.later);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedEditor, ::testing::ValuesIn (allCases()), caseName);
