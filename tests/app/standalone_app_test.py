#!/usr/bin/env python3
"""The real standalone app under Xvfb and without a display: start, every way to quit,
settings file (also broken ones), restarts, and no libjack noise without a JACK server.

Usage: standalone_app_test.py <path to the Tarnwick standalone executable>
Exits 77 (skipped) only when Xvfb or the window manager cannot start.
"""

import contextlib
import glob
import os
import random
import signal
import stat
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

# A state far from the defaults; every value is exact in single precision.
CUSTOM = {"a": 0.25, "b": 0.8125, "c": 0.0625, "cc0": 20.0, "cc1": -1.0, "cc2": 127.0,
          "ccBypass": 64.0, "enabled": 0.0}
CUSTOM_PROGRAM = 2

# What libjack prints when it finds no server.
LIBJACK_NOISE = ("Cannot connect to server", "jack server is not running", "JackShmReadWritePtr")

# Neither the JACK server of a test nor a user's default one.
NO_JACK_SERVER = {"JACK_DEFAULT_SERVER": "tarnwick-no-such-server-%d" % os.getpid()}

MODES = {"with a window": True, "without a display": False}


class AppTestCase(unittest.TestCase):
    @contextlib.contextmanager
    def app(self, settings=None, raw_settings=None, with_display=True, home=None, env=None):
        """One run of the app (in a fresh HOME unless given); on failure keeps a screenshot and the log."""
        app = h.App(DISPLAY, EXE, home=home, with_display=with_display, env=dict(NO_JACK_SERVER, **(env or {})))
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
        code = app.wait_exit()
        self.assertEqual(code, 0, "the app's exit code after a close; log:\n" + app.log_tail())

    def start_and_quit(self, app):
        """Waits for the app to be up (its window, or its signal handlers without a display),
        then quits it: the window's close button, or SIGTERM without a display."""
        if app.with_display:
            app.wait_window()
            self.close_and_wait(app, app.click_close_button)
        else:
            app.wait_signal_handlers()
            self.close_and_wait(app, lambda: app.proc.send_signal(signal.SIGTERM))

    def assertStateEqual(self, data, expected, what):
        self.assertIsNotNone(data, what + ": no \"filterState\" in the settings file")
        self.assertEqual(h.describe_state(data), h.describe_state(expected), what)
        self.assertEqual(data, expected, what + ": same values but other bytes")


