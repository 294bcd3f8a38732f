"""Runs the real Tarnwick app under Xvfb and drives it with xdotool, as a user would.

One Xvfb server (with -noreset) and one small window manager (openbox) serve a
whole test file; every app run gets a fresh HOME, so its settings file is
HOME/.config/Tarnwick.settings.
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import juce_formats as jf  # noqa: E402
from scratch import use_private_tmp  # noqa: E402

SKIP_RETURN_CODE = 77
SCREEN_W, SCREEN_H = 1280, 1024

# Deadlines for a loaded 2-core machine: a start under load has taken over 30 s.
START_DEADLINE = 120    # a window, or the app's signal handlers, to appear
EXIT_DEADLINE = 120     # the app to save its settings and exit
UI_DEADLINE = 60        # a menu or dialog to open or close after a click or a key
LOST_CLICK_WAIT = 10    # no answer to a click after this long: JUCE dropped it

QUIT_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# JUCE's own window frame around the content: 1-px borders and a 26-px title bar.
FRAME_W, FRAME_H = 2, 28
EDITOR_W, EDITOR_H = 640, 800
NOTIFICATION_H = 24     # a notice bar, lying over the bottom of the face
# The window is the face's size, with or without notices.
WINDOW_SIZE = (EDITOR_W + FRAME_W, EDITOR_H + FRAME_H)

# The app under test and its name (window title, settings file, messages): set by app_name_of().
APP_NAME = "Tarnwick"


def app_name_of(exe):
    """The app's own name from its executable: Tarnwick, or Tarnwick Live for TarnwickLive."""
    global APP_NAME
    base = os.path.basename(exe)
    APP_NAME = "Tarnwick Live" if base.startswith("TarnwickLive") else "Tarnwick"
    return APP_NAME


class CannotStart(Exception):
    """A display or window manager that the tests need could not start."""


def _run(args, display, timeout=60, check=True):
    env = dict(os.environ, DISPLAY=display)
    proc = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, text=True)
    if check and proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(args), proc.returncode, proc.stderr.strip()))
    return proc


def wait_until(predicate, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def repeat_until(act, done):
    """Acts, then waits for done(); acts again after twice as long each time it did not come,
    until UI_DEADLINE. act() returns False when there is nothing left to act on.
    Returns done()'s last value and how often it acted."""
    started, wait, times = time.monotonic(), LOST_CLICK_WAIT, 0
    while time.monotonic() - started < UI_DEADLINE:
        if act() is False:
            break
        times += 1
        result = wait_until(done, wait)
        if result:
            return result, times
        wait *= 2
    return done(), times


class Display:
    """Xvfb plus openbox; raises CannotStart with the reason when either fails."""

    def __init__(self):
        self.xvfb = None
        self.wm = None
        self.name = None
        self.workdir = tempfile.mkdtemp(prefix="tarnwick-display-")

    def start(self):
        missing = [t for t in ("xdotool", "wmctrl", "xwininfo", "import") if shutil.which(t) is None]
        if missing:
            # The display could start, but the tests could not drive it: a set-up fault, not a skip.
            raise RuntimeError("not installed: %s (see scripts/packages.txt)" % ", ".join(missing))
        for server in ("Xvfb", "openbox"):
            if shutil.which(server) is None:
                raise CannotStart("%s is not installed (see scripts/packages.txt)" % server)
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp",
                 "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H)],
                pass_fds=(write_fd,), stdout=log, stderr=log)
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_fd], [], [], 0.2)
            if ready:
                chunk = os.read(read_fd, 32)
                if not chunk:
                    break
                number += chunk
        os.close(read_fd)
        if not number.strip().isdigit():
            self.stop()
            with open(os.path.join(self.workdir, "xvfb.log"), errors="replace") as f:
                raise CannotStart("Xvfb did not start: " + f.read().strip()[-500:])
        self.name = ":" + number.strip().decode()

        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.name),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: _run(["wmctrl", "-m"], self.name, check=False).returncode == 0, 60):
            self.stop()
            raise CannotStart("the window manager (openbox) did not start on Xvfb " + str(self.name))
        return self

    def stop(self):
        for proc in (self.wm, self.xvfb):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
        self.wm = self.xvfb = None
        shutil.rmtree(self.workdir, ignore_errors=True)

    def run(self, *args, **kw):
        return _run(list(args), self.name, **kw)

    def visible_windows(self):
        """"name" (pid) of every visible window with a name, for failure messages."""
        ids = self.run("xdotool", "search", "--onlyvisible", "--name", ".", check=False).stdout.split()
        seen = []
        for wid in ids[:20]:
            name = self.run("xdotool", "getwindowname", wid, check=False).stdout.strip()
            pid = self.run("xdotool", "getwindowpid", wid, check=False).stdout.strip() or "?"
            seen.append("%r (pid %s)" % (name, pid))
        return ", ".join(seen) or "none"

    def window_is_painted(self, window):
        """True once the window shows more than a couple of colours (JUCE has drawn into it)."""
        out = subprocess.run(["import", "-window", str(window), "-resize", "64x64!", "rgb:-"],
                             env=dict(os.environ, DISPLAY=self.name), capture_output=True, timeout=60)
        pixels = {out.stdout[i:i + 3] for i in range(0, len(out.stdout) - 2, 3)}
        return out.returncode == 0 and len(pixels) > 8

    def windows_named(self, title):
        proc = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title, check=False)
        return [int(w) for w in proc.stdout.split()]

    def geometry(self, window):
        out = self.run("xwininfo", "-id", str(window)).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def click(self, window, x, y):
        self.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "30", *keys)

    def type_text(self, text):
        self.run("xdotool", "type", "--delay", "15", text, timeout=60)

    def screenshot(self, path):
        try:
            self.run("import", "-window", "root", path, timeout=60)
            return path
        except Exception as error:  # a screenshot only helps diagnosis
            return "no screenshot (%s)" % error


