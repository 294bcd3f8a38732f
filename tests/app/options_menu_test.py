#!/usr/bin/env python3
"""The title bar's Options menu of the real app, driven with the mouse and keyboard under Xvfb.

State files are chosen in JUCE's own file chooser (the app is kept from finding
zenity or kdialog); the processor's state is read back from the files the menu
saves and from "filterState" in the settings file.

Usage: options_menu_test.py <path to the Tarnwick standalone executable>
Exits 77 (skipped) only when Xvfb or the window manager cannot start.
"""

import contextlib
import os
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_harness as h  # noqa: E402
import juce_formats as jf  # noqa: E402

EXE = None
DISPLAY = None
HERE = os.path.dirname(os.path.abspath(__file__))

CUSTOM = {"a": 0.25, "b": 0.8125, "c": 0.0625, "cc0": 20.0, "cc1": -1.0, "cc2": 127.0,
          "ccBypass": 64.0, "enabled": 0.0}
OTHER = {"a": 0.5, "b": 0.0, "c": 1.0, "cc0": -1.0, "cc1": 7.0, "cc2": -1.0,
         "ccBypass": 0.0, "enabled": 1.0}


class MenuTestCase(unittest.TestCase):
    @contextlib.contextmanager
    def app(self, values=CUSTOM, program=2):
        """The app started on a known state; on failure keeps a screenshot and the log."""
        app = h.App(DISPLAY, EXE)
        self.seeded = h.state_bytes(values, program)
        h.write_settings(app.home, {"filterState": jf.juce_base64_encode(self.seeded)})
        app.start()
        try:
            app.wait_window()
            yield app
        except BaseException:
            shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), self.id().split(".")[-1] + ".png"))
            print("\n[%s] screenshot: %s\napp log:\n%s" % (self.id(), shot, app.log_tail()), file=sys.stderr)
            raise
        finally:
            app.kill()

    def saved_through_menu(self, app, name):
        path = os.path.join(app.home, name)
        app.save_state_to(path)
        if not h.wait_until(lambda: os.path.exists(path), h.UI_DEADLINE):
            self.fail("\"Save current state...\" wrote no file at " + path)
        time.sleep(0.2)
        with open(path, "rb") as f:
            return f.read()

    def assertStateEqual(self, data, expected, what):
        self.assertEqual(h.describe_state(data), h.describe_state(expected), what)
        self.assertEqual(data, expected, what + ": same values but other bytes")

    def close_and_check(self, app, expected):
        app.click_close_button()
        self.assertEqual(app.wait_exit(), 0, "exit code after the close button")
        self.assertStateEqual(app.saved_state(), expected, "\"filterState\" written on close")


