// The face's controls at work: texts at opening and after a poll, MIDI learn arming,
// program choice, knob double-click values, the footswitch by mouse and by MIDI, and teardown.

#include "PluginEditor.h"
#include "editor_test_access.h"
#include "message_pump.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{

// The condition is never true, so the pump can end only at its time limit. Use it where a test
// must give an unwanted message the chance to arrive; a wait for something expected should use
// pumpUntil with a real condition.
void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

// Builds an event by hand at the component's centre. The press position and time equal the current
// ones and the last argument is false, so it reads as a click without a drag. The click count is
// passed in because a double-click needs 2.
juce::MouseEvent mouseEvent (juce::Component& c, juce::ModifierKeys mods, int clicks)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return { source, centre, mods, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
             &c, &c, now, centre, now, clicks, false };
}

// Adds the left button to the extra modifiers instead of replacing them, so altModifier becomes
// alt plus left button. The handler is called directly, which means its effects are there on
// return, without a window or a message loop.
void press (juce::Component& c, juce::ModifierKeys extra = {})
{
    c.mouseDown (mouseEvent (c, extra.withFlags (juce::ModifierKeys::leftButtonModifier), 1));
}

// The left button flag stays set on the way up, because JUCE reports a mouse-up with the modifiers
// held just before the release.
void release (juce::Component& c)
{
    c.mouseUp (mouseEvent (c, juce::ModifierKeys::leftButtonModifier, 1));
}

// A JUCE button fires on the release by default, so both halves are needed. Whatever the click
// handler does synchronously can be checked on the next line.
void click (juce::Component& c)
{
    press (c);
    release (c);
}

// Both events carry the right button, so a handler that looks at the modifiers sees a right click
// on the press and on the release alike.
void rightClick (juce::Component& c)
{
    c.mouseDown (mouseEvent (c, juce::ModifierKeys::rightButtonModifier, 1));
    c.mouseUp (mouseEvent (c, juce::ModifierKeys::rightButtonModifier, 1));
}

// The menu's items as (text, enabled).
std::vector<std::pair<juce::String, bool>> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<std::pair<juce::String, bool>> items;
    for (juce::PopupMenu::MenuItemIterator i (menu); i.next();)
        items.emplace_back (i.getItem().text, i.getItem().isEnabled);
    return items;
}

// Runs the first item that has this text and an action, as if the user had chosen it, without
// showing the menu. The enabled flag is not looked at; itemsOf covers that. With no match the
// failure is recorded but the calling test carries on.
void pick (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator i (menu); i.next();)
        if (i.getItem().text == text && i.getItem().action != nullptr)
            return i.getItem().action();
    ADD_FAILURE() << "no item \"" << text << "\" with an action";
}

// Paints the component and its children at once into a cleared image of the same size. Since each
// call paints afresh, the result shows the state at that moment and does not wait for a scheduled
// repaint.
juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

const juce::Colour lampOn { 0xffe02e25 };
const juce::Colour lampOff { 0xff463c36 };
const juce::Colour outerRing { 0xff36393c };

// The processor is declared before the editor, so the editor is destroyed first. Keep that order:
// a JUCE editor must be gone before the processor it belongs to.
struct ControlsFixture : ::testing::Test
{
    ClassicProcessor processor;
    std::unique_ptr<ClassicEditor> editor;

    // The new editor is built before the assignment destroys an old one, so tests that reopen call
    // editor.reset() first to avoid having two at once. The returned access is made for this
    // editor; fetch another after reopening.
    ClassicEditorTestAccess open()
    {
        editor = std::make_unique<ClassicEditor> (processor);
        return { *editor };
    }

    // Gives the parameter in its own units, not scaled to 0..1, so a learned controller 20 reads
    // as 20 and none as -1. The pointer is dereferenced unchecked, so the id must exist.
    float raw (const char* id) { return processor.params.getRawParameterValue (id)->load(); }