class FirstStart(AppTestCase):
    def test_window_appears_and_a_click_on_close_saves_the_settings(self):
        with self.app() as app:
            app.wait_window()
            _, _, w, hgt = app.geometry()
            # The face's size, the input-muted notice lying over it, centred on the screen.
            self.assertEqual((w, hgt), h.WINDOW_SIZE)
            centre = ((h.SCREEN_W - w) // 2, (h.SCREEN_H - hgt) // 2)
            x, y, _, _ = app.wait_position(centre)
            self.assertEqual((x, y), centre)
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



class QuitSignals(AppTestCase):
    """SIGINT, SIGTERM and SIGHUP save exactly what a window close saves, then exit 0."""

    # Not the defaults, and no "filterState": only a save on the way out writes one.
    SEED = {"windowX": 100, "windowY": 150, "shouldMuteInput": 0}

    def wait_up(self, app):
        """The window where the settings put it (JUCE saves where it last heard it was),
        or the signal handlers without a display."""
        if not app.with_display:
            app.wait_signal_handlers()
            return
        app.wait_window()
        seeded = (self.SEED["windowX"], self.SEED["windowY"])
        self.assertEqual(app.wait_position(seeded)[:2], seeded, "window position")

    def saved_by_a_window_close(self):
        if not hasattr(QuitSignals, "reference"):
            with self.app(settings=self.SEED) as app:
                self.wait_up(app)
                self.close_and_wait(app, app.click_close_button)
                QuitSignals.reference = app.settings()
            for key in ("filterState", "audioSetup", "shouldMuteInput", "windowX", "windowY"):
                self.assertIn(key, QuitSignals.reference)
        return QuitSignals.reference

    def assertSavedAsByAClose(self, app, what, but_where_the_window_was=False):
        with open(h.settings_path(app.home), "rb") as f:
            raw = f.read()
        saved, expected = app.settings(), dict(self.saved_by_a_window_close())
        if but_where_the_window_was:
            for key in ("windowX", "windowY"):
                self.assertIn(key, saved, what)
                saved.pop(key)
                expected.pop(key)
        self.assertEqual(saved, expected, "%s; the file:\n%s" % (what, raw.decode()))
        self.assertStateEqual(app.saved_state(), h.state_bytes(), what)
        self.assertEqual(h.save_leftovers(app.home), [], what + ": unfinished saves left beside the settings file")

    def test_each_signal_in_each_mode(self):
        reference = self.saved_by_a_window_close()
        print("\nsaved by a window close: %s" % sorted(reference), file=sys.stderr)
        for mode, with_display in MODES.items():
            for sig in h.QUIT_SIGNALS:
                what = "%s %s" % (sig.name, mode)
                with self.subTest(what), self.app(settings=self.SEED, with_display=with_display) as app:
                    self.wait_up(app)
                    self.assertIsNone(app.proc.poll(), what + ": the app stopped; log:\n" + app.log_tail())
                    app.proc.send_signal(sig)
                    self.assertEqual(app.wait_exit(), 0, what + ": exit code; log:\n" + app.log_tail())
                    self.assertSavedAsByAClose(app, what)

    def test_signal_while_starting_is_kept_until_the_app_is_up(self):
        # Sent as soon as the handlers are there, before the window exists (so where the
        # window manager will put it is not known yet).
        for mode, with_display in MODES.items():
            with self.subTest(mode), self.app(settings=self.SEED, with_display=with_display) as app:
                app.wait_signal_handlers()
                app.proc.send_signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0, mode + ": exit code; log:\n" + app.log_tail())
                self.assertSavedAsByAClose(app, "SIGTERM while starting " + mode, but_where_the_window_was=True)

    def test_signals_during_the_save_leave_a_whole_file(self):
        # One signal starts the quit; more keep coming while the app saves its settings.
        for mode, with_display in MODES.items():
            with self.subTest(mode), self.app(settings=self.SEED, with_display=with_display) as app:
                self.wait_up(app)
                sent = 0
                while app.proc.poll() is None and sent < 20000:
                    try:
                        app.proc.send_signal(h.QUIT_SIGNALS[sent % 3])
                    except ProcessLookupError:
                        break
                    sent += 1
                self.assertEqual(app.wait_exit(), 0, "%s: exit code after %d signals; log:\n%s"
                                 % (mode, sent, app.log_tail()))
                self.assertSavedAsByAClose(app, "%s, %d signals" % (mode, sent))

    def test_signal_with_the_audio_settings_dialog_open(self):
        with self.app(settings=self.SEED) as app:
            self.wait_up(app)
            app.pick_option(1)
            app.wait_dialog("Audio/MIDI Settings")
            app.proc.send_signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(), 0, "exit code; log:\n" + app.log_tail())
            self.assertSavedAsByAClose(app, "SIGTERM with the Audio/MIDI Settings dialog open")


class WithoutJack(AppTestCase):
    """No JACK server: nothing from libjack; JACK chosen in the settings: one message that says so."""

    def test_start_without_a_jack_server_prints_nothing_from_libjack(self):
        for mode, with_display in MODES.items():
            with self.subTest(mode), self.app(with_display=with_display) as app:
                self.start_and_quit(app)
                output = app.output()
                self.assertFalse([line for line in output.splitlines() if any(n in line for n in LIBJACK_NOISE)],
                                 mode + ": libjack's lines in the app's output:\n" + output)

    def test_jack_chosen_without_a_server_says_so(self):
        setup = ('<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" '
                 'audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>')
        for mode, with_display in MODES.items():
            with self.subTest(mode), self.app(settings={"audioSetup": setup}, with_display=with_display) as app:
                if with_display:
                    app.wait_window()
                    bar = app.face_box(0, h.EDITOR_H - h.NOTIFICATION_H, h.EDITOR_W, h.NOTIFICATION_H)
                    self.assertTrue(h.wait_until(lambda: b"\xf8\xd8\xd4" in app.grab(bar), h.UI_DEADLINE),
                                    mode + ": no notice in the window")
                    shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), "jack_did_not_open.png"))
                    print("\n%s: %s" % (mode, shot), file=sys.stderr)
                self.start_and_quit(app)
                output = app.output()
                self.assertEqual(output.count("%s: could not open JACK, the audio device type in the settings" % h.APP_NAME),
                                 1, mode + ": the app's output:\n" + output)
                self.assertIn("jack server is not running", output, mode)
                self.assertIn("No audio: JACK, the device type in the settings, did not open", output, mode)
                # The choice stays for the next start, when the server may be there.
                self.assertIn('deviceType="JACK"', app.settings()["audioSetup"], mode)


