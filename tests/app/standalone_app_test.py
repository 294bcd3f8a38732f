#!/usr/bin/env python3
"""The real standalone app under Xvfb: start, close as a user does, settings file, restarts.

Usage: standalone_app_test.py <path to the Tarnwick standalone executable>
Exits 77 (skipped) only when Xvfb or the window manager cannot start.
"""

import contextlib
import os
import signal
import sys
import time
import traceback
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_harness as h  # noqa: E402
import juce_formats as jf  # noqa: E402

EXE = None
DISPLAY = None

# A state far from the defaults; every value is exact in single precision.
CUSTOM = {"a": 0.25, "b": 0.8125, "c": 0.0625, "cc0": 20.0, "cc1": -1.0, "cc2": 127.0,
          "ccBypass": 64.0, "enabled": 0.0}
CUSTOM_PROGRAM = 2


class AppTestCase(unittest.TestCase):
    @contextlib.contextmanager
    def app(self, settings=None, raw_settings=None, with_display=True, home=None):
        """One run of the app (in a fresh HOME unless given); on failure keeps a screenshot and the log."""
        app = h.App(DISPLAY, EXE, home=home, with_display=with_display)
        if settings is not None:
            h.write_settings(app.home, settings)
        if raw_settings is not None:
            os.makedirs(os.path.dirname(h.settings_path(app.home)), exist_ok=True)
            with open(h.settings_path(app.home), "wb") as f:
                f.write(raw_settings)
        app.start()
        try:
            yield app
        except BaseException:
            shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), self.id().split(".")[-1] + ".png"))
            print("\n[%s] screenshot: %s\napp log:\n%s" % (self.id(), shot, app.log_tail()), file=sys.stderr)
            raise
        finally:
            app.kill()

    def close_and_wait(self, app, how):
        how()
        code = app.wait_exit(30)
        self.assertEqual(code, 0, "the app's exit code after a close; log:\n" + app.log_tail())

    def assertStateEqual(self, data, expected, what):
        self.assertIsNotNone(data, what + ": no \"filterState\" in the settings file")
        self.assertEqual(h.describe_state(data), h.describe_state(expected), what)
        self.assertEqual(data, expected, what + ": same values but other bytes")