    // Lists the texts in target order: 0 to 2 belong to the knobs, 3 to the footswitch. The access
    // is made anew on each call, so this also works after an editor has been reopened.
    std::vector<juce::String> learnTexts()
    {
        ClassicEditorTestAccess a { *editor };
        return { a.learnButton (0).getButtonText(), a.learnButton (1).getButtonText(),
                 a.learnButton (2).getButtonText(), a.learnButton (3).getButtonText() };
    }

    juce::Colour lamp() { return render (*editor).getPixelAt (320, 561); }
};

using Texts = std::vector<juce::String>;
} // namespace

TEST_F (ControlsFixture, ControlsCarryTheirNamesCaptionsAndTooltip)
{
    auto a = open();
    const char* captions[] = { "DRY", "SUB OCTAVE", "OCTAVE UP" };
    const char* names[] = { "Dry", "Sub Octave", "Octave Up" };
    const juce::String tooltip ("Click, then move a MIDI CC controller. Repeated CC assignments are rejected; "
                                "click again to cancel. Bypass uses absolute CC: 127 engaged, 0 bypassed.");

    // The index ties knob, label and both name tables together, so a swapped pair of knobs fails
    // here even if each one is set up well in itself.
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (a.knob (i).getName(), names[i]);
        EXPECT_EQ (a.knobLabel (i).getText(), captions[i]);
        EXPECT_EQ (a.knob (i).getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (a.knob (i).getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (a.knob (i).isTextBoxEditable());
        EXPECT_EQ (a.knob (i).getTextBoxWidth(), 76);
        EXPECT_EQ (a.knob (i).getTextBoxHeight(), 22);
    }
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_EQ (a.learnButton (t).getTooltip(), tooltip);
        // A learn button must not keep a toggle state of its own: what is armed is held in the
        // processor's learnTarget, and the button just shows it.
        EXPECT_FALSE (a.learnButton (t).getClickingTogglesState());
    }

    EXPECT_EQ (a.footswitch().getName(), "Pedal footswitch");
    EXPECT_TRUE (a.footswitch().getClickingTogglesState());

    // getItemText takes a zero-based index, so item 0 is compared with program 0. The selected ids
    // checked in later tests are one higher than the program number, as JUCE keeps id 0 for no
    // selection.
    for (int id = 1; id <= 4; ++id)
        EXPECT_EQ (a.programBox().getItemText (id - 1), processor.getProgramName (id - 1));
    EXPECT_EQ (a.programBox().getNumItems(), 4);
    EXPECT_FALSE (a.programBox().isTextEditable());
}

TEST_F (ControlsFixture, TextsAreRightFromTheFirstPaint)
{
    struct Case
    {
        const char* what;
        std::function<void (ClassicProcessor&)> setUp;
        Texts learn;
        const char* footswitch;
    };

    // The second case covers both ends of the controller range: 0 must read as a learned
    // controller, not as none, and target 2 shows "MOVE CC..." although it has 127 assigned, since
    // learning takes precedence over the assignment.
    const Case cases[] = {
        { "fresh processor", [] (ClassicProcessor&) {}, { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "LEARN BYPASS" }, "ENGAGED" },
        { "assigned, knob 2 learning, bypassed",
          [] (ClassicProcessor& p)
          {
              p.set ("cc0", 0);
              p.set ("cc1", 20);
              p.set ("cc2", 127);
              p.set ("ccBypass", 64);
              p.set ("enabled", 0);
              p.learnTarget = 2;
          },
          { "CC 0", "CC 20", "MOVE CC...", "CC 64" }, "BYPASSED" },
        { "footswitch learning", [] (ClassicProcessor& p) { p.learnTarget = 3; },
          { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "MOVE CC..." }, "ENGAGED" },
    };

    // Each case has its own processor, set up before its editor is built. There is no poll or
    // message pumping before the checks, so the texts have to come from the constructor.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ClassicProcessor fresh;
        c.setUp (fresh);
        ClassicEditor e (fresh);
        ClassicEditorTestAccess a { e };
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ (a.learnButton (t).getButtonText(), c.learn[(size_t) t]) << "button " << t;
        EXPECT_EQ (a.footswitch().getButtonText(), c.footswitch);
    }
}