def garbage(size, seed):
    """Bytes that are not a settings file; the same ones on every run."""
    return random.Random(seed).getrandbits(8 * size).to_bytes(size, "little")


class BadSettings(AppTestCase):
    """Settings the app cannot use: it starts with its defaults, keeps what it could not read
    beside the new file, and says so once."""

    UNREADABLE = {
        "4 KB of garbage": garbage(4096, 1),
        "10 MB of garbage": garbage(10 * 1024 * 1024, 2),
        "not XML": b"\x00\xffgarbage<PROPERTIES",
        "truncated XML": b'<?xml version="1.0"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="12.AB',
        "XML of another kind": b'<?xml version="1.0"?>\n<SETTINGS><VALUE name="windowX" val="10"/></SETTINGS>\n',
    }

    def aside_files(self, app):
        return sorted(glob.glob(h.settings_path(app.home) + ".unreadable-*"))

    def test_unreadable_settings_file_is_moved_aside(self):
        for name, raw in self.UNREADABLE.items():
            for mode, with_display in MODES.items():
                what = "%s, %s" % (name, mode)
                with self.subTest(what), self.app(raw_settings=raw, with_display=with_display) as app:
                    self.start_and_quit(app)
                    aside = self.aside_files(app)
                    self.assertEqual(len(aside), 1, what + ": files moved aside: %s" % aside)
                    with open(aside[0], "rb") as f:
                        self.assertTrue(f.read() == raw, what + ": the file moved aside is not the one the app found")
                    output = app.output()
                    message = "could not read the settings file %s; moved it to %s" % (h.settings_path(app.home), aside[0])
                    self.assertEqual(output.count(message), 1, what + ": the app's output:\n" + output)
                    self.assertStateEqual(app.saved_state(), h.state_bytes(), what)

    def test_empty_settings_file_is_simply_replaced(self):
        for mode, with_display in MODES.items():
            with self.subTest(mode), self.app(raw_settings=b"", with_display=with_display) as app:
                self.start_and_quit(app)
                self.assertEqual(self.aside_files(app), [], mode)
                self.assertNotIn("settings file", app.output(), mode)
                self.assertStateEqual(app.saved_state(), h.state_bytes(), mode)

    def test_undecodable_filter_state_is_skipped(self):
        good = jf.juce_base64_encode(h.state_bytes(CUSTOM, CUSTOM_PROGRAM))
        count, _, characters = good.partition(".")
        cases = {
            "size -1": "-1.AAAA",
            "size 2^32 - 1": "4294967295.AAAA",
            "size -2^31": "-2147483648.A",
            "size 2^32, which JUCE reads as 0": "4294967296.AAAA",
            "size 2^31 - 1": "2147483647.A",
            "a size of twenty digits": "99999999999999999999.A",
            "a size larger than the characters carry": "%d.%s" % (int(count) + 1, characters),
            "a size smaller than the characters carry": "%d.%s" % (int(count) - 8, characters),
            "a space before the size": " " + good,
            "a character outside JUCE's alphabet": good[:-1] + "=",
            "no characters": "12.",
            "empty": "",
        }
        for name, text in cases.items():
            for mode, with_display in MODES.items():
                what = "%s, %s" % (name, mode)
                with self.subTest(what), self.app(settings={"filterState": text}, with_display=with_display) as app:
                    self.start_and_quit(app)
                    output = app.output()
                    self.assertEqual(output.count("the saved state (\"filterState\") in %s cannot be decoded"
                                                  % h.settings_path(app.home)), 1, what + ": output:\n" + output)
                    self.assertStateEqual(app.saved_state(), h.state_bytes(), what)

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
        # States that decode, but that the processor refuses: no message, the defaults.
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


