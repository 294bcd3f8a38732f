#!/usr/bin/env python3
"""The Windows bundle under Wine against the Linux bundle, on the same 60 s of stereo 48 kHz
audio, through the same VST3 host (tests/windows/vst3_host.cpp) built for each: the two take
turns, each run renders the file several times, and each figure is the minimum and the median
over the rounds. Run it pinned to one core, beside nothing else of yours:

  taskset -c 2 python3 bench/windows_speed.py WINDOWS_HOST.exe WINDOWS_PLUGIN LINUX_HOST LINUX_PLUGIN

with WINEPREFIX (and a DISPLAY, which Wine wants) set as run_windows.sh sets them. The goal:
the Windows bundle within 1.5 times the Linux bundle's time."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "windows"))
import wine_tests  # noqa: E402

SECONDS = 60.0
RUNS = 3
ROUNDS = 4
GOAL = 1.5


def rounds_of(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return [float(line.split()[1]) for line in out.splitlines() if line.startswith("seconds ")]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    windows_host, windows_plugin, linux_host, linux_plugin = sys.argv[1:]
    work = tempfile.mkdtemp()
    source = os.path.join(work, "input.wav")
    wine_tests.write_input(source, SECONDS)
    out = os.path.join(work, "out.f32")

    times = {"Windows (Wine)": [], "Linux": []}
    for _ in range(RUNS):
        times["Windows (Wine)"] += rounds_of(["wine", windows_host, "render", wine_tests.windows_path(windows_plugin),
                                              wine_tests.windows_path(source), wine_tests.windows_path(out), str(ROUNDS)])
        times["Linux"] += rounds_of([linux_host, "render", linux_plugin, source, out, str(ROUNDS)])

    def median(xs):
        return sorted(xs)[len(xs) // 2]

    print("%.0f s of stereo 48 kHz through the VST3, default program (seconds per render)" % SECONDS)
    print("                         min    median   x real time (median)")
    for name, xs in times.items():
        print("  %-18s %8.3f %8.3f   %8.1f" % (name, min(xs), median(xs), SECONDS / median(xs)))
    ratio = median(times["Windows (Wine)"]) / median(times["Linux"])
    ratio_min = min(times["Windows (Wine)"]) / min(times["Linux"])
    print("Windows time / Linux time: median %.3f, min %.3f   goal <= %.1f   %s"
          % (ratio, ratio_min, GOAL, "met" if ratio <= GOAL else "NOT met"))


if __name__ == "__main__":
    main()
