"""The bundles in a host with no display while an unrelated X server at :0 goes away.

Usage: headless_host_test.py HOSTED_HEADLESS_TEST CASE   (CASE is Tarnwick_VST3, TarnwickLive_LV2, ...)

With DISPLAY unset, JUCE falls back to the display ":0". The test gives the host program a
mount and network namespace of its own (a private /tmp/.X11-unix and a private abstract
socket space; Xvfb there takes no lock file), so that the Xvfb it starts at :0 there meets no other
program and no other program meets it. The host program loads the bundle with DISPLAY unset
and plays a tone through it; this script waits until the server has no client left, stops
the server and tells the host program, which must go on processing (a JUCE message thread
still connected to the server ends the process within milliseconds) and load another
instance. Then a new server starts at :0, and the bundle's editor, opened with DISPLAY
still unset, must connect to it.
Exits 77 (skipped) only when no namespace or no Xvfb can be had.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

DEADLINE = 120          # seconds for any one thing to happen, on a loaded 2-core machine
SKIP = 77
X_SOCKETS = ("/tmp/.X11-unix/X0", "@/tmp/.X11-unix/X0")
INSIDE = "TARNWICK_HEADLESS_INSIDE"


def fail(why, host=None, xvfb_log=None):
    print("FAILED: " + why, flush=True)
    if host is not None:
        host.print_logs()
    if xvfb_log is not None and os.path.exists(xvfb_log):
        with open(xvfb_log, errors="replace") as f:
            print("--- Xvfb's log ---\n" + f.read()[-3000:], flush=True)
    return 1


def x_clients():
    """Connections that the X server at :0 has accepted, from the kernel's table of Unix
    sockets: the accepted ends carry the server's path and are connected (state 03)."""
    count = 0
    with open("/proc/net/unix") as f:
        next(f)
        for line in f:
            fields = line.split()
            if len(fields) >= 8 and fields[7] in X_SOCKETS and fields[5] == "03":
                count += 1
    return count