class SaveAndLoad(MenuTestCase):
    def test_state_round_trips_through_files(self):
        with self.app() as app:
            first = self.saved_through_menu(app, "first.state")
            self.assertStateEqual(first, self.seeded, "file saved from the started state")

            other = h.state_bytes(OTHER, 1)
            other_path = os.path.join(app.home, "other.state")
            with open(other_path, "wb") as f:
                f.write(other)
            app.load_state_from(other_path)
            self.assertStateEqual(self.saved_through_menu(app, "second.state"), other, "after loading other.state")

            app.load_state_from(os.path.join(app.home, "first.state"))
            # Saving over an existing file asks first; Return picks "Overwrite".
            app.pick_option(2)
            app.choose_file("Save current state", other_path, closes=False)
            app.wait_dialog("File already exists")
            app.press_to_close("File already exists", "Return")
            self.assertTrue(h.wait_until(lambda: not DISPLAY.windows_named("Save current state"), h.UI_DEADLINE),
                            "the file chooser stayed open after \"Overwrite\"")
            self.assertTrue(h.wait_until(lambda: open(other_path, "rb").read() == first, h.UI_DEADLINE),
                            "other.state was not overwritten with the reloaded state")

            self.close_and_check(app, self.seeded)
            self.assertEqual(app.settings().get("lastStateFile"), other_path)

    def test_files_the_processor_refuses_change_nothing_and_say_so(self):
        padded = h.state_bytes(OTHER, 1)
        padded += b"\0" * (65537 - len(padded))
        foreign = h.state_tree(OTHER, 1)
        foreign.type = "OTHERPLUG"
        with open(os.path.join(HERE, "..", "..", "resources", "tarnwickLogo.png"), "rb") as f:
            png = f.read()
        files = {
            "empty.state": b"",
            "large.state": padded,  # a good state followed by padding: 65537 bytes
            "large-random.bin": os.urandom(300000),
            "huge.bin": b"\0" * (3 << 20),
            "otherplug.state": jf.write_tree(foreign),
            "picture.png": png,
            "/proc/self/status": None,   # claims a size of 0 but reads as more
        }
        with self.app() as app:
            for name, content in files.items():
                with self.subTest(name):
                    path = os.path.join(app.home, name)
                    if content is not None:
                        with open(path, "wb") as f:
                            f.write(content)
                    app.load_state_from(path)
                    app.dismiss("Not a state")
                    after = self.saved_through_menu(app, os.path.basename(name) + ".after")
                    self.assertStateEqual(after, self.seeded, "state after loading " + name)
            self.close_and_check(app, self.seeded)

    def test_unwritable_state_file_shows_error_whilst_saving(self):
        with self.app() as app:
            # As root, permissions stop nothing: the path's parent is a regular file.
            blocker = os.path.join(app.home, "not-a-folder")
            with open(blocker, "wb") as f:
                f.write(b"keep")
            app.save_state_to(os.path.join(blocker, "state.bin"))
            app.dismiss("Error whilst saving")
            with open(blocker, "rb") as f:
                self.assertEqual(f.read(), b"keep")
            self.close_and_check(app, self.seeded)

    def test_a_fifo_is_refused_without_waiting_for_a_writer(self):
        with self.app() as app:
            fifo = os.path.join(app.home, "pipe.state")
            os.mkfifo(fifo)
            app.load_state_from(fifo)
            app.dismiss("Error whilst loading")
            self.close_and_check(app, self.seeded)

    def test_state_files_get_a_name_and_an_extension(self):
        with self.app() as app:
            # Return, Return: the name the dialog offers, in the home folder (there is no ~/Documents).
            app.pick_option(2)
            dialog = app.wait_dialog("Save current state")
            shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), "save_dialog_default_name.png"))
            print("\nthe save dialog: %s" % shot, file=sys.stderr)
            app.press_to_close("Save current state", "Return")
            offered = os.path.join(app.home, "%s - Upper Current.tarnwickstate" % h.APP_NAME)
            self.assertTrue(h.wait_until(lambda: os.path.exists(offered), h.UI_DEADLINE),
                            "no file at the offered name %s; the home holds %s" % (offered, os.listdir(app.home)))
            with open(offered, "rb") as f:
                self.assertStateEqual(f.read(), self.seeded, "the state saved under the offered name")

            # A name typed without an extension gets the state's; one with an extension keeps it.
            app.save_state_to(os.path.join(app.home, "mine"))
            self.assertTrue(h.wait_until(lambda: os.path.exists(os.path.join(app.home, "mine.tarnwickstate")),
                                         h.UI_DEADLINE), "\"mine\" was not saved as mine.tarnwickstate")
            self.assertFalse(os.path.exists(os.path.join(app.home, "mine")))

            # The load dialog offers state files, and still loads any name typed in it.
            other = os.path.join(app.home, "other.bin")
            with open(other, "wb") as f:
                f.write(h.state_bytes(OTHER, 1))
            app.pick_option(3)
            app.wait_dialog("Load a saved state")
            shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), "load_dialog_filter.png"))
            print("the load dialog: %s" % shot, file=sys.stderr)
            app.press_to_close("Load a saved state", "Escape")
            app.load_state_from(other)
            self.assertStateEqual(self.saved_through_menu(app, "after.state"), h.state_bytes(OTHER, 1),
                                  "after loading other.bin")
            self.close_and_check(app, h.state_bytes(OTHER, 1))


# In face coordinates: the program box and the learn buttons (by target: knobs 0 to 2, footswitch 3).
PROGRAM_BOX = (370, 22, 240, 30)


def learn_button(target):
    return (250, 698, 140, 28) if target == 3 else (74 + 184 * target, 505, 124, 27)