TEST_F (ControlsFixture, OnePollBringsEveryTextUpToDate)
{
    auto a = open();
    EXPECT_TRUE (a.timerRunning());
    EXPECT_EQ (a.timerInterval(), 50);

    // These changes go straight to the processor, past the editor's controls, as a host or the
    // MIDI input would make them.
    processor.set ("cc1", 20);
    processor.set ("ccBypass", 0);
    processor.learnTarget = 0;
    processor.set ("enabled", 0);

    // Nothing changes between polls...
    EXPECT_EQ (learnTexts(), (Texts { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "LEARN BYPASS" }));
    EXPECT_EQ (a.footswitch().getButtonText(), "ENGAGED");

    // ...and one poll is enough.
    a.poll();
    EXPECT_EQ (learnTexts(), (Texts { "MOVE CC...", "CC 20", "MIDI LEARN", "CC 0" }));
    EXPECT_EQ (a.footswitch().getButtonText(), "BYPASSED");

    // Writing -1 takes the assignment away and the button falls back to "MIDI LEARN". The bypass
    // controller is left at 0, which must go on showing as "CC 0".
    processor.set ("cc1", -1);
    processor.learnTarget = -1;
    processor.set ("enabled", 1);
    a.poll();
    EXPECT_EQ (learnTexts(), (Texts { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "CC 0" }));
    EXPECT_EQ (a.footswitch().getButtonText(), "ENGAGED");

    // The running timer does the same without help.
    processor.learnTarget = 1;
    // Here poll() is not called: pumping messages lets the 50 ms timer tick, and the wait ends
    // once the text has changed.
    EXPECT_TRUE (pumpUntil ([&] { return a.learnButton (1).getButtonText() == "MOVE CC..."; }));
}

TEST_F (ControlsFixture, LearnButtonsArmAndCancelTheirTarget)
{
    auto a = open();
    // The assignment on target 0 lets the later checks see that its button returns to "CC 5" after
    // being armed and dropped, not to the unassigned text.
    processor.set ("cc0", 5);
    a.poll();

    click (a.learnButton (1));
    EXPECT_EQ (processor.learnTarget.load(), 1);
    EXPECT_EQ (a.learnButton (1).getButtonText(), "MIDI LEARN") << "the text waits for the poll";
    a.poll();
    EXPECT_EQ (learnTexts(), (Texts { "CC 5", "MOVE CC...", "MIDI LEARN", "LEARN BYPASS" }));

    // A second click on the armed target cancels it, which leaves learnTarget at -1, the value for
    // nothing armed.
    click (a.learnButton (1));
    EXPECT_EQ (processor.learnTarget.load(), -1);
    a.poll();
    EXPECT_EQ (learnTexts(), (Texts { "CC 5", "MIDI LEARN", "MIDI LEARN", "LEARN BYPASS" }));

    // Arming another target drops the first.
    click (a.learnButton (0));
    click (a.learnButton (2));
    EXPECT_EQ (processor.learnTarget.load(), 2);
    a.poll();
    EXPECT_EQ (learnTexts(), (Texts { "CC 5", "MIDI LEARN", "MOVE CC...", "LEARN BYPASS" }));

    // Target 2 is still armed here, so this click must move the learn to target 3 and not merely
    // cancel it. The next click, on the same button, cancels.
    click (a.learnButton (3));
    EXPECT_EQ (processor.learnTarget.load(), 3);
    click (a.learnButton (3));
    EXPECT_EQ (processor.learnTarget.load(), -1);
}