def artefact_dir():
    path = os.environ.get("TARNWICK_APP_TEST_OUTPUT") or os.path.join(os.getcwd(), "app_test_output")
    os.makedirs(path, exist_ok=True)
    return path


# --- settings file -----------------------------------------------------------

def settings_path(home):
    return os.path.join(home, ".config", APP_NAME + ".settings")


def save_leftovers(home):
    """Files an unfinished save of the settings leaves beside them: JUCE's temporary file
    ("<name>_temp<hex>.settings") or the app's own ("<name>.settings.saving-<pid>")."""
    folder = os.path.dirname(settings_path(home))
    juce_stem, ours = APP_NAME + "_temp", APP_NAME + ".settings.saving-"
    return sorted(p for p in os.listdir(folder)
                  if (p.startswith(juce_stem) and p.endswith(".settings")) or p.startswith(ours))


def add_desktop_files(home):
    """What a desktop's sound libraries leave in ~/.config (PipeWire's Pulse layer makes
    ~/.config/pulse), so that the tests meet them as users do."""
    os.makedirs(os.path.join(home, ".config", "pulse"), exist_ok=True)
    with open(os.path.join(home, ".config", "pulse", "cookie"), "wb") as f:
        f.write(b"\x01" * 256)


def read_settings(home):
    """{key: text} of a JUCE XML properties file (XML values as their source text)."""
    root = ET.parse(settings_path(home)).getroot()
    values = {}
    for element in root.findall("VALUE"):
        if "val" in element.attrib:
            values[element.get("name")] = element.get("val")
        else:
            values[element.get("name")] = "".join(ET.tostring(child, encoding="unicode") for child in element)
    return values


def write_settings(home, values):
    os.makedirs(os.path.dirname(settings_path(home)), exist_ok=True)
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "", "<PROPERTIES>"]
    for key, value in values.items():
        lines.append("  <VALUE name=%s val=%s/>" % (quoteattr(key), quoteattr(str(value))))
    lines.append("</PROPERTIES>")
    with open(settings_path(home), "w") as f:
        f.write("\n".join(lines) + "\n")


# --- saved processor state -----------------------------------------------------

# In the order JUCE writes them; values are the processor's defaults.
DEFAULTS = {"a": 1.0, "b": float.fromhex("0x1.666666p-2"), "c": float.fromhex("0x1.666666p-2"),
            "cc0": -1.0, "cc1": -1.0, "cc2": -1.0, "ccBypass": -1.0, "enabled": 1.0}


def state_tree(values=None, program=0):
    values = dict(DEFAULTS, **(values or {}))
    children = [jf.Tree("PARAM", [("id", pid), ("value", jf.Double(value))]) for pid, value in values.items()]
    return jf.Tree("TARNWICK", [("program", program)], children)


def state_bytes(values=None, program=0):
    return jf.write_tree(state_tree(values, program))