class SettingsPaths(AppTestCase):
    """What may sit at the settings path: anything but a file is refused and left alone, a link
    is written through to its target, and what a killed save left beside it is removed."""

    def test_what_is_not_a_file_is_refused_and_left_alone(self):
        def fifo(path):
            os.mkfifo(path)

        def directory(path):
            os.mkdir(path)

        def device(path):
            os.symlink("/dev/null", path)

        def socket_file(path):
            import socket
            sock = socket.socket(socket.AF_UNIX)
            sock.bind(path)
            self.addCleanup(sock.close)

        cases = {"a FIFO": fifo, "a directory": directory, "a character device": device, "a socket": socket_file}
        for kind, make in cases.items():
            for mode, with_display in MODES.items():
                what = "%s, %s" % (kind, mode)
                home = tempfile.mkdtemp(prefix="tarnwick-home-")
                h.add_desktop_files(home)
                make(h.settings_path(home))
                with self.subTest(what), self.app(home=home, with_display=with_display) as app:
                    if with_display:
                        app.wait_window()
                        shot = DISPLAY.screenshot(os.path.join(h.artefact_dir(), "settings_refused.png"))
                        print("\n%s: %s" % (what, shot), file=sys.stderr)
                    else:
                        app.wait_signal_handlers()
                    app.proc.send_signal(signal.SIGTERM)
                    code = app.wait_exit()
                    output = app.output()
                    self.assertIn("the settings path %s" % h.settings_path(home), output, what)
                    self.assertIn("is %s, not a file" % kind, output, what)
                    self.assertIn("the settings were not saved", output, what)
                    self.assertEqual(code, 1, what + ": exit code of a run whose settings were not saved; log:\n" + output)
                    path = h.settings_path(home)
                    if kind == "a FIFO":
                        self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode), what + ": the FIFO was replaced")
                    elif kind == "a directory":
                        self.assertEqual(os.listdir(path), [], what)
                    elif kind == "a character device":
                        self.assertEqual(os.readlink(path), "/dev/null", what)
                    self.assertEqual(h.save_leftovers(home), [], what)

    def test_a_link_is_written_through_to_its_target(self):
        for target_exists in (True, False):
            what = "a link to %s file" % ("an existing" if target_exists else "a missing")
            home = tempfile.mkdtemp(prefix="tarnwick-home-")
            h.add_desktop_files(home)
            dotfiles = os.path.join(home, "dotfiles")
            os.makedirs(dotfiles)
            if target_exists:
                h.write_settings(dotfiles, {"windowX": 40, "windowY": 60})
                os.rename(h.settings_path(dotfiles), os.path.join(dotfiles, "settings.xml"))
                os.rmdir(os.path.dirname(h.settings_path(dotfiles)))
            os.symlink("../dotfiles/settings.xml", h.settings_path(home))
            with self.subTest(what), self.app(home=home) as app:
                app.wait_window()
                # Where the settings put it, or centred: placed before the close button is clicked.
                w, hgt = h.WINDOW_SIZE
                where = (40, 60) if target_exists else ((h.SCREEN_W - w) // 2, (h.SCREEN_H - hgt) // 2)
                self.assertEqual(app.wait_position(where)[:2], where, what + ": the window's place (read through the link)")
                self.close_and_wait(app, app.click_close_button)
                self.assertEqual(os.readlink(h.settings_path(home)), "../dotfiles/settings.xml", what + ": the link")
                self.assertStateEqual(app.saved_state(), h.state_bytes(), what + ": saved through the link")
                self.assertEqual(h.save_leftovers(home), [], what)
                self.assertEqual(os.listdir(dotfiles), ["settings.xml"], what)

    def test_what_killed_saves_left_is_removed(self):
        home = tempfile.mkdtemp(prefix="tarnwick-home-")
        h.add_desktop_files(home)
        h.write_settings(home, {"windowX": 40, "windowY": 60})
        folder = os.path.dirname(h.settings_path(home))
        dead = subprocess.Popen(["true"])
        dead.wait()
        left = [h.APP_NAME + "_temp1a2b3c4d.settings", h.APP_NAME + "_tempDEADBEEF.settings",
                h.APP_NAME + ".settings.saving-%d" % dead.pid]
        kept = [h.APP_NAME + "_template.settings", h.APP_NAME + ".settings.saving-%d" % os.getpid(), "notes.txt"]
        for name in left + kept:
            with open(os.path.join(folder, name), "w") as f:
                f.write("<PROPERTIES>")
        with self.app(home=home) as app:
            app.wait_window()
            self.close_and_wait(app, app.request_close)
        remaining = sorted(os.listdir(folder))
        for name in left:
            self.assertNotIn(name, remaining, "a leftover of a killed save is still there")
        for name in kept:
            self.assertIn(name, remaining, "a file that is not a leftover (or of a save still running) went")


class CommandLine(AppTestCase):
    def run_app(self, *args):
        home = tempfile.mkdtemp(prefix="tarnwick-home-")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "JACK_"))}
        env.update(HOME=home, DISPLAY=DISPLAY.name)
        proc = subprocess.run([EXE] + list(args), env=env, capture_output=True, text=True, timeout=h.START_DEADLINE)
        return proc, home

    def test_help_says_what_the_app_is_and_where_its_settings_live(self):
        for flag in ("--help", "-h"):
            proc, home = self.run_app(flag)
            self.assertEqual(proc.returncode, 0, flag)
            print("\n%s:\n%s" % (flag, proc.stdout), file=sys.stderr)
            self.assertIn("polyphonic octave pedal", proc.stdout)
            self.assertIn("Settings: " + h.settings_path(home), proc.stdout)
            self.assertIn("Usage: %s [--help | --version]" % os.path.basename(EXE), proc.stdout)
            self.assertFalse(os.path.exists(os.path.join(home, ".config")), flag + ": it wrote settings")
        proc, _ = self.run_app("--version")
        self.assertEqual((proc.returncode, proc.stdout.strip()), (0, h.APP_NAME + " 0.1.0"))
        proc, _ = self.run_app("--bogus")
        self.assertEqual(proc.returncode, 2)
        self.assertIn("unknown option \"--bogus\"", proc.stderr)

    def test_without_a_display_one_line_says_so_and_how_to_quit(self):
        with self.app(with_display=False) as app:
            app.wait_signal_handlers()
            line = "%s: no display, so running without a window (audio and MIDI only); quit with Ctrl+C, SIGTERM or SIGHUP" % h.APP_NAME
            self.assertTrue(h.wait_until(lambda: line in app.output(), h.START_DEADLINE),
                            "no line about the run without a window:\n" + app.output())
            app.proc.send_signal(signal.SIGINT)
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(app.output().count(line), 1)
        with self.app() as app:
            app.wait_window()
            self.close_and_wait(app, app.request_close)
            self.assertNotIn("without a window", app.output())


