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
            DISPLAY.key("Return")
            self.assertTrue(h.wait_until(lambda: not DISPLAY.windows_named("Save current state"), h.UI_DEADLINE),
                            "the file chooser stayed open after \"Overwrite\"")
            self.assertTrue(h.wait_until(lambda: open(other_path, "rb").read() == first, h.UI_DEADLINE),
                            "other.state was not overwritten with the reloaded state")

            self.close_and_check(app, self.seeded)
            self.assertEqual(app.settings().get("lastStateFile"), other_path)

    def test_files_the_processor_refuses_change_nothing(self):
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
            "otherplug.state": jf.write_tree(foreign),
            "picture.png": png,
        }
        with self.app() as app:
            for name, content in files.items():
                with self.subTest(name):
                    path = os.path.join(app.home, name)
                    with open(path, "wb") as f:
                        f.write(content)
                    app.load_state_from(path)
                    after = self.saved_through_menu(app, name + ".after")
                    self.assertStateEqual(after, self.seeded, "state after loading " + name)
            self.close_and_check(app, self.seeded)

    def test_unwritable_state_file_shows_error_whilst_saving(self):
        with self.app() as app:
            # As root, permissions stop nothing: the path's parent is a regular file.
            blocker = os.path.join(app.home, "not-a-folder")
            with open(blocker, "wb") as f:
                f.write(b"keep")
            app.save_state_to(os.path.join(blocker, "state.bin"))
            app.wait_dialog("Error whilst saving")
            DISPLAY.key("Return")
            self.assertTrue(h.wait_until(lambda: not DISPLAY.windows_named("Error whilst saving"), h.UI_DEADLINE),
                            "the error box did not close on Return")
            with open(blocker, "rb") as f:
                self.assertEqual(f.read(), b"keep")
            self.close_and_check(app, self.seeded)

    def test_unreadable_state_file_shows_error_whilst_loading(self):
        with self.app() as app:
            # A /proc file claims a size of 0 but reads as more, so JUCE's whole-file read fails.
            app.load_state_from("/proc/self/status")
            app.wait_dialog("Error whilst loading")
            DISPLAY.key("Return")
            self.assertTrue(h.wait_until(lambda: not DISPLAY.windows_named("Error whilst loading"), h.UI_DEADLINE),
                            "the error box did not close on Return")
            self.close_and_check(app, self.seeded)


class AudioSettings(MenuTestCase):
    def test_mute_toggle_hides_the_notification_bar_and_is_kept(self):
        with self.app() as app:
            with_bar = app.geometry()[3]
            self.assertEqual(with_bar, h.EDITOR_H + h.NOTIFICATION_H + h.FRAME_H)
            app.pick_option(1)
            dialog = app.wait_dialog("Audio/MIDI Settings")
            # "Mute audio input" is the toggle across the top of the dialog.
            _, _, width, _ = DISPLAY.geometry(dialog)
            DISPLAY.click(dialog, int(width * 0.35) + 40, 24)
            self.assertTrue(h.wait_until(lambda: app.geometry()[3] == h.EDITOR_H + h.FRAME_H, h.UI_DEADLINE),
                            "the notification bar stayed after unmuting the input")
            DISPLAY.key("Escape")
            self.assertTrue(h.wait_until(lambda: not DISPLAY.windows_named("Audio/MIDI Settings"), h.UI_DEADLINE),
                            "the settings dialog did not close on Escape")
            self.close_and_check(app, self.seeded)
            self.assertEqual(app.settings().get("shouldMuteInput"), "0")


class Reset(MenuTestCase):
    def test_reset_returns_the_defaults_and_removes_filter_state(self):
        with self.app() as app:
            self.assertIn("filterState", app.settings())
            app.reset_to_default()
            # JUCE writes the settings file a few seconds after a change.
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
    h.main_with_display(run)
