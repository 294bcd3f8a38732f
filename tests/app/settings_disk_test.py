#!/usr/bin/env python3
"""The settings file on a full and on a read-only ~/.config: a small tmpfs mounted there in the
test's own mount namespace (the test runs itself again under `unshare -m`). The old file must
stay whole, the app must say that it could not save (stderr, and in the window when it has
one) and exit 1, and leave nothing of its try beside the file.

Usage: settings_disk_test.py <path to the standalone executable>
Exits 77 (skipped) when Xvfb cannot start or no mount namespace can be made.
"""

import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_harness as h  # noqa: E402
import juce_formats as jf  # noqa: E402

EXE = None
DISPLAY = None
PAGE = 4096

MODES = {"with a window": True, "without a display": False}


def seed(home):
    """A good settings file of two pages (a value of 6 KB beside the usual ones), as a user's
    with a long list of recent files may be."""
    h.write_settings(home, {"filterState": jf.juce_base64_encode(h.state_bytes({"a": 0.5})), "windowX": 40,
                            "windowY": 60, "shouldMuteInput": 1, "notes": "n" * 6000})
    with open(h.settings_path(home), "rb") as f:
        return f.read()


@contextlib.contextmanager
def small_config(home, full=False, read_only=False):
    """A 64 KB tmpfs at home/.config with the seeded file in it; full: one page left free."""
    config = os.path.join(home, ".config")
    os.makedirs(config, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", config], check=True)
    try:
        good = seed(home)
        if full:
            filler = os.path.join(config, "filler")
            fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while os.write(fd, b"\0" * PAGE) == PAGE:
                    pass
            except OSError:
                pass
            finally:
                os.close(fd)
            os.truncate(filler, os.path.getsize(filler) - PAGE)
        if read_only:
            subprocess.run(["mount", "-o", "remount,ro", config], check=True)
        yield good
    finally:
        subprocess.run(["umount", "-l", config], check=False)


class SettingsOnASmallDisk(unittest.TestCase):
    def run_case(self, what, with_display, **disk):
        home = tempfile.mkdtemp(prefix="tarnwick-home-")
        with small_config(home, **disk) as good:
            app = h.App(DISPLAY, EXE, home=home, with_display=with_display,
                        env={"JACK_DEFAULT_SERVER": "tarnwick-no-such-server-%d" % os.getpid()})
            app.start()
            try:
                if with_display:
                    app.wait_window()
                    # A reset changes the settings, written a few seconds later: that save fails too.
                    app.reset_to_default()
                    bar = app.face_box(0, h.EDITOR_H - h.NOTIFICATION_H, h.EDITOR_W, h.NOTIFICATION_H)
                    seen = h.wait_until(lambda: "could not save the settings" in app.output(), h.UI_DEADLINE)
                    self.assertTrue(seen, what + ": nothing said about the failed save:\n" + app.output())
                    shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), "settings_not_saved.png"))
                    print("\n%s: %s" % (what, shot), file=sys.stderr)
                    self.assertTrue(h.wait_until(lambda: b"\xf8\xd8\xd4" in app.grab(bar), h.UI_DEADLINE),
                                    what + ": no notice in the window")
                    app.click_close_button()
                else:
                    app.wait_signal_handlers()
                    app.proc.send_signal(signal.SIGTERM)
                code = app.wait_exit()
                output = app.output()
                with open(h.settings_path(home), "rb") as f:
                    now = f.read()
                self.assertEqual(now, good, what + ": the settings file changed (%d bytes, was %d)" % (len(now), len(good)))
                self.assertIn("could not save the settings to %s" % h.settings_path(home), output, what)
                self.assertIn("it keeps what it held before", output, what)
                self.assertEqual(code, 1, what + ": exit code of a run whose settings were not saved; log:\n" + output)
                self.assertEqual(h.save_leftovers(home), [], what)
            finally:
                app.kill()
        shutil.rmtree(home, ignore_errors=True)

    def test_a_full_disk_keeps_the_old_file(self):
        for mode, with_display in MODES.items():
            with self.subTest(mode):
                self.run_case("full, " + mode, with_display, full=True)

    def test_a_read_only_disk_keeps_the_old_file(self):
        for mode, with_display in MODES.items():
            with self.subTest(mode):
                self.run_case("read-only, " + mode, with_display, read_only=True)


def run(display):
    global DISPLAY
    DISPLAY = display
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    return unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()


if __name__ == "__main__":
    if len(sys.argv) != 2 or not os.access(sys.argv[1], os.X_OK):
        print("usage: %s <standalone executable>" % sys.argv[0], file=sys.stderr)
        sys.exit(2)
    if os.environ.get("TARNWICK_IN_MOUNT_NAMESPACE") != "1":
        # Again, in a mount namespace of its own: the mounts are seen by this test and its app alone.
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("SKIPPED: cannot make a mount namespace: %s" % probe.stderr.strip(), flush=True)
            sys.exit(h.SKIP_RETURN_CODE)
        sys.exit(subprocess.call(["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv,
                                 env=dict(os.environ, TARNWICK_IN_MOUNT_NAMESPACE="1")))
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", tempfile.mkdtemp()]).returncode != 0:
        print("SKIPPED: cannot mount a tmpfs in this mount namespace", flush=True)
        sys.exit(h.SKIP_RETURN_CODE)
    EXE = os.path.abspath(sys.argv[1])
    h.app_name_of(EXE)
    h.main_with_display(run)
