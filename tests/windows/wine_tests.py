#!/usr/bin/env python3
"""The Windows build's tests under Wine; run_windows.sh gives them the Wine prefix (WINEPREFIX),
the X display (DISPLAY) and a HOME whose ALSA default device is the null one.

  wine_tests.py imports FILE...        every binary imports Windows' own DLLs only
  wine_tests.py vst3-render ...        the Windows bundle in the Windows host (Wine) against the
                                       Linux bundle in the Linux host, on the same input
  wine_tests.py editor ...             the editor in the Windows host repaints after a click
  wine_tests.py app ...                the app: devices, settings file, every way to quit

Every wait has a deadline fit for a loaded two-core machine and says what it waited for."""

import argparse
import array
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import wave

DEADLINE = float(os.environ.get("WINE_TESTS_DEADLINE", "180"))

# What 64-bit Windows itself has in System32; nothing else may be imported.
SYSTEM_DLLS = {
    "advapi32.dll", "comdlg32.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
    "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "version.dll", "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll", "rpcrt4.dll",
    "comctl32.dll", "dwmapi.dll", "uxtheme.dll", "setupapi.dll", "crypt32.dll", "bcrypt.dll",
    "d2d1.dll", "dwrite.dll", "d3d11.dll", "winspool.drv", "ntdll.dll", "avrt.dll", "dsound.dll",
}


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(condition, what, deadline=DEADLINE, step=0.2):
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            fail("waited %.0f s for %s" % (deadline, what))
        time.sleep(step)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


#==============================================================================
def dll_imports(path):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], check=True,
                          capture_output=True, text=True).stdout
    return [line.split(":", 1)[1].strip() for line in dump.splitlines() if "DLL Name:" in line]


# What the release archive holds, below its one top folder.
ARCHIVE_FILES = {
    "Tarnwick.exe", "TarnwickLive.exe", "tarnwick-render.exe", "README.txt", "LICENSE.txt",
    "Tarnwick.vst3/Contents/x86_64-win/Tarnwick.vst3",
    "TarnwickLive.vst3/Contents/x86_64-win/TarnwickLive.vst3",
}


def check_imports(args):
    import tempfile
    import zipfile

    files = list(args.files)
    unpacked = tempfile.mkdtemp()
    try:
        if args.archive:
            with zipfile.ZipFile(args.archive) as z:
                names = [n for n in z.namelist() if not n.endswith("/")]
                tops = {n.split("/", 1)[0] for n in names}
                if len(tops) != 1:
                    fail("the archive has %d top folders, not one: %s" % (len(tops), sorted(tops)))
                inside = {n.split("/", 1)[1] for n in names}
                if inside != ARCHIVE_FILES:
                    fail("the archive holds %s, not %s" % (sorted(inside), sorted(ARCHIVE_FILES)))
                z.extractall(unpacked)
                files += [os.path.join(unpacked, n) for n in names if n.endswith((".exe", ".vst3"))]
            print("the archive %s holds %s" % (os.path.basename(args.archive), ", ".join(sorted(inside))))

        bad = []
        for path in files:
            dlls = dll_imports(path)
            print("%s: %s" % (os.path.relpath(path, unpacked) if path.startswith(unpacked) else os.path.basename(path),
                              " ".join(dlls)))
            if not dlls:
                bad.append("%s imports nothing (not a PE file?)" % path)
            bad += ["%s imports %s" % (path, dll) for dll in dlls if dll.lower() not in SYSTEM_DLLS]
        if bad:
            fail("; ".join(bad))
        print("all %d binaries import Windows system DLLs only" % len(files))
    finally:
        shutil.rmtree(unpacked, ignore_errors=True)