def wait_for(condition, seconds=DEADLINE, interval=0.05):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Host:
    """The host program with its standard output read line by line as it comes."""

    def __init__(self, program, bundle_format, work):
        self.report = os.path.join(work, "report.json")
        self.gone = os.path.join(work, "server-gone")
        self.stderr_path = os.path.join(work, "host.stderr")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
        env.update(TARNWICK_HOST_HEADLESS_SERVER_GONE=self.gone, HOME=work)
        self.lines = []
        self.process = subprocess.Popen(
            [program, "--gtest_filter=Bundles/HostedWithoutDisplay.*/" + bundle_format,
             "--gtest_output=json:" + self.report],
            env=env, cwd=work, stdout=subprocess.PIPE, stderr=open(self.stderr_path, "wb"), text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def said(self, text):
        return any(text in line for line in self.lines)

    def print_logs(self):
        print("--- the host program's output ---\n" + "\n".join(self.lines[-80:]), flush=True)
        with open(self.stderr_path, errors="replace") as f:
            print("--- its errors ---\n" + f.read()[-3000:], flush=True)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def start_xvfb(log_path):
    """Xvfb at :0, once it is ready; None if it did not start."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", ":0", "-displayfd", str(write_fd), "-noreset", "-nolock", "-nolisten", "tcp",
                             "-screen", "0", "800x900x24"],
                            pass_fds=(write_fd,), stdout=open(log_path, "ab"), stderr=subprocess.STDOUT)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)   # Xvfb writes the number once it is ready, or exits
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if number.strip() != b"0":
        xvfb.kill()
        xvfb.wait()
        return None
    return xvfb


def inside(program, bundle_format):
    # The namespace's own socket folder: Xvfb's socket is seen by no one else. Only that
    # folder, since the build and the sources may well live under /tmp.
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "tarnwick-headless", "/tmp/.X11-unix"]).returncode != 0:
        print("SKIPPED: cannot mount a private /tmp/.X11-unix in the namespace")
        return SKIP
    work = tempfile.mkdtemp(prefix="tarnwick-headless-")
    xvfb_log = os.path.join(work, "xvfb.log")
    xvfb = start_xvfb(xvfb_log)
    if xvfb is None:
        with open(xvfb_log, errors="replace") as f:
            print("SKIPPED: Xvfb did not start at :0 in the namespace: " + f.read()[-500:])
        return SKIP

    host = wm = None
    try:
        host = Host(program, bundle_format, work)
        if not wait_for(lambda: host.said("headless: processing") or host.process.poll() is not None):
            return fail("the host program did not start processing within %d s" % DEADLINE, host, xvfb_log)
        if host.process.poll() is not None:
            return fail("the host program exited with %d before processing" % host.process.returncode,
                        host, xvfb_log)

        # JUCE's plug-in message thread connects when it starts; the bundle, with no editor
        # and no display named, gives the connection back.
        seen = []
        released = wait_for(lambda: seen.append(x_clients()) or seen[-1] == 0)
        print("%s the X server at :0 has no client while the %s bundle processes (counts seen: %s)"
              % ("ok  " if released else "FAIL", bundle_format, sorted(set(seen))), flush=True)

        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait(DEADLINE)

        if host.process.poll() is not None:
            return fail("the host program exited with %d as the X server went away"
                        % host.process.returncode, host, xvfb_log)
        open(host.gone, "w").close()
        if not released:
            return fail("an X connection stayed open for %d s while the bundle processed" % DEADLINE,
                        host, xvfb_log)

        # An editor opened now finds a new server at :0, as JUCE's fallback has it: the
        # host program's window and the bundle's editor are two clients of it, beside the
        # window manager.
        if not wait_for(lambda: host.said("headless: waiting for a server") or host.process.poll() is not None,
                        4 * DEADLINE):
            return fail("the host program did not get to the editor within %d s" % (4 * DEADLINE), host, xvfb_log)
        if host.process.poll() is not None:
            return fail("the host program exited with %d before the editor" % host.process.returncode,
                        host, xvfb_log)
        xvfb = start_xvfb(xvfb_log)
        if xvfb is None:
            return fail("Xvfb did not start again at :0", host, xvfb_log)
        # JUCE's windows need the atoms that a window manager makes.
        on_display = dict(os.environ, DISPLAY=":0")
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=on_display,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: subprocess.run(["wmctrl", "-m"], env=on_display,
                                               capture_output=True).returncode == 0):
            return fail("the window manager (openbox) did not start at :0 within %d s" % DEADLINE,
                        host, xvfb_log)
        open(host.gone + "-back", "w").close()
        seen = []
        if not wait_for(lambda: seen.append(x_clients()) or seen[-1] >= 3 or host.process.poll() is not None):
            return fail("the bundle's editor made no connection to the server at :0 within %d s (clients seen: %s)"
                        % (DEADLINE, sorted(set(seen))), host, xvfb_log)
        if host.process.poll() is not None:
            return fail("the host program exited with %d opening the editor" % host.process.returncode,
                        host, xvfb_log)
        print("ok   the %s bundle's editor connects to the server at :0 (clients seen: %s)"
              % (bundle_format, sorted(set(seen))), flush=True)
        open(host.gone + "-seen", "w").close()

        try:
            host.process.wait(4 * DEADLINE)
        except subprocess.TimeoutExpired:
            return fail("the host program did not finish within %d s after the server went away"
                        % (4 * DEADLINE), host, xvfb_log)
        host.reader.join(10)
        if not os.path.exists(host.report):
            return fail("the host program exited with %d and wrote no report" % host.process.returncode,
                        host, xvfb_log)
        with open(host.report) as f:
            cases = [case for suite in json.load(f)["testsuites"] for case in suite["testsuite"]]
        if not any(case.get("result") == "COMPLETED" for case in cases):
            return fail("the headless case did not run (%s)" % [c.get("result") for c in cases], host, xvfb_log)
        if host.process.returncode != 0:
            return fail("the headless case failed (exit %d)" % host.process.returncode, host, xvfb_log)
        print("\n".join(line for line in host.lines if line.startswith("headless:")))
        print("ok   the %s bundle went on processing after the X server went away" % bundle_format)
        return 0
    finally:
        if host is not None:
            host.stop()
        if wm is not None and wm.poll() is None:
            wm.kill()
        if xvfb.poll() is None:
            xvfb.kill()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 3 or not re.fullmatch(r"(Tarnwick|TarnwickLive)_(VST3|LV2)", sys.argv[2]):
        print(__doc__)
        return 2
    program, bundle_format = os.path.abspath(sys.argv[1]), sys.argv[2]
    if os.environ.get(INSIDE):
        return inside(program, bundle_format)

    for tool in ("Xvfb", "unshare", "mount"):
        if shutil.which(tool) is None:
            print("SKIPPED: %s is not installed" % tool)
            return SKIP
    # As root a mount and network namespace; as anyone else, inside a user namespace too.
    env = dict(os.environ, **{INSIDE: "1"})
    command = [sys.executable, "-u", os.path.abspath(__file__), program, bundle_format]
    tried = []
    for unshare in (["unshare", "--mount", "--net", "--fork"],
                    ["unshare", "--user", "--map-root-user", "--mount", "--net", "--fork"]):
        probe = subprocess.run(unshare + ["true"], capture_output=True, text=True)
        if probe.returncode == 0:
            return subprocess.run(unshare + command, env=env).returncode
        tried.append("%s: %s" % (" ".join(unshare), probe.stderr.strip()))
    print("SKIPPED: no namespace of its own for the X server at :0 (%s)" % "; ".join(tried))
    return SKIP


if __name__ == "__main__":
    sys.exit(main())