TEST_F (ControlsFixture, LearnedControllerShowsOnItsButtonAndAnArmedLearnSurvivesReopening)
{
    auto a = open();
    click (a.learnButton (1));

    juce::MidiBuffer midi;
    // One message does two jobs. With target 1 armed, controller 20 is assigned to it, and the
    // value that came along is applied too: 100 / 127 puts the knob at about 0.787.
    midi.addEvent (juce::MidiMessage::controllerEvent (7, 20, 100), 0);
    processor.midi (midi);
    a.poll();
    EXPECT_EQ (a.learnButton (1).getButtonText(), "CC 20");
    EXPECT_NEAR (a.knob (1).getValue(), 100.0 / 127.0, 1e-6);

    // The armed target lives in the processor, so it outlasts the editor. The new editor has to
    // read it while being built, since no poll follows the reopening.
    click (a.learnButton (2));
    editor.reset();
    open();
    EXPECT_EQ (learnTexts(), (Texts { "MIDI LEARN", "CC 20", "MOVE CC...", "LEARN BYPASS" }));
}

TEST_F (ControlsFixture, OpeningShowsTheCurrentProgramWithoutSelectingIt)
{
    processor.setCurrentProgram (3);
    // Moves a knob away from what the program set. If opening selected the program again, this 0.1
    // would be overwritten, so it serves as the telltale below.
    processor.set ("a", 0.1f);

    auto a = open();
    pumpFor (100); // room for any queued change notification to arrive
    EXPECT_EQ (a.programBox().getSelectedId(), 4);
    EXPECT_EQ (a.programBox().getText(), "Eight Arms");
    EXPECT_FLOAT_EQ (raw ("a"), 0.1f) << "opening re-applied the program";
    EXPECT_EQ (processor.getCurrentProgram(), 3);

    // The program changes while no editor exists, so the new one cannot have been notified and
    // must ask the processor as it opens.
    editor.reset();
    processor.setCurrentProgram (0);
    auto reopened = open();
    EXPECT_EQ (reopened.programBox().getSelectedId(), 1);
    EXPECT_EQ (reopened.programBox().getText(), "Tarnwick");
}

TEST_F (ControlsFixture, TheBoxFollowsAProgramChosenElsewhereWithoutChoosingIt)
{
    auto a = open();
    // An exact comparison will do, because the value is expected to be left as it was set, not
    // calculated again.
    const auto knobsStay = [&] (float dry) { return raw ("a") == dry; };

    // A host's program change, then a loaded state that carries a program, then moved knobs.
    processor.setCurrentProgram (2);
    processor.set ("a", 0.3f);
    a.poll();
    EXPECT_EQ (a.programBox().getSelectedId(), 3);
    EXPECT_EQ (a.programBox().getText(), "Upper Current");

    juce::MemoryBlock state;
    // The second processor makes a state holding program 1 with a moved to 0.2. Selecting program
    // 1 afresh would set a to 0.65, so 0.2 after loading shows that the box followed the program
    // without applying it.
    ClassicProcessor other;
    other.setCurrentProgram (1);
    other.set ("a", 0.2f);
    other.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    a.poll();
    pumpFor (100); // a change notification, had the poll sent one, would arrive here
    EXPECT_EQ (a.programBox().getText(), "Deep Tentacle");
    EXPECT_TRUE (knobsStay (0.2f)) << "showing the program re-applied it: a is " << raw ("a");
    EXPECT_EQ (processor.getCurrentProgram(), 1);
}