#==============================================================================
# The same input for both builds: 16-bit stereo at 48 kHz, a chord, noise bursts, a sweep and
# silence, from a fixed seed.
def write_input(path, seconds=4.0, rate=48000):
    rng = random.Random(20)
    n = int(seconds * rate)
    frames = bytearray()
    for i in range(n):
        t = i / rate
        section = int(t / 1.0) % 4
        if section == 0:
            l = sum(0.12 * math.sin(2 * math.pi * f * t) for f in (196.0, 246.94, 293.66))
            r = sum(0.12 * math.sin(2 * math.pi * f * 1.006 * t + 0.3) for f in (196.0, 246.94, 293.66))
        elif section == 1:
            on = (t % 0.4) < 0.15
            l, r = (0.3 * (rng.random() * 2 - 1), 0.2 * (rng.random() * 2 - 1)) if on else (0.0, 0.0)
        elif section == 2:
            f = 80.0 + 900.0 * (t - 2.0)
            l = 0.4 * math.sin(2 * math.pi * f * (t - 2.0))
            r = 0.7 * l
        else:
            l = r = 0.0
        frames += struct.pack("<hh", int(round(l * 32767)), int(round(r * 32767)))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def read_floats(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def run_host(command, what):
    result = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE)
    if result.returncode != 0:
        fail("%s exited with %d:\n%s%s" % (what, result.returncode, result.stdout, result.stderr))
    return result.stdout


# How close the two builds' outputs must be. Both run the same processor, but the bin loops'
# atan2, sine and cosine are SLEEF's on Linux and ours on Windows: each within an ulp of the
# true value, yet not always the same float, and the octave voices' phases sum such
# differences frame after frame. So, as the fast bin loops are held to the exact ones
# (tests/engine_fast_path_test.cpp): sample by sample over the first 50 ms of output within
# 1e-3 of its RMS, and the level of every 100 ms within 0.3 dB; the dry signal alone (the
# octave voices off) to the bit.
EARLY_BOUND = 1e-3
LEVEL_BOUND_DB = 0.3


