"""The real standalone app on a JACK dummy server under Xvfb: octaves and latency through
its JACK inputs and outputs, and a controller sent to its JACK MIDI input after a click on
a learn button, learned and moving the knob; the learned controller still works after a
restart, with a window and without a display, and what it moved is saved when a signal
quits the app.

standalone_test.py PROBE APP
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "app"))

import recording                                   # noqa: E402
from jack_server import JackServer, check, skip, use_private_tmp   # noqa: E402
import app_harness as h                            # noqa: E402

# Lines reach the CTest log even when a deadline kills the test.
sys.stdout.reconfigure(line_buffering=True)

# The editor's learn buttons, in editor coordinates (x, y, width, height), by knob index.
def learn_button(knob):
    return (74 + 184 * knob, 505, 124, 27)


def write_settings(home):
    """Settings that open JACK at 48 kHz with input muting off, so that no bar sits above the editor."""
    setup = ('<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
             ' audioDeviceRate="48000.0" audioDeviceBufferSize="256" audioDeviceInChans="11"'
             ' audioDeviceOutChans="11"/>')
    path = h.settings_path(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
                '  <VALUE name="shouldMuteInput" val="0"/>\n'
                '  <VALUE name="audioSetup" val=%s/>\n</PROPERTIES>\n' % quoteattr(setup))


MIDI_IN = "Tarnwick MIDI:midi_in"
AUDIO_PORTS = ["Tarnwick:in_1", "Tarnwick:in_2", "Tarnwick:out_1", "Tarnwick:out_2"]


def as_float(value):
    """A value as the processor holds it: a 32-bit float."""
    return struct.unpack("f", struct.pack("f", value))[0]


class Failed(Exception):
    """A step failed in a way that leaves nothing more to check."""


def start_app(exe, env, home, display, server):
    """Runs the app; returns it and its window (None without a display) once its JACK ports
    are there and its window is painted. Raises Failed, saying what it saw, otherwise."""
    log = open(os.path.join(home, "app.log"), "ab")
    app = subprocess.Popen([exe], env=env, stdout=log, stderr=log, cwd=home)
    if not server.wait_for_ports(AUDIO_PORTS + [MIDI_IN], h.START_DEADLINE):
        raise Failed("the app's JACK ports %s did not all appear within %d s; JACK has: %s"
                     % (AUDIO_PORTS + [MIDI_IN], h.START_DEADLINE, server.ports()))
    if display is None:
        return app, None
    window = h.wait_until(lambda: (subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), "--name", "^Tarnwick$"],
        env=dict(os.environ, DISPLAY=display.name), capture_output=True, text=True).stdout.split() or [None])[0],
        h.START_DEADLINE, 0.2)
    if window is None:
        raise Failed("no window titled \"Tarnwick\" of the app appeared within %d s; visible windows: %s"
                     % (h.START_DEADLINE, display.visible_windows()))
    if not h.wait_until(lambda: display.window_is_painted(window), h.START_DEADLINE, 0.3):
        raise Failed("the app's window was not painted within %d s" % h.START_DEADLINE)
    return app, window


def play(probe, server, home, seconds, ccs=()):
    """One run of the probe through the app; ccs are (time, channel, number, value)."""
    out = os.path.join(home, "recording.raw")
    midi = [str(x) for cc in ccs for x in (MIDI_IN,) + tuple(cc)]
    try:
        result = subprocess.run([probe, out, str(seconds)] + AUDIO_PORTS + midi, env=server.env,
                                capture_output=True, text=True, timeout=h.START_DEADLINE + 4 * seconds)
    except subprocess.TimeoutExpired as timeout:
        raise Failed("the probe did not finish playing %s s within %d s: %s"
                     % (seconds, timeout.timeout, timeout.stderr))
    if result.returncode != 0:
        raise Failed("the probe failed: " + result.stderr)
    return out


def close_app(app, display, window):
    """Closes the window as the window manager does, and waits for the app to save and exit."""
    display.run("wmctrl", "-i", "-c", "0x%x" % int(window))
    return wait_exit(app, "a close request")


def quit_by_signal(app, sig):
    app.send_signal(sig)
    return wait_exit(app, sig.name)


def wait_exit(app, after):
    try:
        return app.wait(h.EXIT_DEADLINE)
    except subprocess.TimeoutExpired:
        raise Failed("the app did not exit within %d s of %s" % (h.EXIT_DEADLINE, after))


def saved_knob(home):
    """The Sub Octave knob's value and controller number from the state saved on close."""
    text = h.read_settings(home).get("filterState")
    if text is None:
        raise Failed("no \"filterState\" in the settings file after the close")
    state = h.describe_state(h.jf.juce_base64_decode(text))
    return state.get("b"), state.get("cc1")


def grab(display, window, box):
    """The pixels of a box of the window, as raw RGB bytes."""
    x, y, w, hgt = box
    out = subprocess.run(["import", "-window", str(window), "-crop", "%dx%d+%d+%d" % (w, hgt, x, y),
                          "+repage", "-depth", "8", "rgb:-"], env=dict(os.environ, DISPLAY=display.name),
                         capture_output=True, timeout=60)
    return out.stdout


def steady_grab(display, window, box):
    """The box once two grabs in a row agree (a hover has been drawn)."""
    last = [grab(display, window, box)]

    def same():
        now = grab(display, window, box)
        agreed = now == last[0]
        last[0] = now
        return agreed
    h.wait_until(same, h.UI_DEADLINE, 0.2)
    return last[0]


