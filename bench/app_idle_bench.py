#!/usr/bin/env python3
"""The standalone app idle under Xvfb: its window open, nothing changing, no audio device.

app_idle_bench.py [--seconds N] [--floor PROGRAM] APP [APP...]

For each app (the same run measures each, so their figures compare): the share of one core
it takes over N seconds once its window is painted and has settled, and how often each of
its threads wakes up (context switches per second, from /proc). Goal: at most 0.3 % of a core.
With --floor (build/bench/idle_poll_floor), the peer: a bare 20 Hz poll measured in the same
run, the least that the face's poll alone costs this machine, and each app's share against it.
Pin it with taskset for steadier figures.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import app_harness as h  # noqa: E402

GOAL = 0.3   # per cent of one core


def cpu_seconds(pid):
    """CPU time of all the app's threads, to the nanosecond (schedstat), as far as they live."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def thread_switches(pid):
    """{thread name (tid): voluntary + involuntary context switches}."""
    result = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            values = {}
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    key, _, value = line.partition(":")
                    values[key] = value.strip()
            result["%s (%s)" % (values["Name"], tid)] = (int(values["voluntary_ctxt_switches"])
                                                        + int(values["nonvoluntary_ctxt_switches"]))
        except (OSError, KeyError):
            pass
    return result


def settled_share(pid, seconds):
    """The share of one core that the process takes over the next N seconds."""
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0)


def measure_floor(program, seconds):
    """The bare poll's share of one core, measured as the apps are."""
    proc = subprocess.Popen([program, "20"])
    try:
        time.sleep(1)
        if proc.poll() is not None:
            raise SystemExit("%s exited with %d" % (program, proc.returncode))
        return settled_share(proc.pid, seconds)
    finally:
        proc.kill()
        proc.wait()


def measure(display, exe, seconds):
    h.app_name_of(exe)
    app = h.App(display, exe, env={"JACK_DEFAULT_SERVER": "tarnwick-no-such-server-%d" % os.getpid()})
    app.start()
    try:
        app.wait_window()
        # The pointer away from the window, so that no hover changes anything.
        display.run("xdotool", "mousemove", "0", "0")
        time.sleep(3)
        cpu0, switches0, t0 = cpu_seconds(app.proc.pid), thread_switches(app.proc.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, switches1, t1 = cpu_seconds(app.proc.pid), thread_switches(app.proc.pid), time.monotonic()
        elapsed = t1 - t0
        wakes = {name: (switches1[name] - switches0.get(name, 0)) / elapsed for name in switches1}
        return 100.0 * (cpu1 - cpu0) / elapsed, wakes
    finally:
        app.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--floor", help="the bare 20 Hz poll to measure as the peer")
    parser.add_argument("apps", nargs="+")
    args = parser.parse_args()
    h.use_private_tmp("tarnwick-idle-bench-")
    display = h.Display()
    try:
        display.start()
    except h.CannotStart as why:
        print("SKIPPED: %s" % why)
        return h.SKIP_RETURN_CODE
    results = []
    try:
        floor = measure_floor(args.floor, args.seconds) if args.floor else None
        if floor is not None:
            print("A bare 20 Hz poll (the peer), %.0f s: %.3f %% of one core" % (args.seconds, floor))
        for exe in args.apps:
            share, wakes = measure(display, os.path.abspath(exe), args.seconds)
            results.append(share)
            print("%s, idle with its window open, %.0f s:" % (exe, args.seconds))
            print("  share of one core   %.3f %%   (goal <= %.1f %%: %s)" % (share, GOAL, "met" if share <= GOAL else "NOT met"))
            if floor:
                print("  against the bare poll  %.2f" % (share / floor))
            for name, rate in sorted(wakes.items(), key=lambda kv: -kv[1]):
                if rate >= 0.5:
                    print("  %-28s %7.1f wake-ups/s" % (name, rate))
        if len(results) > 1 and results[-1] > 0:
            print("first / last share: %.1f" % (results[0] / results[-1]))
    finally:
        display.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