class TheFace(MenuTestCase):
    def centre(self, app, box):
        x, y, w, hgt = app.face_box(*box)
        return x + w // 2, y + hgt // 2

    def steady(self, app, box):
        """The box's pixels once two grabs a second apart agree."""
        last = [app.grab(app.face_box(*box))]

        def same():
            time.sleep(0.5)
            now = app.grab(app.face_box(*box))
            agreed, last[0] = now == last[0], now
            return agreed
        h.wait_until(same, h.UI_DEADLINE)
        return last[0]

    def test_the_program_box_follows_a_loaded_state(self):
        # What the box shows on program 1, from a run that starts there.
        with self.app(OTHER, 1) as app:
            DISPLAY.run("xdotool", "mousemove", "0", "0")
            deep_tentacle = self.steady(app, PROGRAM_BOX)
            self.close_and_check(app, self.seeded)
        with self.app() as app:   # program 2
            DISPLAY.run("xdotool", "mousemove", "0", "0")
            before = self.steady(app, PROGRAM_BOX)
            self.assertNotEqual(before, deep_tentacle)
            path = os.path.join(app.home, "other.tarnwickstate")
            with open(path, "wb") as f:
                f.write(h.state_bytes(OTHER, 1))
            app.load_state_from(path)
            DISPLAY.run("xdotool", "mousemove", "0", "0")
            self.assertTrue(h.wait_until(lambda: app.grab(app.face_box(*PROGRAM_BOX)) == deep_tentacle, h.UI_DEADLINE),
                            "the program box does not show \"Deep Tentacle\" after loading a state of that program")
            self.close_and_check(app, h.state_bytes(OTHER, 1))

    def test_a_learn_button_shows_its_tooltip(self):
        with self.app() as app:
            x, y = self.centre(app, learn_button(1))

            def hover():
                # Onto the button from outside the window, again if a loaded machine lost it
                # (seen once in a fresh root: no tooltip within 60 s of a single move).
                DISPLAY.run("xdotool", "mousemove", "0", "0")
                DISPLAY.run("xdotool", "mousemove", "--window", str(app.window), str(x), str(y))

            tips, hovers = h.repeat_until(hover, lambda: DISPLAY.windows_named("tooltip"))
            self.assertTrue(tips, "no tooltip appeared over a learn button after %d hovers; visible windows: %s"
                            % (hovers, DISPLAY.visible_windows()))
            self.assertTrue(h.wait_until(lambda: DISPLAY.window_is_painted(tips[0]), h.UI_DEADLINE), "the tooltip is not painted")
            shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), "learn_tooltip.png"))
            print("\nthe tooltip: %s" % shot, file=sys.stderr)
            DISPLAY.run("xdotool", "mousemove", "0", "0")
            self.assertTrue(h.wait_until(lambda: not DISPLAY.windows_named("tooltip"), h.UI_DEADLINE),
                            "the tooltip stayed after the mouse left")
            self.close_and_check(app, self.seeded)

    def test_a_right_click_forgets_a_learned_controller_and_a_left_click_still_learns(self):
        with self.app() as app:   # Dry has CC 20
            x, y = self.centre(app, learn_button(0))
            DISPLAY.run("xdotool", "mousemove", "--window", str(app.window), str(x), str(y), "click", "3")
            menus = h.wait_until(lambda: DISPLAY.windows_named("menu"), h.UI_DEADLINE)
            self.assertTrue(menus, "no menu opened on a right click; visible windows: %s" % DISPLAY.visible_windows())
            time.sleep(0.3)
            shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), "forget_menu.png"))
            print("\nthe learn button's menu: %s" % shot, file=sys.stderr)
            app.click_menu_item(menus[0], 40, 2 + 11, "its one item, \"Forget CC 20\"")
            forgot = dict(CUSTOM, cc0=-1.0)
            self.assertStateEqual(self.saved_through_menu(app, "forgot.state"), h.state_bytes(forgot, 2),
                                  "state after \"Forget CC 20\"")
            # A left click arms the learn, as before: the button says so.
            before = app.grab(app.face_box(*learn_button(0)))
            DISPLAY.run("xdotool", "mousemove", "--window", str(app.window), str(x), str(y), "click", "1")
            self.assertTrue(h.wait_until(lambda: app.grab(app.face_box(*learn_button(0))) != before, h.UI_DEADLINE),
                            "a left click did not arm the learn")
            self.close_and_check(app, h.state_bytes(forgot, 2))


