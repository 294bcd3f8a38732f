#!/usr/bin/env python3
"""Prints how fast tarnwick-render renders 60 s of stereo 48 kHz audio: CPU time and real-time factor.

usage: render_speed.py RENDERER [SOX] [RUNS]
Makes the test file with sox (a plucked two-note chord, 24-bit), renders it RUNS times
(default 3) with the default program and prints each run and the best one.
"""

import os
import resource
import subprocess
import sys
import tempfile
import time

SECONDS = 60.0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    renderer = sys.argv[1]
    sox = sys.argv[2] if len(sys.argv) > 2 else "sox"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3

    with tempfile.TemporaryDirectory(prefix="tarnwick-render-speed-") as scratch:
        source = os.path.join(scratch, "in.wav")
        out = os.path.join(scratch, "out.wav")
        subprocess.run([sox, "-n", "-r", "48000", "-c", "2", "-b", "24", source,
                        "synth", str(SECONDS), "pluck", "110", "pluck", "165", "gain", "-8"], check=True)

        results = []
        for run in range(runs):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run([renderer, "-q", source, out], check=True)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            results.append((cpu, wall))
            print(f"run {run + 1}: cpu {cpu:.2f} s, wall {wall:.2f} s, "
                  f"real-time factor {cpu / SECONDS:.4f} ({SECONDS / cpu:.1f}x faster than real time)")

        cpu, wall = min(results)
        print(f"best of {runs}: 60 s stereo 48 kHz in {cpu:.2f} s of CPU ({wall:.2f} s wall); "
              f"real-time factor {cpu / SECONDS:.4f}, {SECONDS / cpu:.1f}x real time")


if __name__ == "__main__":
    main()