class FirstStart(AppTestCase):
    def test_window_appears_and_a_click_on_close_saves_the_settings(self):
        with self.app() as app:
            app.wait_window()
            x, y, w, hgt = app.geometry()
            # The editor with the input-muted notification bar above it, centred on the screen.
            self.assertEqual((w, hgt), (h.EDITOR_W + h.FRAME_W, h.EDITOR_H + h.NOTIFICATION_H + h.FRAME_H))
            self.assertEqual((x, y), ((h.SCREEN_W - w) // 2, (h.SCREEN_H - hgt) // 2))
            self.close_and_wait(app, app.click_close_button)
            settings = app.settings()
            for key in ("filterState", "windowX", "windowY", "shouldMuteInput", "audioSetup"):
                self.assertIn(key, settings)
            self.assertEqual((int(settings["windowX"]), int(settings["windowY"])), (x, y))
            self.assertEqual(settings["shouldMuteInput"], "1")
            self.assertStateEqual(app.saved_state(), h.state_bytes(), "first start's saved state")

    def test_window_manager_close_request_exits_cleanly(self):
        with self.app() as app:
            app.wait_window()
            self.close_and_wait(app, app.request_close)
            settings = app.settings()
            for key in ("filterState", "windowX", "windowY"):
                self.assertIn(key, settings)

    def test_runs_without_a_display_and_quits_on_interrupt(self):
        with self.app(with_display=False) as app:
            time.sleep(3)
            self.assertIsNone(app.proc.poll(), "the app stopped without a display; log:\n" + app.log_tail())
            app.proc.send_signal(signal.SIGINT)
            self.assertEqual(app.wait_exit(30), 0)
            settings = app.settings()
            self.assertEqual(settings.get("shouldMuteInput"), "1")
            self.assertNotIn("windowX", settings)


class BadSettings(AppTestCase):
    """Settings the app cannot use: it starts with its defaults and writes a good file on close."""

    CASES = {
        "not XML": b"\x00\xffgarbage<PROPERTIES",
        "empty": b"",
        "truncated XML": b'<?xml version="1.0"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="12.AB',
    }

    def test_corrupt_settings_file_still_starts(self):
        for name, raw in self.CASES.items():
            with self.subTest(name), self.app(raw_settings=raw) as app:
                app.wait_window()
                self.close_and_wait(app, app.request_close)
                self.assertStateEqual(app.saved_state(), h.state_bytes(), name)

    def test_audio_setup_for_a_missing_device_still_restores_the_state(self):
        seeded = h.state_bytes(CUSTOM, CUSTOM_PROGRAM)
        setup = ('<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="No Such Card" '
                 'audioInputDeviceName="No Such Card" audioDeviceRate="96000.0" audioDeviceBufferSize="64"/>')
        settings = {"audioSetup": setup, "filterState": jf.juce_base64_encode(seeded)}
        with self.app(settings=settings) as app:
            app.wait_window()
            self.close_and_wait(app, app.request_close)
            self.assertStateEqual(app.saved_state(), seeded, "state next to a stale audio set-up")

    def test_refused_filter_state_leaves_the_defaults(self):
        out_of_range = jf.juce_base64_encode(h.state_bytes(dict(CUSTOM, a=1.5), CUSTOM_PROGRAM))
        seven = h.state_tree(CUSTOM, CUSTOM_PROGRAM)
        seven.children.pop()
        other_type = h.state_tree(CUSTOM, CUSTOM_PROGRAM)
        other_type.type = "OTHERPLUG"
        cases = {
            "a value out of range": out_of_range,
            "seven parameters": jf.juce_base64_encode(jf.write_tree(seven)),
            "another tree type": jf.juce_base64_encode(jf.write_tree(other_type)),
            "standard Base64, not JUCE's": "AAECAwQFBgc=",
            "text without a byte count": "not a state",
        }
        for name, text in cases.items():
            with self.subTest(name), self.app(settings={"filterState": text}) as app:
                app.wait_window()
                self.close_and_wait(app, app.click_close_button)
                self.assertStateEqual(app.saved_state(), h.state_bytes(), name)


class AcrossRestarts(AppTestCase):
    def test_saved_state_position_and_muting_come_back(self):
        seeded = h.state_bytes(CUSTOM, CUSTOM_PROGRAM)
        settings = {"filterState": jf.juce_base64_encode(seeded), "windowX": 100, "windowY": 150,
                    "shouldMuteInput": 0}
        with self.app(settings=settings) as app:
            app.wait_window()
            x, y, w, hgt = app.geometry()
            self.assertEqual((x, y), (100, 150), "window position")
            # Muting off: no notification bar above the editor.
            self.assertEqual(hgt, h.EDITOR_H + h.FRAME_H, "window height with input muting off")
            self.close_and_wait(app, app.request_close)
            saved = app.settings()
            self.assertStateEqual(app.saved_state(), seeded, "state written back")
            self.assertEqual((saved["windowX"], saved["windowY"], saved["shouldMuteInput"]), ("100", "150", "0"))

        # The file exactly as the app left it starts the next run the same way.
        with self.app(home=app.home) as again:
            again.wait_window()
            self.assertEqual(again.geometry()[:2], (100, 150))
            self.close_and_wait(again, again.click_close_button)
            self.assertStateEqual(again.saved_state(), seeded, "state after a second restart")
            self.assertEqual(again.settings()["shouldMuteInput"], "0")

    def test_muting_on_is_kept_too(self):
        with self.app(settings={"shouldMuteInput": 1, "windowX": 40, "windowY": 60}) as app:
            app.wait_window()
            x, y, _, hgt = app.geometry()
            self.assertEqual((x, y, hgt), (40, 60, h.EDITOR_H + h.NOTIFICATION_H + h.FRAME_H))
            self.close_and_wait(app, app.request_close)
            self.assertEqual(app.settings()["shouldMuteInput"], "1")

    def test_off_screen_position_is_moved_onto_the_display(self):
        with self.app(settings={"windowX": 5000, "windowY": -3000}) as app:
            app.wait_window()
            x, y, w, _ = app.geometry()
            self.assertEqual((x, y), (h.SCREEN_W - w, 0))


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