class AcrossRestarts(AppTestCase):
    def test_saved_state_position_and_muting_come_back(self):
        seeded = h.state_bytes(CUSTOM, CUSTOM_PROGRAM)
        settings = {"filterState": jf.juce_base64_encode(seeded), "windowX": 100, "windowY": 150,
                    "shouldMuteInput": 0}
        with self.app(settings=settings) as app:
            app.wait_window()
            x, y, w, hgt = app.wait_position((100, 150))
            self.assertEqual((x, y), (100, 150), "window position")
            self.assertEqual(hgt, h.WINDOW_SIZE[1], "window height with input muting off")
            self.close_and_wait(app, app.request_close)
            saved = app.settings()
            self.assertStateEqual(app.saved_state(), seeded, "state written back")
            self.assertEqual((saved["windowX"], saved["windowY"], saved["shouldMuteInput"]), ("100", "150", "0"))

        # The file exactly as the app left it starts the next run the same way.
        with self.app(home=app.home) as again:
            again.wait_window()
            self.assertEqual(again.wait_position((100, 150))[:2], (100, 150))
            self.close_and_wait(again, again.click_close_button)
            self.assertStateEqual(again.saved_state(), seeded, "state after a second restart")
            self.assertEqual(again.settings()["shouldMuteInput"], "0")

    def test_muting_on_is_kept_too(self):
        with self.app(settings={"shouldMuteInput": 1, "windowX": 40, "windowY": 60}) as app:
            app.wait_window()
            x, y, _, hgt = app.wait_position((40, 60))
            self.assertEqual((x, y, hgt), (40, 60, h.WINDOW_SIZE[1]))
            self.close_and_wait(app, app.request_close)
            self.assertEqual(app.settings()["shouldMuteInput"], "1")

    def test_off_screen_position_is_moved_onto_the_display(self):
        with self.app(settings={"windowX": 5000, "windowY": -3000}) as app:
            app.wait_window()
            w = app.geometry()[2]
            x, y, _, _ = app.wait_position((h.SCREEN_W - w, 0))
            self.assertEqual((x, y), (h.SCREEN_W - w, 0))


CLASSES = []   # the test classes to run; all when empty


def run(display):
    global DISPLAY
    DISPLAY = display
    loader = unittest.defaultTestLoader
    module = sys.modules[__name__]
    suite = (unittest.TestSuite(loader.loadTestsFromTestCase(getattr(module, name)) for name in CLASSES)
             if CLASSES else loader.loadTestsFromModule(module))
    return unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        print("usage: %s <standalone executable> [test class...]" % sys.argv[0], file=sys.stderr)
        sys.exit(2)
    EXE = os.path.abspath(sys.argv[1])
    CLASSES = sys.argv[2:]
    h.app_name_of(EXE)
    h.main_with_display(run)