TEST_F (ControlsFixture, RightClickOffersToForgetALearnedControllerAndNeverArms)
{
    processor.set ("cc1", 20.0f);
    processor.set ("ccBypass", 0.0f);
    auto a = open();

    // The loop covers learned and unlearned targets alike. isDown is checked as well, because a
    // button left pressed by the right click would look held until the next event.
    for (int t = 0; t < 4; ++t)
    {
        SCOPED_TRACE (t);
        rightClick (a.learnButton (t));
        EXPECT_EQ (processor.learnTarget.load(), -1) << "a right click armed the learn";
        EXPECT_FALSE (a.learnButton (t).isDown());
    }

    using Items = std::vector<std::pair<juce::String, bool>>;
    // Without an assignment the menu still has one entry, disabled, so a right click gets an
    // answer. Controller 0 counts as learned, hence "Forget CC 0" for the footswitch.
    EXPECT_EQ (itemsOf (a.learnMenu (0)), (Items { { "No controller learned", false } }));
    EXPECT_EQ (itemsOf (a.learnMenu (1)), (Items { { "Forget CC 20", true } }));
    EXPECT_EQ (itemsOf (a.learnMenu (3)), (Items { { "Forget CC 0", true } }));

    pick (a.learnMenu (1), "Forget CC 20");
    EXPECT_FLOAT_EQ (raw ("cc1"), -1.0f);
    EXPECT_FLOAT_EQ (raw ("ccBypass"), 0.0f) << "forgetting one controller forgot another";
    a.poll();
    EXPECT_EQ (learnTexts(), (Texts { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "CC 0" }));

    // A learn armed elsewhere is left alone; the left click still arms and cancels.
    processor.learnTarget = 2;
    // Forgetting the controller of target 3 must not touch the learn armed on target 2. The click
    // after it therefore finds target 2 armed and cancels it.
    pick (a.learnMenu (3), "Forget CC 0");
    EXPECT_EQ (processor.learnTarget.load(), 2);
    click (a.learnButton (2));
    EXPECT_EQ (processor.learnTarget.load(), -1);
    click (a.learnButton (0));
    EXPECT_EQ (processor.learnTarget.load(), 0);
}

TEST_F (ControlsFixture, ChoosingAProgramSelectsItAndTheKnobsFollow)
{
    auto a = open();

    // As the pop-up menu delivers a choice: asynchronously.
    a.programBox().setSelectedId (2, juce::sendNotificationAsync);
    // The choice is applied only when its message is delivered, so the test pumps until then.
    // ASSERT ends the test on a timeout, which keeps the value checks from running against the
    // previous program.
    ASSERT_TRUE (pumpUntil ([&] { return processor.getCurrentProgram() == 1; }));
    EXPECT_FLOAT_EQ (raw ("a"), 0.65f);
    EXPECT_FLOAT_EQ (raw ("b"), 0.8f);
    EXPECT_FLOAT_EQ (raw ("c"), 0.0f);
    EXPECT_NEAR (a.knob (0).getValue(), 0.65, 1e-6);
    EXPECT_NEAR (a.knob (1).getValue(), 0.8, 1e-6);
    EXPECT_NEAR (a.knob (2).getValue(), 0.0, 1e-6);

    // A synchronous notification is delivered inside the call, so nothing has to be pumped. Id 4
    // means program 3.
    a.programBox().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    EXPECT_NEAR (a.knob (1).getValue(), 0.65, 1e-6);
}

TEST_F (ControlsFixture, DoubleClickOrAltClickReturnsAKnobToItsDefault)
{
    auto a = open();
    const struct
    {
        const char* id;
        float value;
    } defaults[] = { { "a", 1.0f }, { "b", 0.35f }, { "c", 0.35f } };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (defaults[i].id);

        // 0.1 here and 0.9 below differ from all three defaults, so the parameter has to move for
        // the check to pass. The ASSERT confirms that the knob followed before it is reset.
        processor.set (defaults[i].id, 0.1f);
        ASSERT_NEAR (a.knob (i).getValue(), 0.1, 1e-6);
        a.knob (i).mouseDoubleClick (mouseEvent (a.knob (i), juce::ModifierKeys::leftButtonModifier, 2));
        EXPECT_FLOAT_EQ (raw (defaults[i].id), defaults[i].value);

        processor.set (defaults[i].id, 0.9f);
        // press joins alt with the left button, and the release completes the gesture so the next
        // knob starts clean of it.
        press (a.knob (i), juce::ModifierKeys::altModifier);
        release (a.knob (i));
        EXPECT_FLOAT_EQ (raw (defaults[i].id), defaults[i].value);
    }
}

