"""The real standalone app on a JACK dummy server under Xvfb: octaves and latency through
its JACK inputs and outputs, and a controller sent to its JACK MIDI input after a click on
a learn button, learned and moving the knob; the learned controller still works after a
restart.

standalone_test.py PROBE APP
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "app"))

import recording                                   # noqa: E402
from jack_server import JackServer, check, skip    # noqa: E402
import app_harness as h                            # noqa: E402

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
    """Runs the app; returns it and its window once its JACK ports and window are there."""
    log = open(os.path.join(home, "app.log"), "ab")
    app = subprocess.Popen([exe], env=env, stdout=log, stderr=log, cwd=home)
    if not server.wait_for_ports(AUDIO_PORTS + [MIDI_IN], 30):
        return app, None
    window = h.wait_until(lambda: (subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), "--name", "^Tarnwick$"],
        env=dict(os.environ, DISPLAY=display.name), capture_output=True, text=True).stdout.split() or [None])[0], 30, 0.2)
    return app, window


def play(probe, server, home, seconds, ccs=()):
    """One run of the probe through the app; ccs are (time, channel, number, value)."""
    out = os.path.join(home, "recording.raw")
    midi = [str(x) for cc in ccs for x in (MIDI_IN,) + tuple(cc)]
    result = subprocess.run([probe, out, str(seconds)] + AUDIO_PORTS + midi, env=server.env,
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise Failed("the probe failed: " + result.stderr)
    return out


def close_app(app, display, window):
    """Closes the window as the window manager does, and waits for the app to save and exit."""
    display.run("wmctrl", "-i", "-c", "0x%x" % int(window))
    try:
        return app.wait(30)
    except subprocess.TimeoutExpired:
        raise Failed("the app did not exit within 30 s of the close request")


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
                          "+repage", "rgb:-"], env=dict(os.environ, DISPLAY=display.name),
                         capture_output=True, timeout=20)
    return out.stdout


def main():
    probe, exe = sys.argv[1:3]
    server = JackServer("tarnwick_app_%d" % os.getpid())
    display = h.Display()
    app = None
    try:
        try:
            display.start()
        except h.CannotStart as why:
            skip("cannot run the app under a display: %s" % why)

        home = tempfile.mkdtemp(prefix="tarnwick-jack-home-")
        write_settings(home)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(server.env, HOME=home, DISPLAY=display.name)
        app, window = start_app(exe, env, home, display, server)
        ok = check(window is not None, "the app's JACK ports, %s among them, and its window titled "
                   "\"Tarnwick\" are open" % MIDI_IN)
        if window is None:
            print("JACK has: %s" % server.ports())
            return 1
        time.sleep(1.0)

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
        time.sleep(0.5)
        before = grab(display, window, box)
        display.click(int(window), box[0] + w // 2, box[1] + hgt // 2)
        time.sleep(0.5)
        after = grab(display, window, box)
        ok &= check(len(before) > 0 and before != after, "the Sub Octave learn button answers the click")

        # Controller 20 on channel 3, through JACK: learned for Sub Octave, and moving it.
        play(probe, server, home, 1, [(0.2, 3, 20, 100)])
        code = close_app(app, display, window)
        ok &= check(code == 0, "the app exits with 0 after a close request (got %s)" % code)
        value, number = saved_knob(home)
        ok &= check(number == 20, "Sub Octave learned controller 20 from JACK MIDI (saved \"cc1\": %s)" % number)
        ok &= check(value == as_float(100 / 127), "controller 20 at 100 moved Sub Octave to 100/127 (saved \"b\": %r)" % value)

        # Again from the saved settings: the learned controller still moves the knob, here to 0.
        app, window = start_app(exe, env, home, display, server)
        if window is None:
            print("FAIL the restarted app did not open its JACK ports and its window; JACK has: %s" % server.ports())
            return 1
        time.sleep(1.0)
        play(probe, server, home, 1, [(0.2, 3, 20, 0)])
        code = close_app(app, display, window)
        value, number = saved_knob(home)
        ok &= check(code == 0 and number == 20 and value == 0.0,
                    "after a restart controller 20 at 0 moved Sub Octave to 0 (exit %s, saved \"b\": %r, \"cc1\": %s)" % (code, value, number))
        return 0 if ok else 1
    except Failed as why:
        print("FAIL " + str(why))
        return 1
    finally:
        if app is not None and app.poll() is None:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        display.stop()
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
