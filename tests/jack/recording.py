"""Reads what jack_probe recorded and measures the latency and the octaves in it."""
import array
import math

RATE = 48000


def load(path):
    """The recording as three lists: the reference and the two recorded ports."""
    data = array.array("f")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    return [data[0::3].tolist(), data[1::3].tolist(), data[2::3].tolist()]


def latency(reference, recorded):
    """Samples from the click in the reference to the loudest sample after it in the recording."""
    click = max(range(int(1.0 * RATE)), key=lambda i: abs(reference[i]))
    window = range(click, min(len(recorded), click + 8192))
    peak = max(window, key=lambda i: abs(recorded[i]))
    return peak - click, recorded[peak]


def amplitude(signal, start, end, frequency):
    """Goertzel amplitude of one frequency over a Hann-windowed stretch (seconds)."""
    first, last = int(start * RATE), int(end * RATE)
    n = last - first
    w = 2.0 * math.pi * frequency / RATE
    coefficient = 2.0 * math.cos(w)
    s1 = s2 = 0.0
    window_sum = 0.0
    for i in range(n):
        window = 0.5 - 0.5 * math.cos(2.0 * math.pi * i / (n - 1))
        window_sum += window
        s0 = window * signal[first + i] + coefficient * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    return 2.0 * math.sqrt(max(power, 0.0)) / window_sum


def octaves(signal, start, end, f=440.0):
    """Amplitudes at f/2, f, 2f and, as a control, 1.5f."""
    return {name: amplitude(signal, start, end, freq)
            for name, freq in (("sub", f / 2), ("tone", f), ("up", 2 * f), ("between", 1.5 * f))}