class AudioSettings(MenuTestCase):
    def test_mute_toggle_hides_the_bar_and_nothing_moves(self):
        with self.app() as app:
            self.assertEqual(app.geometry()[2:], h.WINDOW_SIZE)
            # The bottom of the face, where the notices lie (without an audio device here, the
            # "No audio" one too), and the face above them.
            bars = 3 * h.NOTIFICATION_H
            bar = app.face_box(0, h.EDITOR_H - bars, h.EDITOR_W, bars)
            above = app.face_box(0, 0, h.EDITOR_W, h.EDITOR_H - bars)
            with_bar, face = app.grab(bar), app.grab(above)
            where = app.geometry()
            app.pick_option(1)
            dialog = app.wait_dialog("Audio/MIDI Settings")
            # "Mute audio input" is the toggle across the top of the dialog.
            _, _, width, _ = DISPLAY.geometry(dialog)
            DISPLAY.click(dialog, int(width * 0.35) + 40, 24)
            self.assertTrue(h.wait_until(lambda: app.grab(bar) != with_bar, h.UI_DEADLINE),
                            "the notice bar stayed after unmuting the input")
            app.press_to_close("Audio/MIDI Settings", "Escape")
            self.assertEqual(app.geometry(), where, "the window moved or changed its size")
            # Where the dialog was is painted again some time after it closes.
            self.assertTrue(h.wait_until(lambda: app.grab(above) == face, h.UI_DEADLINE, 0.3),
                            "the face moved")
            shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), "unmuted.png"))
            print("\nunmuted: %s" % shot, file=sys.stderr)
            self.close_and_check(app, self.seeded)
            self.assertEqual(app.settings().get("shouldMuteInput"), "0")

    def test_a_forced_size_is_undone(self):
        with self.app() as app:
            where = app.geometry()
            face = app.grab(app.face_box(0, 0, h.EDITOR_W, h.EDITOR_H - 3 * h.NOTIFICATION_H))
            DISPLAY.run("xdotool", "windowsize", str(app.window), "900", "1000")
            self.assertTrue(h.wait_until(lambda: app.geometry()[2:] == h.WINDOW_SIZE, h.UI_DEADLINE, 0.3),
                            "the window kept a forced size: %s" % (app.geometry(),))
            self.assertTrue(h.wait_until(
                lambda: app.grab(app.face_box(0, 0, h.EDITOR_W, h.EDITOR_H - 3 * h.NOTIFICATION_H)) == face, h.UI_DEADLINE),
                "the face changed after a forced resize")
            self.assertTrue(h.wait_until(lambda: app.geometry() == where, h.UI_DEADLINE, 0.3),
                            "the window is at %s, not back where it was, %s" % (app.geometry(), where))
            self.close_and_check(app, self.seeded)


class Reset(MenuTestCase):
    def test_reset_asks_first_then_returns_the_defaults_and_removes_filter_state(self):
        with self.app() as app:
            self.assertIn("filterState", app.settings())
            app.pick_option(4)
            app.wait_dialog("Reset to default state")
            shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), "reset_question.png"))
            print("\nthe reset question: %s" % shot, file=sys.stderr)
            app.press_to_close("Reset to default state", "Escape")
            self.assertStateEqual(self.saved_through_menu(app, "after-cancel.state"), self.seeded,
                                  "state after cancelling the reset")

            app.reset_to_default()
            # The settings file is written a few seconds after a change.
            self.assertTrue(h.wait_until(lambda: "filterState" not in app.settings(), h.UI_DEADLINE),
                            "\"filterState\" is still in the settings file after a reset")
            app.wait_window()
            self.assertStateEqual(self.saved_through_menu(app, "after-reset.state"), h.state_bytes(),
                                  "state after \"Reset to default state\"")
            self.close_and_check(app, h.state_bytes())


def run(display):
    global DISPLAY
    DISPLAY = display
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    return unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()


if __name__ == "__main__":
    if len(sys.argv) != 2 or not os.access(sys.argv[1], os.X_OK):
        print("usage: %s <Tarnwick standalone executable>" % sys.argv[0], file=sys.stderr)
        sys.exit(2)
    EXE = os.path.abspath(sys.argv[1])
    h.app_name_of(EXE)
    h.main_with_display(run)