TEST_F (ControlsFixture, ClickingTheFootswitchTogglesThePedal)
{
    auto a = open();
    // The test depends on starting engaged, because each click only flips the state. A different
    // start would make the checks below misleading, so it stops here.
    ASSERT_EQ (lamp(), lampOn);

    // Held down, the dome shrinks away from its outer edge.
    press (a.footswitch());
    EXPECT_NE (render (*editor).getPixelAt (320, 594), outerRing);
    release (a.footswitch());
    EXPECT_EQ (render (*editor).getPixelAt (320, 594), outerRing);

    // The parameter and the toggle state change with the click itself, while the caption text
    // waits for the poll.
    EXPECT_EQ (raw ("enabled"), 0.0f);
    EXPECT_FALSE (a.footswitch().getToggleState());
    a.poll();
    EXPECT_EQ (a.footswitch().getButtonText(), "BYPASSED");
    EXPECT_EQ (lamp(), lampOff);

    click (a.footswitch());
    EXPECT_EQ (raw ("enabled"), 1.0f);
    a.poll();
    EXPECT_EQ (a.footswitch().getButtonText(), "ENGAGED");
    EXPECT_EQ (lamp(), lampOn);
}

TEST_F (ControlsFixture, FootswitchFollowsAMidiControllerFromTheAudioThread)
{
    processor.set ("ccBypass", 64);
    auto a = open();

    // The pedal starts engaged, so 0 comes first: in this order both messages cause a change. With
    // 127 first, the first round would pass even if nothing happened.
    for (const int value : { 0, 127 })
    {
        SCOPED_TRACE (value);
        const bool on = value > 63;

        // Stands in for the audio thread. Joining it first means the MIDI has been handled before
        // the checks, and that the loop variables it captures are still alive while it runs.
        std::thread audio ([this, value]
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, value), 0);
            processor.midi (midi);
        });
        audio.join();
        EXPECT_EQ (raw ("enabled"), on ? 1.0f : 0.0f);

        // The lamp reads the parameter at every paint; the text needs one tick of the running timer.
        EXPECT_EQ (lamp(), on ? lampOn : lampOff);
        EXPECT_TRUE (pumpUntil ([&] { return a.footswitch().getButtonText() == (on ? "ENGAGED" : "BYPASSED"); }));
        // The toggle state also needs pumping here: JUCE passes a parameter change made off the
        // message thread to its attached control through a later message.
        EXPECT_TRUE (pumpUntil ([&] { return a.footswitch().getToggleState() == on; }));
    }
}

TEST_F (ControlsFixture, TeardownStopsTheTimerAndReleasesTheLookBeforeAnyControlGoes)
{
    auto a = open();

    // Each control, as it is destroyed, reports the timer's state and the look it would draw with.
    struct Watch : juce::ComponentListener
    {
        // The look is kept as a pointer and only compared by address, so it is never used after
        // the editor has destroyed it.
        Watch (ClassicEditor& e, juce::LookAndFeel& l) : access { e }, look (&l) {}

        ClassicEditorTestAccess access;
        juce::LookAndFeel* look;
        int deleted = 0, timerStillRunning = 0, stillOnTheLook = 0;

        // Called at the start of a component's destruction, while it is still whole.
        // getLookAndFeel asks the parents when the component has no look of its own, so one set on
        // the editor would be noticed too.
        void componentBeingDeleted (juce::Component& c) override
        {
            ++deleted;
            timerStillRunning += access.timerRunning() ? 1 : 0;
            stillOnTheLook += &c.getLookAndFeel() == look ? 1 : 0;
        }
    } watch { *editor, a.look() };

    // This copies the list of children, so its size can still be read once the editor is gone. The
    // pointers in it must not be used after that.
    auto children = editor->getChildren();
    for (auto* child : children)
    {
        // Proves that the controls do use the look beforehand; otherwise a count of zero
        // afterwards would say nothing.
        EXPECT_EQ (&child->getLookAndFeel(), &a.look());
        child->addComponentListener (&watch);
    }

    editor.reset();
    // Every child must have reported, or the two zeros below could simply mean that the listener
    // was not called.
    EXPECT_EQ (watch.deleted, children.size());
    EXPECT_EQ (watch.timerStillRunning, 0);
    EXPECT_EQ (watch.stillOnTheLook, 0);
}