def describe_state(data):
    """Parameter values and program of a saved state, or why it is not one."""
    try:
        tree = jf.read_tree(data)
    except Exception as error:
        return {"unreadable": str(error)}
    return dict(jf.param_values(tree), program=tree.get("program"), type=tree.type)


# --- one run of the app ----------------------------------------------------------

_WHICH_SHIM = """#!/bin/sh
# JUCE picks zenity or kdialog for its file choosers when `which` finds them;
# the tests drive JUCE's own dialog, so hide both.
case "$1" in zenity|kdialog) exit 1 ;; esac
exec /usr/bin/which "$@"
"""


def unused_display():
    for number in range(900, 1000):
        if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
            return ":%d" % number
    raise CannotStart("no free display number for the no-display run")


def caught_signals(pid):
    """The signals a process has handlers for (SigCgt in /proc), or None once it has gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    mask = int(line.split()[1], 16)
                    return {n for n in range(1, 65) if mask & (1 << (n - 1))}
    except OSError:
        return None
    return set()


class App:
    def __init__(self, display, exe, home=None, with_display=True, env=None):
        self.display = display
        self.exe = exe
        if home is None:
            home = tempfile.mkdtemp(prefix="tarnwick-home-")
            add_desktop_files(home)
        self.home = home
        self.with_display = with_display
        self.extra_env = env or {}
        self.proc = None
        self.window = None
        self.log_path = os.path.join(self.home, "app.log")

    def start(self):
        shim = os.path.join(self.home, "bin")
        os.makedirs(shim, exist_ok=True)
        with open(os.path.join(shim, "which"), "w") as f:
            f.write(_WHICH_SHIM)
        os.chmod(os.path.join(shim, "which"), 0o755)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "JACK_"))}
        env.update(HOME=self.home, PATH=shim + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        # Without DISPLAY JUCE tries ":0.0", which may be our own Xvfb: name one that is not there.
        env["DISPLAY"] = self.display.name if self.with_display else unused_display()
        env.update(self.extra_env)
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([self.exe], env=env, stdout=log, stderr=log, cwd=self.home)
        return self

    def wait_window(self, timeout=START_DEADLINE):
        """The app's main window: visible, titled "Tarnwick", owned by this process, painted."""
        def find():
            if self.proc.poll() is not None:
                raise AssertionError("the app exited with %s before its window appeared; log:\n%s"
                                     % (self.proc.returncode, self.log_tail()))
            out = self.display.run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                   "--name", "^%s$" % APP_NAME, check=False).stdout.split()
            return int(out[0]) if out else None
        started = time.monotonic()
        self.window = wait_until(find, timeout, 0.2)
        if not self.window:
            raise AssertionError("no window titled \"%s\" of process %d appeared within %d s; %s; "
                                 "the display's visible windows: %s; app log:\n%s"
                                 % (APP_NAME, self.proc.pid, timeout, self.process_state(), self.display.visible_windows(),
                                    self.log_tail()))
        # The window is mapped before JUCE has placed and painted it: wait for the pedal face.
        left = max(10, timeout - (time.monotonic() - started))
        if not wait_until(lambda: self.display.window_is_painted(self.window), left, 0.3):
            raise AssertionError("the window 0x%x appeared but was not painted within %d s; app log:\n%s"
                                 % (self.window, left, self.log_tail()))
        return self.window

    def wait_signal_handlers(self, timeout=START_DEADLINE):
        """Waits until the app handles SIGINT, SIGTERM and SIGHUP, which it sets up before anything else."""
        wanted = set(QUIT_SIGNALS)
        caught = wait_until(lambda: self.proc.poll() is not None or wanted <= (caught_signals(self.proc.pid) or set()),
                            timeout, 0.05)
        if self.proc.poll() is not None:
            raise AssertionError("the app exited with %s before it handled the quit signals; log:\n%s"
                                 % (self.proc.returncode, self.log_tail()))
        if not caught:
            raise AssertionError("the app did not handle %s within %d s (it handles %s); log:\n%s"
                                 % (sorted(wanted), timeout, sorted(caught_signals(self.proc.pid) or ()),
                                    self.log_tail()))

    def process_state(self):
        if self.proc.poll() is not None:
            return "the app has exited with %s" % self.proc.returncode
        try:
            with open("/proc/%d/stat" % self.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return "the app is running (state %s, %.1f s of CPU; its threads, where they wait: %s)" % (
                fields[0], (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"), self.thread_waits())
        except OSError:
            return "the app's state is unknown"

    def thread_waits(self):
        """Each thread's name, kernel wait channel and system call number, for a hang's report."""
        waits = []
        for tid in sorted(os.listdir("/proc/%d/task" % self.proc.pid), key=int):
            values = []
            for name in ("comm", "wchan", "syscall"):
                try:
                    with open("/proc/%d/task/%s/%s" % (self.proc.pid, tid, name)) as f:
                        values.append(f.read().split("\n")[0].split(" ")[0])
                except OSError:
                    values.append("?")
            waits.append("%s %s (syscall %s)" % tuple(values))
        return "; ".join(waits)

    def geometry(self):
        return self.display.geometry(self.window)

    def wait_position(self, expected, timeout=UI_DEADLINE):
        """The window's geometry once it stands at (x, y) = expected, or when the deadline
        passes (the window manager places a new window some time after it is mapped)."""
        wait_until(lambda: self.geometry()[:2] == tuple(expected), timeout, 0.2)
        return self.geometry()

    def click_close_button(self):
        """Clicks the title bar's close button, again if the app is still there after a
        while (JUCE drops a click it gets while a dialog is still modal on its side)."""
        # JUCE's own title bar: the close button is the rightmost, 31 px wide.
        _, _, width, _ = self.geometry()
        self.display.click(self.window, width - 17, 14)
        self._again_unless_exited(["xdotool", "mousemove", "--window", str(self.window), str(width - 17), "14",
                                   "click", "1"])

    def request_close(self):
        """A window-manager close request (WM_DELETE_WINDOW sent by openbox), again if the app
        is still there after a while: once, on a loaded machine, the app sat idle in its loop
        and never received the first."""
        close = ["wmctrl", "-i", "-c", "0x%x" % self.window]
        self.display.run(*close)
        self._again_unless_exited(close)

    def _again_unless_exited(self, command):
        """Runs the command once more if the app has not exited after LOST_CLICK_WAIT."""
        try:
            self.proc.wait(LOST_CLICK_WAIT)
        except subprocess.TimeoutExpired:
            # The window may be going just now: acting on a window that has gone is harmless.
            self.display.run(*command, check=False)

    def wait_exit(self, timeout=EXIT_DEADLINE):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            state = self.process_state()
            self.kill()
            raise AssertionError("the app did not exit within %d s (%s); log:\n%s" % (timeout, state, self.log_tail()))

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(10)

    def output(self):
        """Everything the app printed, stdout and stderr together."""
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def log_tail(self, lines=30):
        try:
            with open(self.log_path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return "(no log)"

    def settings(self):
        return read_settings(self.home)

    def saved_state(self):
        text = self.settings().get("filterState")
        return None if text is None else jf.juce_base64_decode(text)

    # -- the Options menu --------------------------------------------------------

    # JUCE's pop-up menu: a 2-px border, 22-px items and 10-px separators.
    _MENU_ITEM_Y = {1: 2 + 11, 2: 2 + 22 + 10 + 11, 3: 2 + 44 + 10 + 11, 4: 2 + 66 + 20 + 11}

    def pick_option(self, item):
        """Clicks the title bar's "Options" button and then menu item 1 to 4.

        JUCE drops a click that comes while a dialog that has just closed is still modal
        on its side, so the button is clicked again when no menu has opened after a wait
        longer than a loaded machine takes to answer a click."""
        menus, clicks = repeat_until(lambda: self.display.click(self.window, 38, 15),
                                     lambda: self.display.windows_named("menu"))
        if not menus:
            raise AssertionError("the Options menu did not open within %d s (%d clicks); visible windows: %s"
                                 % (UI_DEADLINE, clicks, self.display.visible_windows()))
        self.click_menu_item(menus[0], 100, self._MENU_ITEM_Y[item], "item %d of the Options menu" % item)

    def click_menu_item(self, menu, x, y, what):
        """Clicks (x, y) of an open pop-up menu and waits for the menu to close.

        JUCE's menu ignores a click that it sees before it has seen the mouse over an item, or
        within a quarter of a second of opening: the mouse rests on the item first, and the
        click is made again while the menu is still open after a wait. A menu that has gone
        in between takes no click (xdotool stops at a window that no longer exists)."""
        def hover_and_click():
            self.display.run("xdotool", "mousemove", "--window", str(menu), str(x), str(y), check=False)
            time.sleep(0.3)
            if not self.display.windows_named("menu"):
                return False
            self.display.run("xdotool", "mousemove", "--window", str(menu), str(x), str(y), "click", "1",
                             check=False)

        closed, clicks = repeat_until(hover_and_click, lambda: not self.display.windows_named("menu"))
        if not closed:
            raise AssertionError("the menu did not close within %d s of %d clicks on %s; visible windows: %s"
                                 % (UI_DEADLINE, clicks, what, self.display.visible_windows()))

    def wait_dialog(self, title, timeout=UI_DEADLINE):
        found = wait_until(lambda: self.display.windows_named(title), timeout)
        if not found:
            raise AssertionError("no window titled %r appeared within %d s; visible windows: %s; app log:\n%s"
                                 % (title, timeout, self.display.visible_windows(), self.log_tail()))
        time.sleep(0.3)
        return found[0]

    def choose_file(self, title, path, closes=True):
        """Types a full path into JUCE's own file chooser and confirms it."""
        dialog = self.wait_dialog(title)
        self.display.run("xdotool", "windowactivate", "--sync", str(dialog), check=False)
        _, _, width, height = self.display.geometry(dialog)
        # The "file:" box sits 64 px above the dialog's bottom edge.
        self.display.click(dialog, width // 2, height - 64)
        time.sleep(0.2)
        self.display.key("ctrl+a")
        self.display.type_text(path)
        # First Return moves the browser into the file's folder, the second confirms.
        self.display.key("Return")
        time.sleep(0.3)
        if closes:
            self.press_to_close(title, "Return")
        else:
            self.display.key("Return")

    def save_state_to(self, path):
        self.pick_option(2)
        self.choose_file("Save current state", path)

    def load_state_from(self, path):
        self.pick_option(3)
        self.choose_file("Load a saved state", path)

    def press_to_close(self, title, key):
        """Presses a key in the window titled `title` (a dialog) and waits for that window to go.

        A key that comes before the dialog has the keyboard is lost: the dialog is made the
        active window first, and the key is pressed again while the dialog is still there
        after a wait."""
        def activate_and_press():
            found = self.display.windows_named(title)
            if not found:
                return False
            self.display.run("xdotool", "windowactivate", "--sync", str(found[0]), check=False)
            self.display.key(key)

        closed, presses = repeat_until(activate_and_press, lambda: not self.display.windows_named(title))
        if not closed:
            raise AssertionError("the %r window did not close within %d s of %d presses of %s; visible windows: %s"
                                 % (title, UI_DEADLINE, presses, key, self.display.visible_windows()))

    def reset_to_default(self, confirm=True):
        """"Reset to default state", then the question it asks: "Reset" (Return) or "Cancel" (Escape)."""
        self.pick_option(4)
        self.wait_dialog("Reset to default state")
        self.press_to_close("Reset to default state", "Return" if confirm else "Escape")

    def dismiss(self, title):
        """Waits for a message box and closes it with Return."""
        self.wait_dialog(title)
        self.press_to_close(title, "Return")

    def grab(self, box=None):
        """The window's pixels (or a box of them, in window coordinates) as raw RGB bytes."""
        args = ["import", "-window", str(self.window), "-depth", "8"]
        if box is not None:
            x, y, w, hgt = box
            args += ["-crop", "%dx%d+%d+%d" % (w, hgt, x, y), "+repage"]
        out = subprocess.run(args + ["rgb:-"], env=dict(os.environ, DISPLAY=self.display.name),
                             capture_output=True, timeout=60)
        return out.stdout

    def face_box(self, x, y, w, hgt):
        """A box of the face in window coordinates (the face sits below the 26-px title bar)."""
        return (1 + x, FRAME_H - 1 + y, w, hgt)


def main_with_display(run_tests):
    """Starts the shared display, runs the tests, exits SKIP_RETURN_CODE only when it cannot start.
    The app's homes and every other temporary file go when it ends."""
    use_private_tmp("tarnwick-app-test-")
    display = Display()
    try:
        display.start()
    except CannotStart as why:
        print("SKIPPED: cannot run the app under a display: %s" % why, flush=True)
        sys.exit(SKIP_RETURN_CODE)
    except RuntimeError as why:
        print("FAILED: %s" % why, flush=True)
        sys.exit(1)
    try:
        ok = run_tests(display)
    finally:
        display.stop()
    sys.exit(0 if ok else 1)
