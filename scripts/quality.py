#!/usr/bin/python3
"""Measures what the octave voices do to a sine, a chord and a sawtooth; writes sox spectrograms.

usage: scripts/quality.py RENDERER OUTDIR [ENGINE]
Makes each test signal with sox (4 s, 48 kHz, mono), renders the octave down alone and the octave
up alone with tarnwick-render (--engine ENGINE: exact, the default, or live), prints levels and the
strongest partials, and writes spectrograms of input and outputs (0 to 4 kHz) to OUTDIR: NAME-input.png,
NAME-down.png and NAME-up.png, for the live engine live-NAME-down.png and live-NAME-up.png.
Needs sox and python3-numpy.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
SIGNALS = {
    "sine": ["synth", "4", "sine", "440", "gain", "-12"],
    "chord": ["synth", "4", "sawtooth", "130.81", "sawtooth", "164.81", "sawtooth", "196.00",
              "remix", "1-3", "gain", "-n", "-12"],
    "sawtooth": ["synth", "4", "sawtooth", "110", "gain", "-12"],
    "close-pair": ["synth", "4", "sine", "1308", "sine", "1318", "remix", "1-2", "gain", "-n", "-12"],
}
VOICES = {"down": ["--dry", "0", "--sub", "1", "--up", "0"], "up": ["--dry", "0", "--sub", "0", "--up", "1"]}


def read(path):
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


def level_db(x):
    return 20 * np.log10(np.sqrt(np.mean(x**2)) + 1e-30)


def partials(x, count):
    """The strongest partials of the steady middle second: peaks that are the largest within
    8 Hz and no more than 50 dB below the strongest, in Hz and dB relative to it."""
    seg = x[RATE:2 * RATE] * np.hanning(RATE)
    mag = np.abs(np.fft.rfft(seg, 4 * RATE))     # 0.25 Hz per bin
    reach = 32
    top = mag.max()
    peaks = [i for i in range(reach, len(mag) - reach)
             if mag[i] == mag[i - reach:i + reach + 1].max() and mag[i] > top * 10 ** (-50 / 20)]
    peaks.sort(key=lambda i: -mag[i])
    return sorted((i / 4, 20 * np.log10(mag[i] / top)) for i in peaks[:count])


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] not in ("exact", "live")):
        sys.exit(__doc__)
    renderer, outdir = sys.argv[1], sys.argv[2]
    engine = sys.argv[3] if len(sys.argv) == 4 else "exact"
    prefix, edition = ("live-", "Tarnwick Live, ") if engine == "live" else ("", "")
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for name, effect in SIGNALS.items():
            source = os.path.join(scratch, name + ".wav")
            subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "32", "-e", "signed-integer", source] + effect,
                           check=True)
            x = read(source)
            print(f"{name}: input {level_db(x[RATE:3 * RATE]):.1f} dBFS RMS; partials (Hz, dB): "
                  + ", ".join(f"{f:.0f} {d:.0f}" for f, d in partials(x, 8)))
            subprocess.run(["sox", source, "-n", "rate", "8k", "spectrogram", "-x", "600", "-y", "257", "-z", "90",
                            "-t", f"{name}: input", "-c", "tarnwick", "-o", os.path.join(outdir, f"{name}-input.png")], check=True)
            for voice, knobs in VOICES.items():
                out = os.path.join(scratch, f"{name}-{voice}.wav")
                subprocess.run([renderer, "-q", "--engine", engine, "--bits", "32"] + knobs + [source, out], check=True)
                y = read(out)
                print(f"  octave {voice}: {level_db(y[RATE:3 * RATE]):.1f} dBFS RMS; partials (Hz, dB): "
                      + ", ".join(f"{f:.0f} {d:.0f}" for f, d in partials(y, 8)))
                subprocess.run(["sox", out, "-n", "rate", "8k", "spectrogram", "-x", "600", "-y", "257", "-z", "90",
                                "-t", f"{name}: {edition}octave {voice}", "-c", "tarnwick",
                                "-o", os.path.join(outdir, f"{prefix}{name}-{voice}.png")],
                               check=True)


if __name__ == "__main__":
    main()
