"""The real standalone app on PipeWire's JACK, on a graph laid out like a desktop's, under Xvfb.

- First start on a desktop (a sink and a source of one card): the app comes up on JACK, its
  inputs on the card's capture ports only, its outputs on the playback ports.
- A saved choice of ALSA still wins over a JACK server that answers.
- JACK chosen on a card with speakers only, input unmuted: the app takes none of the sink's
  monitor ports (its own output) as input, says so in its window, and a burst played into
  the sink dies away instead of running away into a howl.

pipewire_test.py PROBE APP
"""
import array
import math
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "app"))

from jack_server import check, skip                 # noqa: E402
from pipewire_desktop import CARD, PipeWireDesktop  # noqa: E402
import app_harness as h                             # noqa: E402

sys.stdout.reconfigure(line_buffering=True)

PIPEWIRE_LIBJACK = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack"


class Failed(Exception):
    pass


def desktop_home():
    """A fresh HOME whose ALSA has a default device, as a desktop's has (there, PipeWire's
    ALSA plug-in; here ALSA's null device, since the machine may have no sound card)."""
    home = tempfile.mkdtemp(prefix="tarnwick-pipewire-home-")
    h.add_desktop_files(home)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\n")
    return home


def write_settings(home, device_type=None, muted=True):
    values = {"shouldMuteInput": "1" if muted else "0"}
    if device_type is not None:
        values["audioSetup"] = ('<DEVICESETUP deviceType="%s" audioOutputDeviceName="%s" audioInputDeviceName="%s"/>'
                                % (device_type, CARD, CARD))
    path = h.settings_path(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n')
        for key, value in values.items():
            f.write("  <VALUE name=%s val=%s/>\n" % (quoteattr(key), quoteattr(value)))
        f.write("</PROPERTIES>\n")


class Run:
    """One run of the app on the PipeWire desktop, with a window."""

    def __init__(self, exe, pipewire, display, home):
        self.pipewire, self.display, self.home = pipewire, display, home
        env = {k: v for k, v in pipewire.env.items()}
        env.update(HOME=home, DISPLAY=display.name,
                   LD_LIBRARY_PATH=PIPEWIRE_LIBJACK + os.pathsep + os.environ.get("LD_LIBRARY_PATH", ""))
        self.log_path = os.path.join(home, "app.log")
        self.proc = subprocess.Popen([exe], env=env, stdout=open(self.log_path, "wb"), stderr=subprocess.STDOUT, cwd=home)
        self.window = h.wait_until(lambda: (display.run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                                        "--name", "^%s$" % h.APP_NAME, check=False).stdout.split()
                                            or [None])[0], h.START_DEADLINE, 0.3)
        if self.window is None or not h.wait_until(lambda: display.window_is_painted(self.window), h.START_DEADLINE, 0.3):
            raise Failed("no painted window of the app within %d s; log:\n%s" % (h.START_DEADLINE, self.log()))

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def inputs(self):
        """{app input port: [what it is connected to]}."""
        return {p: c for p, c in self.pipewire.connections().items() if p.startswith(h.APP_NAME + ":in_")}

    def notice_box(self, slot):
        """The notice bar's place over the face's bottom; slot 0 is the lowest."""
        return (1, h.FRAME_H - 1 + h.EDITOR_H - (slot + 1) * h.NOTIFICATION_H, h.EDITOR_W, h.NOTIFICATION_H)

    def colour_at(self, x, y):
        out = subprocess.run(["import", "-window", str(self.window), "-crop", "1x1+%d+%d" % (x, y), "+repage", "-depth", "8", "rgb:-"],
                             env=dict(os.environ, DISPLAY=self.display.name), capture_output=True, timeout=60).stdout
        return tuple(out[:3])

    def quit(self):
        self.display.run("wmctrl", "-i", "-c", "0x%x" % int(self.window))
        try:
            return self.proc.wait(h.EXIT_DEADLINE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failed("the app did not exit within %d s of a close request" % h.EXIT_DEADLINE)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / max(1, len(samples)))


AUDIO_NOTICE = (0xf8, 0xd8, 0xd4)   # the fill of the notices of audio that does not run as it should