def main():
    use_private_tmp("tarnwick-jack-app-test-")
    probe, exe = sys.argv[1:3]
    server = JackServer("tarnwick_app_%d" % os.getpid())
    display = h.Display()
    app = None
    home = tempfile.mkdtemp(prefix="tarnwick-jack-home-")
    result = 1
    try:
        try:
            display.start()
        except h.CannotStart as why:
            skip("cannot run the app under a display: %s" % why)

        write_settings(home)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(server.env, HOME=home, DISPLAY=display.name)
        app, window = start_app(exe, env, home, display, server)
        ok = check(True, "the app's JACK ports, %s among them, and its window titled \"Tarnwick\" are open" % MIDI_IN)

        out = play(probe, server, home, 4)
        reference, left, right = recording.load(out)
        for name, channel in (("left", left), ("right", right)):
            lag, peak = recording.latency(reference, channel)
            ok &= check(lag == 2048, "%s: the click comes back after %d samples (peak %.3f)" % (name, lag, peak))
            amps = recording.octaves(channel, 1.3, 3.9)
            print("%s: %s" % (name, {k: round(v, 4) for k, v in amps.items()}))
            ok &= check(abs(amps["tone"] - 0.3) < 0.03, "%s: the 440 Hz tone at its level" % name)
            ok &= check(amps["sub"] > 0.02, "%s: the octave below, 220 Hz" % name)
            ok &= check(amps["up"] > 0.02, "%s: the octave above, 880 Hz" % name)
            ok &= check(amps["between"] < 0.01, "%s: nothing at 660 Hz" % name)

        # The learn button under Sub Octave, clicked in the window: the editor sits at the
        # bottom of the window, centred, below JUCE's title bar.
        _, _, width, height = display.geometry(int(window))
        left_edge = (width - 640) // 2
        top = height - 800 - left_edge
        x, y, w, hgt = learn_button(1)
        box = (left_edge + x, top + y, w, hgt)
        # Hover first, so that only the click can change the button's face.
        display.run("xdotool", "mousemove", "--window", str(window), str(box[0] + w // 2), str(box[1] + hgt // 2))
        before = steady_grab(display, window, box)
        display.click(int(window), box[0] + w // 2, box[1] + hgt // 2)
        changed = h.wait_until(lambda: grab(display, window, box) != before, h.UI_DEADLINE, 0.2)
        ok &= check(len(before) > 0 and changed, "the Sub Octave learn button answers the click")

        # Controller 20 on channel 3, through JACK: learned for Sub Octave, and moving it.
        play(probe, server, home, 1, [(0.2, 3, 20, 100)])
        code = close_app(app, display, window)
        ok &= check(code == 0, "the app exits with 0 after a close request (got %s)" % code)
        value, number = saved_knob(home)
        ok &= check(number == 20, "Sub Octave learned controller 20 from JACK MIDI (saved \"cc1\": %s)" % number)
        ok &= check(value == as_float(100 / 127), "controller 20 at 100 moved Sub Octave to 100/127 (saved \"b\": %r)" % value)

        # Again from the saved settings, with a window and then without a display: the learned
        # controller still moves the knob, and a signal that quits the app saves where it went.
        for mode, run_display, sig, cc_value in (("with a window", display, signal.SIGTERM, 0),
                                                 ("without a display", None, signal.SIGINT, 64)):
            run_env = dict(env, DISPLAY=display.name if run_display else h.unused_display())
            app, window = start_app(exe, run_env, home, run_display, server)
            play(probe, server, home, 1, [(0.2, 3, 20, cc_value)])
            code = quit_by_signal(app, sig)
            value, number = saved_knob(home)
            ok &= check(code == 0 and number == 20 and value == as_float(cc_value / 127),
                        "restarted %s, controller 20 at %d moved Sub Octave to %d/127 and %s saved it "
                        "(exit %s, saved \"b\": %r, \"cc1\": %s)"
                        % (mode, cc_value, cc_value, sig.name, code, value, number))
        # The server goes away under the app: a notice over the bottom of the face says so.
        app, window = start_app(exe, env, home, display, server)
        notice = (1 + 3, 27 + 800 - 12)
        server.stop(clear_registration=False)
        colour = lambda: grab(display, window, (notice[0], notice[1], 1, 1))[:3]
        seen = h.wait_until(lambda: colour() == bytes((0xf8, 0xd8, 0xd4)), h.UI_DEADLINE, 0.5)
        print("screenshot: %s" % display.screenshot(os.path.join(h.artefact_dir(), "jack_server_gone.png")))
        ok &= check(seen, "the server gone, the app's window shows a notice (colour %s)" % list(colour()))
        code = quit_by_signal(app, signal.SIGTERM)
        ok &= check(code == 0, "the app exits with 0 after SIGTERM without its server (got %s)" % code)
        ok &= check("has stopped; the JACK server has gone" in tail(os.path.join(home, "app.log")),
                    "the app says on stderr that the JACK server has gone")
        result = 0 if ok else 1
        return result
    except Failed as why:
        print("FAIL " + str(why))
        return 1
    finally:
        if app is not None and app.poll() is None:
            app.terminate()
            try:
                app.wait(h.EXIT_DEADLINE)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        display.stop()
        server.stop()
        if result != 0:
            print("app log:\n" + tail(os.path.join(home, "app.log")))
            print("JACK server log:\n" + server.log_tail())


def tail(path, chars=3000):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-chars:]
    except OSError:
        return "(none)"


if __name__ == "__main__":
    sys.exit(main())