def compare_outputs(a, b, latency, rate=48000):
    frames = len(b) // 2
    early = range(2 * latency, 2 * min(frames, latency + rate // 20))
    level = math.sqrt(sum(b[i] * b[i] for i in early) / len(early))
    early_worst = max(abs(a[i] - b[i]) for i in early)
    worst_db, worst_at = 0.0, 0
    stretch = rate // 10
    for start in range(0, frames - stretch + 1, stretch):
        part = range(2 * start, 2 * (start + stretch))
        la = math.sqrt(sum(a[i] * a[i] for i in part) / len(part))
        lb = math.sqrt(sum(b[i] * b[i] for i in part) / len(part))
        if la < 1e-6 and lb < 1e-6:
            continue
        db = abs(20 * math.log10(max(la, 1e-12) / max(lb, 1e-12)))
        if db > worst_db:
            worst_db, worst_at = db, start
    largest = max(abs(x - y) for x, y in zip(a, b))
    return level, early_worst, worst_db, worst_at, largest


def render_both(args, work, source, tag, settings=()):
    results = {}
    for name, host, plugin, wine in (("Windows", args.host, args.plugin, True),
                                     ("Linux", args.linux_host, args.linux_plugin, False)):
        out = os.path.join(work, "%s-%s.f32" % (name.lower(), tag))
        command = (["wine", host, "render", windows_path(plugin), windows_path(source), windows_path(out)] if wine
                   else [host, "render", plugin, source, out]) + list(settings)
        said = run_host(command, "the %s host" % name)
        if "latency 2048" not in said.splitlines():
            fail("the %s bundle does not report a latency of 2048 samples: %r" % (name, said))
        results[name] = read_floats(out)

    a, b = results["Windows"], results["Linux"]
    if len(a) != len(b) or len(a) == 0:
        fail("the outputs differ in length: %d and %d samples" % (len(a), len(b)))
    if not all(math.isfinite(x) for x in a):
        fail("the Windows output has samples that are not finite")
    return a, b


def vst3_render(args):
    work = fresh(args.work)
    source = os.path.join(work, "input.wav")
    write_input(source)

    # The dry signal alone: the same bits.
    a, b = render_both(args, work, source, "dry", ["Sub Octave=0", "Octave Up=0"])
    if a != b:
        fail("with the octave voices off the outputs differ (largest difference %.3g)"
             % max(abs(x - y) for x, y in zip(a, b)))
    print("dry alone: the same %d samples" % len(a))

    # The default program: dry, and both octave voices.
    a, b = render_both(args, work, source, "program")
    level, early_worst, worst_db, worst_at, largest = compare_outputs(a, b, 2048)
    print("default program, %d frames: first 50 ms of output RMS %.4f, largest difference %.3g (%.2g of the RMS); "
          "levels of every 100 ms within %.4f dB (worst at %.1f s); largest difference anywhere %.3g"
          % (len(b) // 2, level, early_worst, early_worst / level, worst_db, worst_at / 48000.0, largest))
    if level < 0.01:
        fail("the output is nearly silent (RMS %.4g)" % level)
    if early_worst > EARLY_BOUND * level:
        fail("over the first 50 ms the outputs differ by %.3g, more than %g of the RMS" % (early_worst, EARLY_BOUND))
    if worst_db > LEVEL_BOUND_DB:
        fail("the level of the 100 ms at %.1f s differs by %.3f dB (bound %g dB)" % (worst_at / 48000.0, worst_db, LEVEL_BOUND_DB))


#==============================================================================
def renderer(args):
    """tarnwick-render.exe: its file checks with their Windows meanings, and its output against
    the Linux renderer's."""
    work = fresh(os.path.abspath(args.work))
    args.render, args.linux_render = os.path.abspath(args.render), os.path.abspath(args.linux_render)
    source = os.path.join(work, "in.wav")
    write_input(source, seconds=1.0)

    def run(*arguments):
        result = subprocess.run(["wine", args.render] + list(arguments), cwd=work, capture_output=True,
                                text=True, timeout=DEADLINE)
        return result.returncode, result.stderr.strip()

    def content(name):
        path = os.path.join(work, name)
        return open(path, "rb").read() if os.path.isfile(path) else None

    def stray():
        return [n for n in os.listdir(work) if n.startswith(".")]

    failures = []

    # Dry alone: the same bytes as the Linux renderer writes.
    code, said = run("--sub", "0", "--up", "0", "in.wav", "dry-windows.wav")
    subprocess.run([args.linux_render, "--sub", "0", "--up", "0", source, os.path.join(work, "dry-linux.wav")],
                   check=True, capture_output=True)
    if code != 0 or content("dry-windows.wav") != content("dry-linux.wav"):
        failures.append("dry alone: exit %d (%s), and the file is %s the Linux renderer's"
                        % (code, said, "the same as" if content("dry-windows.wav") == content("dry-linux.wav") else "not"))

    with open(os.path.join(work, "old.wav"), "wb") as f:
        f.write(b"old contents")
    with open(os.path.join(work, "kept.wav"), "wb") as f:
        f.write(b"kept contents")
    with open(os.path.join(work, "read-only.wav"), "wb") as f:
        f.write(b"read-only contents")
    os.chmod(os.path.join(work, "read-only.wav"), 0o444)
    os.link(source, os.path.join(work, "in-again.wav"))
    os.makedirs(os.path.join(work, "folder"))
    with open(source, "rb") as f:
        whole = f.read()
    with open(os.path.join(work, "cut.wav"), "wb") as f:
        f.write(whole[:len(whole) // 2])      # the header claims twice what the file holds

    # (arguments, exit status, what stderr says, the file that must be as before or None)
    cases = [
        (["in.wav", "new.wav"], 0, "", None),
        (["in.wav", "old.wav"], 0, "", None),
        (["in.wav", "in.wav"], 2, "same file", "in.wav"),
        (["in.wav", "in-again.wav"], 2, "same file", "in.wav"),
        (["in.wav", "folder"], 5, "it is a directory", None),
        (["in.wav", "NUL"], 5, "it is a device", None),
        (["in.wav", "read-only.wav"], 5, "it is read-only", "read-only.wav"),
        (["in.wav", "no-such-folder\\out.wav"], 5, "no folder", None),
        (["folder", "out1.wav"], 3, "it is a directory", None),
        (["missing.wav", "out2.wav"], 3, "no such file", None),
        (["cut.wav", "kept.wav"], 3, "is truncated", "kept.wav"),
    ]
    before = {name: content(name) for name in ("in.wav", "read-only.wav", "kept.wav")}
    for arguments, expected, fragment, unchanged in cases:
        code, said = run(*arguments)
        line = "%s: exit %d, %r" % (" ".join(arguments), code, said)
        print(line)
        if code != expected or fragment not in said:
            failures.append("%s (expected exit %d and %r)" % (line, expected, fragment))
        if unchanged and content(unchanged) != before[unchanged]:
            failures.append("%s changed %s" % (" ".join(arguments), unchanged))
        if expected != 0 and os.path.exists(os.path.join(work, arguments[1])) and arguments[1] not in ("in.wav", "in-again.wav", "read-only.wav", "kept.wav", "folder", "NUL"):
            failures.append("%s left an output file behind" % " ".join(arguments))
        if stray():
            failures.append("%s left %s behind" % (" ".join(arguments), stray()))

    replaced = content("old.wav")
    if replaced is None or replaced == b"old contents" or replaced[:4] != b"RIFF":
        failures.append("old.wav was not replaced by the render")
    if content("new.wav") is None or content("new.wav")[:4] != b"RIFF":
        failures.append("new.wav was not written")
    if failures:
        fail("; ".join(failures))
    print("the renderer's file checks hold on Windows, and its dry output is the Linux renderer's")


#==============================================================================
def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True, capture_output=True)
    return path


def pixels_differing(a, b, area=None):
    command = ["compare", "-metric", "AE"]
    if area:
        command += ["-extract", area]
    result = subprocess.run(command + [a, b, "null:"], capture_output=True, text=True)
    return int(float(result.stderr.split()[0]))


def mean_colour(path, x, y, w, h):
    out = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                          "-scale", "1x1!", "-format", "%[fx:255*r] %[fx:255*g] %[fx:255*b]", "info:"],
                         check=True, capture_output=True, text=True).stdout.split()
    return tuple(float(v) for v in out)


def settled_screenshot(path, what):
    """A screenshot once two in a row, 0.5 s apart, are the same."""
    previous = screenshot(path + ".previous.png")

    def same():
        nonlocal previous
        time.sleep(0.5)
        current = screenshot(path)
        if pixels_differing(previous, current) == 0:
            return True
        shutil.copy(current, previous)
        return False

    wait_for(same, "the screen to settle (%s)" % what, step=0.0)
    return path


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


# Editor coordinates (source/editor/PluginEditor.cpp): the footswitch and the LED above it.
FOOTSWITCH = (320, 627)
LED = (314, 555, 12, 12)


def led_lit(path, origin):
    r, g, b = mean_colour(path, origin[0] + LED[0], origin[1] + LED[1], LED[2], LED[3])
    return r > 150 and g < 100


def editor(args):
    work = fresh(args.work)
    host = subprocess.Popen(["wine", args.host, "editor", windows_path(args.plugin)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, bufsize=1)
    lines = []

    def next_line(what):
        line = host.stdout.readline()
        if not line:
            fail("the host ended (exit %s) while waiting for %s; it said: %r" % (host.wait(), what, lines))
        lines.append(line.strip())
        return line.split()

    try:
        words = next_line("the editor to show")
        if words[0] != "shown":
            fail("the host said %r, not where the editor is" % words)
        x, y, w, h = (int(v) for v in words[1:5])
        print("editor shown at %d,%d, %dx%d" % (x, y, w, h))
        if (w, h) != (640, 800):
            fail("the editor is %dx%d, not 640x800" % (w, h))

        before = settled_screenshot(os.path.join(work, "before.png"), "the editor's first paint")
        if not led_lit(before, (x, y)):
            fail("the engaged pedal's LED is not lit before the click (see %s)" % before)

        click(x + FOOTSWITCH[0], y + FOOTSWITCH[1])
        words = next_line("the footswitch's parameter to change after the click")
        if words[:4] != ["parameter", "Pedal", "engaged", "0"]:
            fail("the host said %r, not that the footswitch went off" % words)

        after = os.path.join(work, "after.png")
        wait_for(lambda: pixels_differing(before, screenshot(after)) > 0,
                 "the editor to repaint after the click (the parameter did change)")
        after = settled_screenshot(after, "the repaint after the click")
        print("%d pixels changed after the click" % pixels_differing(before, after))
        if led_lit(after, (x, y)):
            fail("the LED is still lit after the footswitch went off (see %s)" % after)

        # Back on: the screen comes back to the first picture.
        click(x + FOOTSWITCH[0], y + FOOTSWITCH[1])
        words = next_line("the footswitch's parameter to change after the second click")
        if words[:4] != ["parameter", "Pedal", "engaged", "1"]:
            fail("the host said %r, not that the footswitch went on" % words)
        again = os.path.join(work, "again.png")
        wait_for(lambda: pixels_differing(before, screenshot(again)) == 0,
                 "the editor to show the engaged pedal again, as before the first click")
        print("the editor repainted both times (screenshots in %s)" % work)
    finally:
        if host.poll() is None:
            host.stdin.write("quit\n")
            host.stdin.close()
            try:
                host.wait(timeout=60)
            except subprocess.TimeoutExpired:
                host.kill()
                host.wait()


#==============================================================================
class App:
    """The app in a console (a tmux pane of a private tmux server), as a user starts it there."""

    def __init__(self, app, work, run):
        self.app, self.work, self.run = app, work, run
        self.socket = os.path.join(work, "tmux.socket")
        self.status = os.path.join(work, "exit-%d" % run)
        self.log = os.path.join(work, "app-%d.log" % run)

    def start(self):
        command = "wine '%s' > '%s' 2>&1; echo $? > '%s.new'; mv '%s.new' '%s'" % (
            self.app, self.log, self.status, self.status, self.status)
        subprocess.run(["tmux", "-S", self.socket, "new-session", "-d", "-x", "120", "-y", "30", command], check=True)

    def window(self, title):
        def find():
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                                    capture_output=True, text=True)
            ids = result.stdout.split()
            return ids[0] if ids else None

        window = wait_for(find, "the app's window \"%s\"" % title)
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], check=True,
                             capture_output=True, text=True).stdout
        geometry = dict(line.split("=") for line in out.split())
        return window, int(geometry["X"]), int(geometry["Y"]), int(geometry["WIDTH"]), int(geometry["HEIGHT"])

    def exit_code(self, how):
        wait_for(lambda: os.path.exists(self.status), "the app to quit after %s" % how)
        with open(self.status) as f:
            return int(f.read())

    def stop_server(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)


def face_origin(shot, x, y, w, h):
    """Where the pedal face is in the app's window: its 640 columns centred, its top the first
    row of its red header band (the title bar above it, bars of the app's own below it)."""
    left = x + (w - 640) // 2
    column = subprocess.run(["convert", shot, "-crop", "1x%d+%d+%d" % (h, left + 100, y), "+repage", "txt:-"],
                            check=True, capture_output=True, text=True).stdout.splitlines()[1:]
    for row, line in enumerate(column):
        r, g, b = (int(v) for v in line.split("(", 1)[1].split(")", 1)[0].split(",")[:3])
        if r > 150 and g < 80 and b < 80:
            return left, y + row
    fail("no pedal face (its red header) in the app's window (see %s)" % shot)


def settings_file(name):
    prefix = os.environ["WINEPREFIX"]
    users = os.path.join(prefix, "drive_c", "users")
    for user in sorted(os.listdir(users)):
        path = os.path.join(users, user, "AppData", "Roaming", name, name + ".settings")
        if os.path.isdir(os.path.join(users, user, "AppData", "Roaming")) and user != "Public":
            return path
    fail("no user folder in %s" % users)


def saved_state(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.find('name="filterState" val="')
    if start < 0:
        fail("the settings file %s has no saved state:\n%s" % (path, text))
    start += len('name="filterState" val="')
    return text[start:text.index('"', start)]


def app(args):
    work = fresh(args.work)
    name = "Tarnwick Live" if "TarnwickLive" in os.path.basename(args.app) else "Tarnwick"

    devices = run_host(["wine", args.host, "devices"], "the host's device list")
    print("Windows audio devices as JUCE lists them:\n  " + devices.strip().replace("\n", "\n  "))
    if "type Windows Audio" not in devices.splitlines() or "output" not in devices:
        fail("no Windows Audio (WASAPI) output device listed")

    settings = settings_file(name)
    if os.path.isdir(os.path.dirname(settings)):
        shutil.rmtree(os.path.dirname(settings))
    print("settings file: %s" % settings)

    def close_button(window, x, y, w, h):
        click(x + w - 17, y + 12)    # the title bar's close button, drawn by JUCE at the top right

    def wm_close(window, x, y, w, h):
        subprocess.run(["wine", args.post_close, name], check=True, capture_output=True)

    def control_c(window, x, y, w, h):
        # With the audio settings open (a modal dialog, which Ctrl+C closes on the way out).
        click(x + w - 40, y + h - 14)    # the "Settings..." button of the notice bar at the bottom
        wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Audio/MIDI Settings$"],
                                        capture_output=True).returncode == 0,
                 "the app's Audio/MIDI Settings dialog")
        settled_screenshot(os.path.join(work, "settings.png"), "the Audio/MIDI Settings dialog")
        subprocess.run(["tmux", "-S", session.socket, "send-keys", "C-c"], check=True)

    quits = [("the window's close button", close_button), ("WM_CLOSE to its windows (as taskkill sends it)", wm_close),
             ("Ctrl+C in its console, its settings dialog open", control_c)]
    states = []
    engaged = True

    for run, (how, quit) in enumerate(quits):
        session = App(args.app, work, run)
        try:
            session.start()
            window, x, y, w, h = session.window(name)
            shot = settled_screenshot(os.path.join(work, "start-%d.png" % run), "the app's first paint")
            face = face_origin(shot, x, y, w, h)
            if led_lit(shot, face) != engaged:
                fail("run %d starts %s, not as saved before (see %s)" % (run, "engaged" if not engaged else "bypassed", shot))
            click(face[0] + FOOTSWITCH[0], face[1] + FOOTSWITCH[1])
            engaged = not engaged
            wait_for(lambda: led_lit(screenshot(os.path.join(work, "clicked-%d.png" % run)), face) == engaged,
                     "the footswitch to show %s after the click" % ("engaged" if engaged else "bypassed"))
            quit(window, x, y, w, h)
            code = session.exit_code(how)
        finally:
            session.stop_server()
        with open(session.log, errors="replace") as f:
            said = f.read().strip()
        if code != 0:
            fail("the app exited with %d after %s; it said: %s" % (code, how, said))
        if not os.path.isfile(settings):
            fail("no settings file at %s after %s" % (settings, how))
        states.append(saved_state(settings))
        print("quit by %s: exit 0, settings saved, pedal %s" % (how, "engaged" if engaged else "bypassed"))
        if run > 0 and states[-1] == states[-2]:
            fail("the state saved after %s is the one saved before it" % how)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("imports")
    p.add_argument("files", nargs="+")
    p.add_argument("--archive")
    p = sub.add_parser("vst3-render")
    for option in ("--host", "--plugin", "--linux-host", "--linux-plugin", "--work"):
        p.add_argument(option, required=True)
    p = sub.add_parser("editor")
    for option in ("--host", "--plugin", "--work"):
        p.add_argument(option, required=True)
    p = sub.add_parser("render")
    for option in ("--render", "--linux-render", "--work"):
        p.add_argument(option, required=True)
    p = sub.add_parser("app")
    for option in ("--app", "--host", "--post-close", "--work"):
        p.add_argument(option, required=True)
    args = parser.parse_args()
    {"imports": check_imports, "vst3-render": vst3_render, "editor": editor, "render": renderer, "app": app}[args.command](args)


if __name__ == "__main__":
    main()