def first_start_on_a_desktop(exe, probe, display):
    pipewire = PipeWireDesktop("desktop")
    run = None
    try:
        home = desktop_home()
        run = Run(exe, pipewire, display, home)
        wanted = [h.APP_NAME + ":in_1", h.APP_NAME + ":out_1", h.APP_NAME + " MIDI:midi_in"]
        ok = check(pipewire.wait_for_ports(wanted, h.START_DEADLINE),
                   "first start: the app is on JACK, with %s (JACK has %s)" % (wanted, pipewire.ports()))
        connected = h.wait_until(lambda: all(run.inputs().get(h.APP_NAME + ":in_%d" % i) for i in (1, 2)) and run.inputs(),
                                 h.UI_DEADLINE, 0.5) or run.inputs()
        taken = sorted(port for ports in connected.values() for port in ports)
        ok &= check(taken == [CARD + ":capture_FL", CARD + ":capture_FR"],
                    "first start: the inputs are on the card's capture ports, and on nothing else: %s" % connected)
        outputs = {p: c for p, c in pipewire.connections().items() if p.startswith(h.APP_NAME + ":out_")}
        ok &= check(sorted(sum(outputs.values(), [])) == [CARD + ":playback_FL", CARD + ":playback_FR"],
                    "first start: the outputs are on the card's playback ports: %s" % outputs)
        # Muted input's bar at the bottom, and nothing said about the audio above it.
        x, y, w, hgt = run.notice_box(1)
        ok &= check(run.colour_at(x + w // 2, y + hgt // 2) != AUDIO_NOTICE, "first start: no audio notice in the window")
        print("screenshot: %s" % display.screenshot(os.path.join(h.artefact_dir(), "pipewire_first_start.png")))
        code = run.quit()
        ok &= check(code == 0, "first start: exit code %s after a close" % code)

        # A saved choice of ALSA wins over the JACK server that answers.
        write_settings(home, "ALSA")   # with device names ALSA does not have here
        run = Run(exe, pipewire, display, home)
        ok &= check(not pipewire.wait_for_ports([h.APP_NAME + ":out_1"], 10),
                    "ALSA saved: the app opened no JACK client (JACK has %s)" % pipewire.ports())
        code = run.quit()
        ok &= check(code == 0 and 'deviceType="ALSA"' in h.read_settings(home).get("audioSetup", ""),
                    "ALSA saved: the choice is still ALSA after the run (exit %s)" % code)
        return ok
    finally:
        if run is not None:
            run.kill()
        pipewire.stop()


def no_howl_on_speakers_only(exe, probe, display):
    pipewire = PipeWireDesktop("sink only")
    run = None
    try:
        home = desktop_home()
        write_settings(home, "JACK", muted=False)
        run = Run(exe, pipewire, display, home)
        ok = check(pipewire.wait_for_ports([h.APP_NAME + ":out_1"], h.START_DEADLINE), "speakers only: the app is on JACK")
        h.wait_until(lambda: pipewire.connections().get(h.APP_NAME + ":out_1"), h.UI_DEADLINE, 0.5)
        inputs = run.inputs()
        ok &= check(inputs and not any(inputs.values()),
                    "speakers only: no input of the app is connected (monitors carry its own output): %s" % inputs)
        x, y, w, hgt = run.notice_box(0)
        seen = h.wait_until(lambda: run.colour_at(x + 3, y + hgt // 2) == AUDIO_NOTICE, h.UI_DEADLINE, 0.5)
        ok &= check(seen, "speakers only: the window shows a notice over the face's bottom (colour %s)"
                    % (run.colour_at(x + 3, y + hgt // 2),))
        ok &= check("No audio input" in run.log(), "speakers only: the app says so on stderr:\n" + run.log())
        print("screenshot: %s" % display.screenshot(os.path.join(h.artefact_dir(), "pipewire_speakers_only.png")))

        # The probe's click and 440 Hz sine at 0.3 into the sink, its monitors recorded: with
        # the app's output fed back to its input this grows to full scale.
        out = os.path.join(home, "monitor.raw")
        result = pipewire.jack([probe, out, "4", CARD + ":playback_FL", CARD + ":playback_FR",
                                CARD + ":monitor_FL", CARD + ":monitor_FR"], timeout=h.START_DEADLINE + 60)
        if result.returncode != 0:
            raise Failed("the probe failed: " + result.stderr)
        data = array.array("f")
        with open(out, "rb") as f:
            data.frombytes(f.read())
        played, heard = data[0::3], data[1::3]
        level, reference = rms(heard[-48000:]), rms(played[-48000:])
        ok &= check(level < 1.2 * reference, "speakers only: the sink's monitor in the last second: RMS %.3f, "
                    "the sine played into it %.3f (no feedback)" % (level, reference))
        code = run.quit()
        ok &= check(code == 0, "speakers only: exit code %s after a close" % code)
        return ok
    finally:
        if run is not None:
            run.kill()
        pipewire.stop()


def main():
    probe, exe = (os.path.abspath(p) for p in sys.argv[1:3])
    h.use_private_tmp("tarnwick-pipewire-test-")
    h.app_name_of(exe)
    display = h.Display()
    try:
        try:
            display.start()
        except h.CannotStart as why:
            skip("cannot run the app under a display: %s" % why)
        ok = True
        for case in (first_start_on_a_desktop, no_howl_on_speakers_only):
            try:
                ok &= case(exe, probe, display)
            except Failed as why:
                ok = check(False, "%s: %s" % (case.__name__, why))
        return 0 if ok else 1
    finally:
        display.stop()


if __name__ == "__main__":
    sys.exit(main())
