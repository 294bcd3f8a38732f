#!/usr/bin/env python3
"""Runs tarnwick-render on real audio files and checks what it writes.

usage: render_test.py RENDERER MAKE_STATE SOX GROUP
GROUP is one of: alignment, decay, formats, hostile, settings, errors, files, disk, interface.
"""

import math
import os
import pty
import random
import re
import resource
import select
import signal
import socket
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

RENDERER = MAKE_STATE = SOX = None
LATENCY = 2048
DECAY = 2047   # an input sample is heard for this many samples after its aligned place


# --- WAV files ----------------------------------------------------------------------------

def write_wav(path, rate, channels, bits, frames):
    """Writes integer PCM; frames is a list of per-frame tuples of ints."""
    width = bits // 8
    data = bytearray()
    for frame in frames:
        for v in frame:
            data += int(v).to_bytes(width, "little", signed=True)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * width, channels * width, bits)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def chunk(cid, body, size=None, big=False):
    """A RIFF or IFF chunk; `size` overrides the size its header claims."""
    claimed = len(body) if size is None else size
    return cid + struct.pack(">I" if big else "<I", claimed) + body + (b"\0" if len(body) % 2 else b"")


def fmt_chunk(code=1, channels=1, rate=44100, bits=16, block=None, extensible=None):
    """extensible: (valid bits, sub-format code, GUID tail) for WAVE_FORMAT_EXTENSIBLE."""
    block = channels * bits // 8 if block is None else block
    body = struct.pack("<HHIIHH", code, channels, rate, rate * block, block, bits)
    if extensible is not None:
        valid, sub, tail = extensible
        body += struct.pack("<HHIH", 22, valid, 0, sub) + tail
    return chunk(b"fmt ", body)


WAV_GUID_TAIL = bytes.fromhex("000000001000800000aa00389b71")


def riff(*chunks, size=None, tag=b"RIFF"):
    body = b"".join(chunks)
    return tag + struct.pack("<I", 4 + len(body) if size is None else size) + b"WAVE" + body


def pcm(values, fmt="<h"):
    return b"".join(struct.pack(fmt, v) for v in values)


def extended80(rate):
    """The 80-bit float of an AIFF COMM chunk; rate must be positive and finite."""
    mantissa, exponent = math.frexp(rate)
    return struct.pack(">HQ", exponent + 16382, int(mantissa * (1 << 64)))


def aiff(channels, frames, bits, rate_bytes, sound, compression=None, ssnd_offset=0, ssnd_size=None):
    comm = struct.pack(">hIh", channels, frames, bits) + rate_bytes
    if compression is not None:
        comm += compression + b"\0\0"   # an empty name, padded
    chunks = chunk(b"COMM", comm, big=True)
    if sound is not None:
        body = struct.pack(">II", ssnd_offset, 0) + b"\0" * ssnd_offset + sound
        chunks += chunk(b"SSND", body, size=ssnd_size, big=True)
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + (b"AIFC" if compression is not None else b"AIFF") + chunks


def flac_with_total(raw, total):
    """A FLAC file whose STREAMINFO claims `total` samples (36 bits)."""
    b = bytearray(raw)
    assert b[:4] == b"fLaC" and b[4] & 0x7F == 0
    field = int.from_bytes(b[18:26], "big")
    b[18:26] = ((field & ~((1 << 36) - 1)) | total).to_bytes(8, "big")
    return bytes(b)


class Wav:
    """A WAV file read back: format, rate, channels, bits and samples as floats in -1..1."""

    def __init__(self, path):
        with open(path, "rb") as f:
            raw = f.read()
        if raw[0:4] != b"RIFF" or raw[8:12] != b"WAVE":
            raise ValueError(f"{path} is not a RIFF WAVE file")
        pos, fmt, data = 12, None, None
        while pos + 8 <= len(raw):
            cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
            body = raw[pos + 8:pos + 8 + size]
            if cid == b"fmt ":
                fmt = body
            elif cid == b"data":
                data = body
            pos += 8 + size + (size & 1)
        code, self.channels, self.rate, _, _, self.bits = struct.unpack("<HHIIHH", fmt[:16])
        if code == 0xFFFE:
            code = struct.unpack("<H", fmt[24:26])[0]
        self.is_float = code == 3
        width = self.bits // 8
        count = len(data) // width
        if self.is_float:
            values = struct.unpack(f"<{count}f", data[:count * 4])
        else:
            scale = float(1 << (self.bits - 1))
            values = [int.from_bytes(data[i * width:(i + 1) * width], "little", signed=True) / scale
                      for i in range(count)]
        self.frames = [tuple(values[i:i + self.channels]) for i in range(0, count - count % self.channels, self.channels)]


def noise(count, channels, bits, seed):
    """Full-scale noise, both extremes included, as integer frames."""
    rng = random.Random(seed)
    top = (1 << (bits - 1)) - 1
    frames = [tuple(rng.randint(-top - 1, top) for _ in range(channels)) for _ in range(count)]
    if count >= 2:
        frames[0] = tuple(-top - 1 for _ in range(channels))
        frames[1] = tuple(top for _ in range(channels))
    return frames


def as_floats(frames, bits):
    scale = float(1 << (bits - 1))
    return [tuple(v / scale for v in frame) for frame in frames]


# --- running the programs -----------------------------------------------------------------

def render(*args, timeout=240, **kw):
    return subprocess.run([RENDERER, *map(str, args)], capture_output=True, text=True, timeout=timeout, **kw)


def sox(*args):
    subprocess.run([SOX, "-D", *map(str, args)], check=True, capture_output=True, timeout=120)


def make_state(path, dry, sub, up, enabled, program=0, variant="good"):
    subprocess.run([MAKE_STATE, *map(str, (path, dry, sub, up, enabled, program, variant))], check=True, timeout=60)


class RendererCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tarnwick-render-test-")
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def ok(self, *args):
        result = render(*args)
        self.assertEqual(result.returncode, 0, f"{args}: {result.stderr}")
        self.assertEqual(result.stderr, "", "no progress bar or messages when stderr is not a terminal")
        return result

    def assertFramesEqual(self, got, want, tolerance=0.0, what=""):
        self.assertEqual(len(got), len(want), f"{what}: length")
        for i, (g, w) in enumerate(zip(got, want)):
            if tolerance == 0.0:
                if g != w:
                    self.fail(f"{what}: frame {i} is {g}, expected {w}")
            elif any(abs(a - b) > tolerance for a, b in zip(g, w)) or len(g) != len(w):
                self.fail(f"{what}: frame {i} is {g}, expected {w} (within {tolerance})")


# --- the groups ---------------------------------------------------------------------------

ENGINES = ("exact", "live")


def engine_figures(engine, cache={}):
    """(latency, decay) of an engine at 48 kHz: the exact engine's are fixed; Tarnwick Live's
    are its own, as the help gives them."""
    if engine == "exact":
        return LATENCY, DECAY
    if engine not in cache:
        text = " ".join(render("--help").stdout.split())
        found = re.search(r"at 48 kHz a latency of (\d+) samples and a decay of up to (\d+) samples", text)
        assert found, "the help gives Tarnwick Live's latency and decay at 48 kHz"
        cache[engine] = int(found.group(1)), int(found.group(2))
    return cache[engine]


class Alignment(RendererCase):
    """Dry 1 with the octaves at 0, or the footswitch off, gives back the input exactly, with
    either engine."""

    def test_unity_paths_return_the_input(self):
        # rate, channels, frames, block size
        cases = [
            (22050, 1, 5000, 512), (22050, 2, 5000, 512),
            (44100, 1, 3001, 1), (44100, 2, 9000, 1000),
            (96000, 1, 10000, 4096), (96000, 2, 2048, 512),
            (192000, 1, 100, 65536), (192000, 2, 20000, 333),
            (48000, 2, 1, 512), (48000, 1, 0, 512),
        ]
        settings = {
            "dry only": ["--dry", "1", "--sub", "0", "--up", "0"],
            "footswitch off": ["--program", "Eight Arms", "--footswitch", "off"],
        }
        for rate, channels, count, block in cases:
            frames = noise(count, channels, 16, seed=rate + channels + count)
            source = self.path(f"in-{rate}-{channels}-{count}.wav")
            write_wav(source, rate, channels, 16, frames)
            for engine in ENGINES:
                for name, options in settings.items():
                    with self.subTest(engine=engine, rate=rate, channels=channels, frames=count, block=block, setting=name):
                        out = self.path("out.wav")
                        self.ok("--engine", engine, *options, "--bits", "16", "--block-size", block, source, out)
                        wav = Wav(out)
                        self.assertEqual((wav.rate, wav.channels, wav.bits, wav.is_float), (rate, channels, 16, False))
                        self.assertFramesEqual(wav.frames, as_floats(frames, 16), what=name)

    def test_keep_latency_delays_by_the_latency_and_keeps_the_decay(self):
        for engine in ENGINES:
            latency, decay = engine_figures(engine)
            for channels in (1, 2):
                for setting in (["--dry", "1", "--sub", "0", "--up", "0"], ["--footswitch", "off"]):
                    with self.subTest(engine=engine, channels=channels, setting=setting):
                        frames = noise(3000, channels, 16, seed=7)
                        source, out = self.path("in.wav"), self.path("out.wav")
                        write_wav(source, 48000, channels, 16, frames)
                        self.ok("--engine", engine, *setting, "--keep-latency", "--bits", "16",
                                "--block-size", "700", source, out)
                        silence = [tuple(0.0 for _ in range(channels))]
                        self.assertFramesEqual(Wav(out).frames,
                                               silence * latency + as_floats(frames, 16) + silence * decay)


class Decay(RendererCase):
    """What each mode keeps of the decay, checked against the same input padded with silence,
    with either engine: OUT's length follows the engine's latency and decay."""

    def test_modes_against_the_input_padded_with_silence(self):
        for engine in ENGINES:
            self.check_modes(engine, *engine_figures(engine))

    def check_modes(self, engine, latency, decay):
        padding = 2 * (latency + decay) + 100
        for channels, block in ((1, 512), (2, 1), (2, 700)):
            frames = noise(3000, channels, 16, seed=21 + channels)
            zero = tuple(0 for _ in range(channels))
            write_wav(self.path("in.wav"), 48000, channels, 16, frames)
            write_wav(self.path("padded.wav"), 48000, channels, 16, frames + [zero] * padding)
            renders = {}
            # mode, OUT's length beyond IN's
            for mode, extra in (((), 0), (("--tail",), decay), (("--keep-latency",), latency + decay),
                                (("--keep-latency", "--tail"), latency + decay)):
                with self.subTest(engine=engine, channels=channels, block=block, mode=mode):
                    options = ["--engine", engine, "--dry", "1", "--sub", "1", "--up", "1", "--bits", "32",
                               "--block-size", block, *mode]
                    self.ok(*options, self.path("in.wav"), self.path("out.wav"))
                    self.ok(*options, self.path("padded.wav"), self.path("padded-out.wav"))
                    short, padded = Wav(self.path("out.wav")).frames, Wav(self.path("padded-out.wav")).frames
                    self.assertEqual(len(short), len(frames) + extra)
                    self.assertEqual(len(padded), len(frames) + padding + extra)
                    self.assertFramesEqual(short, padded[:len(short)], what="the shorter render is the start of the padded one")
                    silent = tuple(0.0 for _ in range(channels))
                    if mode:
                        beyond = [i for i, f in enumerate(padded[len(short):]) if f != silent]
                        self.assertEqual(beyond, [], f"the padded render goes on beyond the {len(short)} samples "
                                                     f"at {len(beyond)} samples, the first {beyond[:5]}")
                        if decay > 0:
                            self.assertNotEqual(set(short[-decay:]), {silent}, "the decay is there to keep")
                    renders[mode] = short
            # The default is the tail mode cut at IN's length; the latency mode is the tail mode delayed.
            self.assertEqual(renders[()], renders[("--tail",)][:len(frames)])
            self.assertEqual(renders[("--keep-latency",)][latency:], renders[("--tail",)])


class Formats(RendererCase):
    """WAV, AIFF and FLAC in; 16-bit, 24-bit and float WAV out, values kept exactly."""

    def test_inputs_in_every_format(self):
        frames16 = noise(4000, 2, 16, seed=1)
        frames24 = noise(4000, 2, 24, seed=2)
        write_wav(self.path("s16.wav"), 48000, 2, 16, frames16)
        write_wav(self.path("s24.wav"), 48000, 2, 24, frames24)
        sox(self.path("s16.wav"), self.path("s16.aiff"))
        sox(self.path("s24.wav"), self.path("s24.aiff"))
        sox(self.path("s16.wav"), self.path("s16.flac"))
        sox(self.path("s24.wav"), self.path("s24.flac"))
        sox(self.path("s24.wav"), "-e", "floating-point", "-b", "32", self.path("f32.wav"))
        sox(self.path("s24.wav"), "-e", "floating-point", "-b", "64", self.path("f64.wav"))
        # Files are recognised by their content, not their name.
        os.rename(self.path("s24.flac"), self.path("flac-named.wav"))

        cases = [("s16.wav", frames16, 16), ("s24.wav", frames24, 24), ("s16.aiff", frames16, 16),
                 ("s24.aiff", frames24, 24), ("s16.flac", frames16, 16), ("flac-named.wav", frames24, 24),
                 ("f32.wav", frames24, 24), ("f64.wav", frames24, 24)]
        for name, frames, bits in cases:
            with self.subTest(input=name):
                out = self.path("out.wav")
                self.ok("--footswitch", "off", "--bits", "32", self.path(name), out)
                wav = Wav(out)
                self.assertEqual((wav.rate, wav.channels, wav.bits, wav.is_float), (48000, 2, 32, True))
                self.assertFramesEqual(wav.frames, as_floats(frames, bits))

    def test_output_sample_formats(self):
        frames = noise(3000, 1, 24, seed=3)
        # Values between 16-bit steps must round to the nearest step, not towards minus infinity.
        frames[2:6] = [(0x80,), (-0x80,), (0x7F,), (-0x81,)]
        source = self.path("in.wav")
        write_wav(source, 44100, 1, 24, frames)
        exact = as_floats(frames, 24)
        for bits, is_float in ((16, False), (24, False), (32, True)):
            with self.subTest(bits=bits):
                out = self.path(f"out{bits}.wav")
                self.ok("--footswitch", "off", "--bits", bits, source, out)
                wav = Wav(out)
                self.assertEqual((wav.bits, wav.is_float, wav.channels, wav.rate), (bits, is_float, 1, 44100))
                if bits == 16:
                    want = [(max(-32768, min(32767, round_half_away(v * 32768))) / 32768,) for (v,) in exact]
                else:
                    want = exact
                self.assertFramesEqual(wav.frames, want)

    def test_64_bit_floats_beyond_float_range(self):
        # A double too large for a float reads as the largest float; infinities and NaN stay
        # what they are. Both against float files of those values, so the effect's own handling
        # (limited to +-1, non-finite silenced) is the same.
        biggest = struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0]
        inf, nan = float("inf"), float("nan")
        doubles = [0.5, 1e38, -1e38, 1e39, -1e39, 1e300, -1e300, sys.float_info.max, inf, -inf, nan, 1e-300, -0.25]
        floats = [0.5, 1e38, -1e38, biggest, -biggest, biggest, -biggest, biggest, inf, -inf, nan, 0.0, -0.25]
        frames = 3000
        f64 = riff(fmt_chunk(code=3, bits=64), chunk(b"data", pcm((doubles * frames)[:frames], "<d")))
        f32 = riff(fmt_chunk(code=3, bits=32), chunk(b"data", pcm((floats * frames)[:frames], "<f")))
        for name, content in (("f64.wav", f64), ("f32.wav", f32)):
            with open(self.path(name), "wb") as f:
                f.write(content)
        for options in (["--footswitch", "off"], ["--program", "Eight Arms"], ["--engine", "live"]):
            with self.subTest(options=options):
                self.ok(*options, "--bits", "32", self.path("f64.wav"), self.path("out64.wav"))
                self.ok(*options, "--bits", "32", self.path("f32.wav"), self.path("out32.wav"))
                got, want = Wav(self.path("out64.wav")).frames, Wav(self.path("out32.wav")).frames
                self.assertFramesEqual(got, want, what="64-bit floats as the floats they reach")
                if options[1] == "off":
                    self.assertEqual([v for (v,) in got[:len(doubles)]],
                                     [0.5, 1, -1, 1, -1, 1, -1, 1, 0, 0, 0, 0, -0.25], "the dry path, limited")

    def test_aiff_rates_round_to_nearest(self):
        values = [v for (v,) in noise(500, 1, 16, seed=36)]
        sound = pcm(values, ">h")
        # AIFF rate, OUT's rate (None: refused, with these words)
        cases = [(44100.0, 44100), (44100.5, 44101), (44100.4999, 44100), (47999.7, 48000), (999.9999, 1000),
                 (999.5, 1000), (1000000.4, 1000000), (999.4, "sample rate of 999 Hz"),
                 (1000000.5, "sample rate of 1000001 Hz"), (0.3, "no valid sample rate")]
        for rate, result in cases:
            with self.subTest(rate=rate):
                source, out = self.path("in.aiff"), self.path("out.wav")
                with open(source, "wb") as f:
                    f.write(aiff(1, len(values), 16, extended80(rate), sound))
                if isinstance(result, str):
                    outcome = render(source, out)
                    self.assertEqual(outcome.returncode, 3, outcome.stderr)
                    self.assertIn(result, outcome.stderr)
                    continue
                self.ok("--footswitch", "off", "--bits", "16", source, out)
                wav = Wav(out)
                self.assertEqual(wav.rate, result)
                self.assertFramesEqual(wav.frames, [(v / 32768,) for v in values])

    def test_default_output_is_24_bit(self):
        source, out = self.path("in.wav"), self.path("out.wav")
        write_wav(source, 44100, 2, 16, noise(500, 2, 16, seed=4))
        self.ok(source, out)
        wav = Wav(out)
        self.assertEqual((wav.bits, wav.is_float), (24, False))


def round_half_away(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)


class Settings(RendererCase):
    """Programs, state files and knob options set the processor as a host would."""

    def setUp(self):
        super().setUp()
        self.frames = noise(6000, 2, 16, seed=11)
        self.source = self.path("in.wav")
        write_wav(self.source, 48000, 2, 16, self.frames)
        self.input = as_floats(self.frames, 16)

    def rendered(self, *options):
        out = self.path("out.wav")
        self.ok(*options, "--bits", "32", self.source, out)
        return Wav(out).frames

    def scaled(self, gain):
        return [tuple(v * gain for v in frame) for frame in self.input]

    def test_programs_by_name_and_index(self):
        # The Dry knob alone is heard once the octaves are turned down after the program.
        for index, name, dry in ((0, "Tarnwick", 1.0), (1, "Deep Tentacle", 0.65),
                                 (2, "upper current", 0.8), (3, "EIGHT ARMS", 0.65)):
            with self.subTest(program=name):
                by_name = self.rendered("--program", name, "--sub", "0", "--up", "0")
                self.assertFramesEqual(by_name, self.scaled(dry), 1e-6)
                self.assertEqual(by_name, self.rendered("--program", index, "--sub", "0", "--up", "0"))

    def test_a_program_changes_the_sound(self):
        self.assertNotEqual(self.rendered("--program", "Deep Tentacle"), self.rendered())
        self.assertEqual(self.rendered("--program", "Tarnwick"), self.rendered())

    def test_state_files(self):
        # dry, sub, up, enabled, extra options, expected gain of the input
        cases = [
            ("0.5", "0", "0", "1", [], 0.5),
            ("0.5", "0.9", "0.9", "0", [], 1.0),                     # footswitch off in the state
            ("0.5", "0", "0", "1", ["--dry", "0.25"], 0.25),         # a knob option overrides the state
            ("0.5", "0", "0", "0", ["--footswitch", "on"], 0.5),
            ("0.5", "0.7", "0.7", "1", ["--program", "Upper Current", "--sub", "0", "--up", "0"], 0.8),
        ]
        for dry, sub, up, enabled, options, gain in cases:
            with self.subTest(state=(dry, sub, up, enabled), options=options):
                state = self.path("state.bin")
                make_state(state, dry, sub, up, enabled)
                self.assertFramesEqual(self.rendered("--state", state, *options), self.scaled(gain), 1e-6)

    def test_state_sets_the_octave_knobs(self):
        # Same knobs from a state file and from options give the same render.
        state = self.path("state.bin")
        make_state(state, "0.3", "0.9", "0.1", "1", program=2)
        self.assertEqual(self.rendered("--state", state),
                         self.rendered("--dry", "0.3", "--sub", "0.9", "--up", "0.1"))


class FailureCase(RendererCase):
    def check_failure(self, args, code, words, out):
        result = render(*args, timeout=120)
        self.assertEqual(result.returncode, code, f"{args}: {result.stderr!r}")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, f"{args}: one line expected, got {result.stderr!r}")
        self.assertTrue(lines[0].startswith("tarnwick-render: "), lines[0])
        self.assertIn(words, lines[0])
        self.assertEqual(result.stdout, "")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"keep me", "an existing OUT is left as it was")
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(self.inputs),
                         "no temporary or partial file is left behind")

    def keep_me(self):
        out = self.path("out.wav")
        with open(out, "wb") as f:
            f.write(b"keep me")
        return out


class Errors(FailureCase):
    """Every failure is one line on stderr, a distinct exit code, and no OUT left behind."""

    def test_errors_and_exit_codes(self):
        good = self.path("good.wav")
        write_wav(good, 44100, 2, 16, noise(1000, 2, 16, seed=5))
        text = self.path("notes.txt")
        with open(text, "w") as f:
            f.write("not audio\n" * 100)
        sox("-n", "-r", "44100", "-c", "3", "-b", "16", self.path("three.wav"), "synth", "0.1", "sine", "440")
        os.mkdir(self.path("folder"))
        make_state(self.path("wide.state"), "1.5", "0", "0", "1", variant="out-of-range")
        make_state(self.path("seven.state"), "1", "0", "0", "1", variant="seven-children")
        make_state(self.path("good.state"), "1", "0", "0", "1")
        with open(self.path("good.state"), "rb") as f:
            state = f.read()
        with open(self.path("cut.state"), "wb") as f:
            f.write(state[:len(state) // 2])
        with open(self.path("big.state"), "wb") as f:
            f.write(state + b"\0" * (65537 - len(state)))
        open(self.path("empty.state"), "wb").close()
        out = self.path("out.wav")
        with open(out, "wb") as f:
            f.write(b"keep me")
        self.inputs = os.listdir(self.dir)

        usage, bad_input, bad_state, bad_output = 2, 3, 4, 5
        cases = [
            ([], usage, "needs an input and an output"),
            ([good], usage, "needs an input and an output"),
            ([good, out, out], usage, "too many file names"),
            (["--dry", "1.5", good, out], usage, "--dry needs a value from 0 to 1"),
            (["--sub", "-0.1", good, out], usage, "--sub needs a value from 0 to 1"),
            (["--up", "loud", good, out], usage, "--up needs a value from 0 to 1"),
            (["--dry", "nan", good, out], usage, "--dry needs a value from 0 to 1"),
            ([good, out, "--dry"], usage, "--dry needs a value"),
            (["--footswitch", "maybe", good, out], usage, "--footswitch needs on or off"),
            (["--program", "4", good, out], usage, "no program '4'"),
            (["--program", "Nine Arms", good, out], usage, "no program 'Nine Arms'"),
            (["--block-size", "0", good, out], usage, "--block-size needs a number from 1 to 65536"),
            (["--block-size", "65537", good, out], usage, "--block-size needs a number from 1 to 65536"),
            (["--bits", "8", good, out], usage, "--bits needs 16, 24 or 32"),
            (["--quiet=yes", good, out], usage, "takes no value"),
            (["--loud", good, out], usage, "unknown option '--loud'"),
            ([self.path("missing.wav"), out], bad_input, "no such file"),
            ([self.path("folder"), out], bad_input, "it is a directory"),
            ([text, out], bad_input, "not a WAV, AIFF or FLAC file"),
            ([self.path("three.wav"), out], bad_input, "has 3 channels; only mono and stereo"),
            (["--state", self.path("missing.state"), good, out], bad_state, "no such file"),
            (["--state", self.path("folder"), good, out], bad_state, "it is a directory"),
            (["--state", self.path("empty.state"), good, out], bad_state, "was refused"),
            (["--state", self.path("cut.state"), good, out], bad_state, "was refused"),
            (["--state", self.path("big.state"), good, out], bad_state, "was refused"),
            (["--state", self.path("wide.state"), good, out], bad_state, "was refused"),
            (["--state", self.path("seven.state"), good, out], bad_state, "was refused"),
            (["--state", text, good, out], bad_state, "was refused"),
            ([good, self.path("folder")], bad_output, "it is a directory"),
            ([good, self.path("no/such/folder/out.wav")], bad_output, "no folder"),
        ]
        for args, code, words in cases:
            with self.subTest(args=[os.path.basename(str(a)) for a in args]):
                self.check_failure(args, code, words, out)

        # The good state itself is accepted, so the refusals above are the processor's.
        self.ok("--state", self.path("good.state"), good, self.path("accepted.wav"))

    def test_interrupted_render_leaves_nothing(self):
        source = self.path("long.wav")
        sox("-n", "-r", "48000", "-c", "2", "-b", "16", source, "synth", "120", "sine", "220")
        self.inputs = os.listdir(self.dir)
        out = self.path("out.wav")
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                process = subprocess.Popen([RENDERER, "--block-size", "16", source, out],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                # Wait until the temporary file exists: the render is under way.
                deadline = time.monotonic() + 30
                while len(os.listdir(self.dir)) == len(self.inputs) and time.monotonic() < deadline:
                    time.sleep(0.01)
                process.send_signal(sig)
                _, err = process.communicate(timeout=60)
                if process.returncode == 0:
                    self.skipTest("the render finished before the signal arrived")
                self.assertEqual(process.returncode, 130, err)
                self.assertIn("interrupted", err)
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(self.inputs))


    def test_input_cut_or_removed_mid_render(self):
        # The render is stopped once under way, IN is cut to half or removed, and it goes on:
        # a cut is an input error, a removed IN (still open) renders whole.
        with open(self.path("src.wav"), "wb") as f:
            f.write(riff(fmt_chunk(), chunk(b"data", random.Random(61).randbytes(44100 * 60 * 2))))
        sox(self.path("src.wav"), self.path("sized.aiff"))
        sox(self.path("src.wav"), self.path("sized.flac"))
        with open(self.path("src.wav"), "rb") as f:
            wav = f.read()
        streamed = wav[:40] + struct.pack("<I", 0xFFFFFFFF) + wav[44:]
        sources = {"sized.wav": wav, "streamed.wav": streamed}
        with open(self.path("sized.aiff"), "rb") as f:
            sources["sized.aiff"] = f.read()
        with open(self.path("sized.flac"), "rb") as f:
            sources["sized.flac"] = f.read()
        for name in ("src.wav", "sized.aiff", "sized.flac"):
            os.remove(self.path(name))
        out = self.path("out.wav")

        for name, content in sources.items():
            source = self.path(name)
            for change in ("cut", "removed"):
                with self.subTest(input=name, change=change):
                    with open(source, "wb") as f:
                        f.write(content)
                    if change == "removed":
                        self.ok("--bits", "16", source, self.path("whole.wav"))
                        with open(self.path("whole.wav"), "rb") as f:
                            whole = f.read()
                        os.remove(self.path("whole.wav"))
                    with open(out, "wb") as f:
                        f.write(b"keep me")
                    before = sorted(os.listdir(self.dir))
                    process = subprocess.Popen([RENDERER, "--bits", "16", source, out],
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    # The temporary file is there once IN's header has been read.
                    deadline = time.monotonic() + 60
                    while sorted(os.listdir(self.dir)) == before and process.poll() is None and time.monotonic() < deadline:
                        time.sleep(0.002)
                    process.send_signal(signal.SIGSTOP)
                    try:
                        if change == "cut":
                            os.truncate(source, len(content) // 2)
                        else:
                            os.remove(source)
                    finally:
                        process.send_signal(signal.SIGCONT)
                    _, err = process.communicate(timeout=120)
                    if change == "removed":
                        self.assertEqual((process.returncode, err), (0, ""))
                        with open(out, "rb") as f:
                            self.assertTrue(f.read() == whole, "OUT is the whole render of the removed IN")
                        continue
                    if process.returncode == 0:
                        self.skipTest("the render had read past the cut before it was stopped")
                    self.assertEqual(process.returncode, 3, err)
                    self.assertRegex(err, r"^tarnwick-render: input .* (is truncated|became shorter while it was being read)")
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), b"keep me")
                    self.assertEqual(sorted(os.listdir(self.dir)), before, "no temporary file is left behind")


class Hostile(FailureCase):
    """Files whose header claims what the data does not hold: refused with exit 3, OUT untouched."""

    def test_hostile_inputs(self):
        values = [v for (v,) in noise(1000, 1, 16, seed=31)]
        data = pcm(values)
        fmt = fmt_chunk()
        good = riff(fmt, chunk(b"data", data))
        sox_rate = extended80(44100)
        big_sound = pcm(values, ">h")

        write_wav(self.path("src.wav"), 44100, 2, 16, noise(24000, 2, 16, seed=32))
        sox(self.path("src.wav"), self.path("src.flac"))
        sox(self.path("src.wav"), self.path("src.aiff"))
        sox("-n", "-r", "44100", "-c", "3", "-b", "16", self.path("three.flac"), "synth", "0.1", "sine", "440")
        with open(self.path("src.flac"), "rb") as f:
            flac = f.read()
        with open(self.path("src.aiff"), "rb") as f:
            aiff_file = f.read()
        corrupt = bytearray(flac)
        corrupt[len(flac) // 2:len(flac) // 2 + 64] = bytes(64)
        bad_md5 = bytearray(flac)
        bad_md5[26:42] = bytes(range(1, 17))

        truncated = "is truncated"
        files = {
            # WAV
            "claims-1e8.wav": (riff(fmt, chunk(b"data", data, size=100_000_000)), truncated),
            "claims-fffffff0.wav": (riff(fmt, chunk(b"data", data, size=0xFFFFFFF0), size=0xFFFFFFF0), truncated),
            "half.wav": (good[:len(good) - len(data) // 2], truncated),
            "rf64-claims-more.wav": (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE"
                                     + chunk(b"ds64", struct.pack("<QQQI", 0, 10 ** 9, 0, 0)) + fmt
                                     + chunk(b"data", data, size=0xFFFFFFFF), truncated),
            "list-past-end.wav": (riff(fmt, chunk(b"LIST", b"INFO", size=10 ** 6), chunk(b"data", data)),
                                  "'LIST' chunk claims 1000000 bytes"),
            "no-data.wav": (riff(fmt, chunk(b"LIST", b"INFO")), "has no data chunk"),
            "no-fmt.wav": (riff(chunk(b"data", data)), "has no fmt chunk"),
            "header-only.wav": (riff(), "has no fmt chunk"),
            "short-fmt.wav": (riff(chunk(b"fmt ", b"\1\0\1\0\0\0\0\0"), chunk(b"data", data)), "too short"),
            "12-bit.wav": (riff(fmt_chunk(bits=12, block=2), chunk(b"data", data)), "claims 12 bits per sample"),
            "7-bit.wav": (riff(fmt_chunk(bits=7, block=2), chunk(b"data", data)), "claims 7 bits per sample"),
            "adpcm.wav": (riff(fmt_chunk(code=2), chunk(b"data", data)), "format code 2"),
            "16-bit-float.wav": (riff(fmt_chunk(code=3), chunk(b"data", data)), "16-bit floating-point"),
            "no-channels.wav": (riff(fmt_chunk(channels=0, block=2), chunk(b"data", data)), "has no channels"),
            "rate-0.wav": (riff(fmt_chunk(rate=0), chunk(b"data", data)), "no valid sample rate"),
            "rate-5.wav": (riff(fmt_chunk(rate=5), chunk(b"data", data)), "sample rate of 5"),
            "block-4.wav": (riff(fmt_chunk(block=4), chunk(b"data", data)), "frames of 4 bytes"),
            "guid.wav": (riff(fmt_chunk(code=0xFFFE, extensible=(16, 1, bytes(14))), chunk(b"data", data)),
                         "unknown sub-format"),
            "valid-bits.wav": (riff(fmt_chunk(code=0xFFFE, extensible=(20, 1, WAV_GUID_TAIL)), chunk(b"data", data)),
                               "20 valid bits in 16-bit samples"),
            "riff-only.wav": (b"RIFF\0\0", "not a WAV, AIFF or FLAC file"),
            # AIFF
            "claims-more.aiff": (aiff(1, 100_000, 16, sox_rate, big_sound), truncated),
            "half.aiff": (aiff_file[:len(aiff_file) // 2], truncated),
            "no-ssnd.aiff": (aiff(1, 1000, 16, sox_rate, None), "has no SSND chunk"),
            "no-comm.aiff": (b"FORM" + struct.pack(">I", 4) + b"AIFF", "has no COMM chunk"),
            "12-bit.aiff": (aiff(1, 1000, 12, sox_rate, big_sound), "claims 12 bits per sample"),
            "ima4.aiff": (aiff(1, 1000, 16, sox_rate, big_sound, compression=b"ima4"), "compressed as 'ima4'"),
            "rate-inf.aiff": (aiff(1, 1000, 16, struct.pack(">HQ", 0x7FFF, 0), big_sound), "no valid sample rate"),
            "offset-past-end.aiff": (b"FORM" + struct.pack(">I", 4 + 26 + 8 + 8 + len(big_sound)) + b"AIFF"
                                     + chunk(b"COMM", struct.pack(">hIh", 1, 1000, 16) + sox_rate, big=True)
                                     + chunk(b"SSND", struct.pack(">II", 10 ** 6, 0) + big_sound, big=True),
                                     "starts past the end"),
            # FLAC
            "claims-2-36.flac": (flac_with_total(flac, (1 << 36) - 1), truncated),
            "half.flac": (flac[:len(flac) // 2], truncated),
            "corrupt.flac": (bytes(corrupt), "is corrupt"),
            "md5.flac": (bytes(bad_md5), "MD5"),
            "garbage.flac": (b"fLaC" + bytes(range(256)) * 4, "is not a valid FLAC file"),
        }
        for name, (content, _) in files.items():
            with open(self.path(name), "wb") as f:
                f.write(content)
        out = self.keep_me()
        self.inputs = os.listdir(self.dir)

        cases = [(name, words) for name, (_, words) in files.items()]
        cases.append(("three.flac", "has 3 channels; only mono and stereo"))
        for name, words in cases:
            with self.subTest(input=name):
                self.check_failure([self.path(name), out], 3, words, out)

    def test_streamed_and_unusual_inputs_are_read_whole(self):
        # Files that look odd but hold all their audio: rendered with the footswitch off, exactly.
        values = [v for (v,) in noise(1000, 1, 16, seed=33)]
        want = [(v / 32768,) for v in values]
        data = pcm(values)
        fmt = fmt_chunk()
        rate = extended80(44100)

        write_wav(self.path("src.wav"), 44100, 1, 16, [(v,) for v in values])
        sox(self.path("src.wav"), self.path("src.flac"))
        with open(self.path("src.flac"), "rb") as f:
            flac = f.read()
        with open(self.path("src.wav"), "rb") as f:
            raw = subprocess.run([SOX, "-D", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "1", "-",
                                  "-t", "wav", "-"], input=f.read()[44:], capture_output=True, check=True).stdout
        self.assertEqual(raw[40:44], struct.pack("<I", 0x7FFFF000), "sox marks the length it could not know")
        id3 = b"ID3\3\0\0" + bytes([0, 0, 0, 10]) + bytes(10)

        words24 = [v << 8 for v in values]
        cases = {
            "data-ffffffff.wav": (riff(fmt, chunk(b"data", data, size=0xFFFFFFFF), size=0xFFFFFFFF), want),
            "data-0-riff-0.wav": (riff(fmt, chunk(b"data", data, size=0), size=0), want),
            "sox-pipe.wav": (raw, want),
            "odd-list.wav": (riff(fmt, chunk(b"LIST", b"INFOx"), chunk(b"data", data), chunk(b"junk", b"\xff" * 9)), want),
            "empty-data.wav": (riff(fmt, chunk(b"data", b""), chunk(b"LIST", b"INFO")), []),
            "partial-frame.wav": (riff(fmt, chunk(b"data", data + b"\x01")), want),
            "u8.wav": (riff(fmt_chunk(bits=8), chunk(b"data", bytes(v // 256 + 128 for v in values))),
                       [((v // 256) / 128,) for v in values]),
            "s32.wav": (riff(fmt_chunk(bits=32), chunk(b"data", pcm([v << 16 for v in values], "<i"))), want),
            "20-in-24.wav": (riff(fmt_chunk(code=0xFFFE, bits=24, extensible=(20, 1, WAV_GUID_TAIL)),
                                  chunk(b"data", b"".join(w.to_bytes(3, "little", signed=True) for w in words24))),
                             want),
            "f64-extensible.wav": (riff(fmt_chunk(code=0xFFFE, bits=64, extensible=(64, 3, WAV_GUID_TAIL)),
                                        chunk(b"data", pcm([v / 32768 for v in values], "<d"))), want),
            "s8.aiff": (aiff(1, 1000, 8, rate, bytes((v // 256) & 0xFF for v in values)),
                        [((v // 256) / 128,) for v in values]),
            "sowt.aiff": (aiff(1, 1000, 16, rate, data, compression=b"sowt"), want),
            "fl32.aiff": (aiff(1, 1000, 32, rate, pcm([v / 32768 for v in values], ">f"), compression=b"fl32"), want),
            "fl64.aiff": (aiff(1, 1000, 64, rate, pcm([v / 32768 for v in values], ">d"), compression=b"fl64"), want),
            "unknown-length.flac": (flac_with_total(flac, 0), want),
            "trailing-tag.flac": (flac + b"TAG" + bytes(125), want),
            "id3.flac": (id3 + flac, want),
        }
        for name, (content, expected) in cases.items():
            with self.subTest(input=name):
                source, out = self.path(name), self.path("out.wav")
                with open(source, "wb") as f:
                    f.write(content)
                self.ok("--footswitch", "off", "--bits", "32", source, out)
                wav = Wav(out)
                self.assertEqual((wav.rate, wav.channels), (44100, 1))
                self.assertFramesEqual(wav.frames, expected, what=name)


    def test_streamed_files_and_trailing_tags(self):
        # What common tools write to a pipe, where they cannot go back to fill the sizes in, and
        # tags that taggers append: the audio is all there, and only the audio is read.
        frames = noise(1001, 2, 24, seed=34)
        want = as_floats(frames, 24)
        write_wav(self.path("s24.wav"), 44100, 2, 24, frames)
        values = [v for (v,) in noise(1000, 1, 16, seed=35)]
        mono = [(v / 32768,) for v in values]
        data, big = pcm(values), pcm(values, ">h")
        write_wav(self.path("s16.wav"), 44100, 1, 16, [(v,) for v in values])
        rate = extended80(44100)

        def piped(*args):
            # stdout is a pipe, so the tool cannot seek back.
            return subprocess.run([SOX, "-D", *args, "-"], capture_output=True, check=True, timeout=60).stdout

        sox_aiff = piped(self.path("s24.wav"), "-t", "aiff")
        self.assertEqual((sox_aiff[4:8], sox_aiff.split(b"SSND")[1][:4]), (b"\x7f\x00\x00\x4c", b"\x7f\x00\x00\x04"),
                         "sox's sizes for 24-bit stereo of unknown length")
        sox_aifc = piped(self.path("s16.wav"), "-t", "aifc")
        sox_fl32 = piped(self.path("s16.wav"), "-e", "floating-point", "-b", "32", "-t", "aifc")
        with open(self.path("s16.wav"), "rb") as f:
            raw = f.read()[44:]
        unknown_flac = subprocess.run([SOX, "-D", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "1", "-",
                                       "-t", "flac", "-"], input=raw, capture_output=True, check=True).stdout
        self.assertEqual(int.from_bytes(unknown_flac[18:26], "big") & ((1 << 36) - 1), 0, "a FLAC of unknown length")
        sox(self.path("s16.wav"), self.path("known.flac"))
        with open(self.path("known.flac"), "rb") as f:
            known_flac = f.read()

        # ffmpeg 5.1 to a pipe: every size 0 (AIFF), 0xFFFFFFFF (WAV), or a ds64 of zeros (RF64).
        ffmpeg_aiff = (b"FORM\0\0\0\0AIFF" + chunk(b"COMM", struct.pack(">hIh", 1, 0, 16) + rate, big=True)
                       + b"SSND\0\0\0\0" + bytes(8) + big)
        ffmpeg_sowt = (b"FORM\0\0\0\0AIFC" + chunk(b"FVER", bytes.fromhex("a2805140"), big=True)
                       + chunk(b"COMM", struct.pack(">hIh", 1, 0, 16) + rate + b"sowt\0\0", big=True)
                       + b"SSND\0\0\0\0" + bytes(8) + data)
        info = chunk(b"LIST", b"INFO" + chunk(b"ISFT", b"Lavf59.27.100\0"))
        ds64_zeros = chunk(b"ds64", bytes(28))
        ffmpeg_rf64 = riff(ds64_zeros, fmt_chunk(), info, chunk(b"data", data, size=0xFFFFFFFF), size=0xFFFFFFFF, tag=b"RF64")
        ffmpeg_wav = riff(fmt_chunk(), info, chunk(b"data", data, size=0xFFFFFFFF), size=0xFFFFFFFF)
        # RF64 with its sizes in ds64 (written to a file), and a chunk after the data.
        ds64 = chunk(b"ds64", struct.pack("<QQQI", 4 + 36 + 24 + 8 + len(data) + 20, len(data), len(values), 0))
        rf64_sized = riff(ds64, fmt_chunk(), chunk(b"data", data, size=0xFFFFFFFF), chunk(b"LIST", b"INFOjunk" * 2),
                          size=0xFFFFFFFF, tag=b"RF64")
        rf64_no_ds64 = riff(fmt_chunk(), chunk(b"data", data, size=0xFFFFFFFF), size=0xFFFFFFFF, tag=b"RF64")

        # A FLAC whose last frame holds "TAG" where an ID3v1 tag would start: noise is stored
        # verbatim, so two samples put the bytes there. It is audio all the same.
        tagged_samples = [v for (v,) in noise(5000, 1, 16, seed=37)]
        def encoded(samples):
            return subprocess.run([SOX, "-D", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "1", "-",
                                   "-t", "flac", "-"], input=pcm(samples), capture_output=True, check=True).stdout
        first = encoded(tagged_samples)
        at = pcm(tagged_samples, ">h").find(first[len(first) - 128:len(first) - 120]) // 2
        tagged_samples[at] = 0x5441                                           # "TA"
        tagged_samples[at + 1] = struct.unpack(">h", b"G" + struct.pack(">h", tagged_samples[at + 1])[1:])[0]
        tag_like = encoded(tagged_samples)
        self.assertEqual(tag_like[len(tag_like) - 128:len(tag_like) - 125], b"TAG", "the fixture has its false tag")

        id3v1 = b"TAG" + b"A title".ljust(30, b"\0") + b"An artist".ljust(30, b"\0") + bytes(30) + b"2026" + bytes(30) + b"\xff"
        item = struct.pack("<II", 7, 0) + b"Title\0" + b"A title"
        ape = (b"APETAGEX" + struct.pack("<IIII", 2000, len(item) + 32, 1, 0xA0000000) + bytes(8) + item
               + b"APETAGEX" + struct.pack("<IIII", 2000, len(item) + 32, 1, 0x80000000) + bytes(8))
        self.assertEqual(len(id3v1), 128)

        cases = {
            "sox-pipe-24.aiff": (sox_aiff, want),
            "sox-pipe.aifc": (sox_aifc, mono),
            "sox-pipe-fl32.aifc": (sox_fl32, mono),
            "sox-pipe-tagged.aiff": (sox_aiff + ape + id3v1, want),
            "ffmpeg-pipe.aiff": (ffmpeg_aiff, mono),
            "ffmpeg-pipe-sowt.aifc": (ffmpeg_sowt, mono),
            "ffmpeg-pipe-tagged.aiff": (ffmpeg_aiff + id3v1, mono),
            "ffmpeg-pipe-rf64.wav": (ffmpeg_rf64, mono),
            "ffmpeg-pipe-rf64-tagged.wav": (ffmpeg_rf64 + id3v1, mono),
            "ffmpeg-pipe.wav": (ffmpeg_wav, mono),
            "ffmpeg-pipe-tagged.wav": (ffmpeg_wav + ape + id3v1, mono),
            "rf64-sized.wav": (rf64_sized, mono),
            "rf64-no-ds64.wav": (rf64_no_ds64, mono),
            "sized-tagged.wav": (riff(fmt_chunk(), chunk(b"data", data)) + id3v1, mono),
            "sized-tagged.aiff": (aiff(1, 1000, 16, rate, big) + id3v1, mono),
            "unknown-length-id3v1.flac": (unknown_flac + id3v1, mono),
            "unknown-length-ape.flac": (unknown_flac + ape, mono),
            "unknown-length-ape-id3v1.flac": (unknown_flac + ape + id3v1, mono),
            "known-length-ape-id3v1.flac": (known_flac + ape + id3v1, mono),
            "tag-bytes-in-last-frame.flac": (tag_like, [(v / 32768,) for v in tagged_samples]),
        }
        for name, (content, expected) in cases.items():
            with self.subTest(input=name):
                source, out = self.path(name), self.path("out.wav")
                with open(source, "wb") as f:
                    f.write(content)
                self.ok("--footswitch", "off", "--bits", "32", source, out)
                wav = Wav(out)
                self.assertEqual((wav.rate, wav.channels), (44100, len(expected[0])))
                self.assertFramesEqual(wav.frames, expected, what=name)

        # Cut off before its tag: still truncated, tag or not.
        cut = self.keep_me()
        self.inputs = os.listdir(self.dir)
        for name, content in (("unknown-length-cut-tagged.flac", unknown_flac[:len(unknown_flac) * 2 // 3] + id3v1),
                              ("ssnd-0-claims-more.aiff", b"FORM\0\0\0\0AIFF"
                               + chunk(b"COMM", struct.pack(">hIh", 1, 5000, 16) + rate, big=True)
                               + b"SSND\0\0\0\0" + bytes(8) + big + id3v1)):
            with self.subTest(input=name):
                with open(self.path(name), "wb") as f:
                    f.write(content)
                self.inputs = os.listdir(self.dir)
                self.check_failure([self.path(name), cut], 3, "is truncated", cut)


class Files(FailureCase):
    """IN and OUT as one file, special files, links and permissions."""

    def setUp(self):
        super().setUp()
        self.source = self.path("in.wav")
        write_wav(self.source, 44100, 1, 16, noise(500, 1, 16, seed=41))
        with open(self.source, "rb") as f:
            self.original = f.read()

    def test_in_and_out_the_same_file_is_refused_before_reading(self):
        os.mkdir(self.path("sub"))
        os.symlink("in.wav", self.path("link.wav"))
        os.link(self.source, self.path("hard.wav"))
        cases = [
            (self.source, self.source),
            (self.source, os.path.join(self.dir, "sub", "..", "in.wav")),
            (self.source, self.path("link.wav")),
            (self.path("link.wav"), self.source),
            (self.source, self.path("hard.wav")),
            ("in.wav", "./in.wav"),
        ]
        for source, out in cases:
            with self.subTest(source=source, out=out):
                result = render("--keep-latency", source, out, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("same file", result.stderr)
                with open(self.source, "rb") as f:
                    self.assertEqual(f.read(), self.original, "IN is untouched")
                self.assertEqual(sorted(os.listdir(self.dir)), ["hard.wav", "in.wav", "link.wav", "sub"])

    def test_out_must_be_a_regular_file_or_a_new_path(self):
        os.mkfifo(self.path("fifo"))
        with open(self.path("target.wav"), "wb") as f:
            f.write(b"keep me")
        os.symlink("target.wav", self.path("link.wav"))
        os.symlink("nowhere.wav", self.path("dangling.wav"))
        server = socket.socket(socket.AF_UNIX)
        server.bind(self.path("socket"))
        self.addCleanup(server.close)
        cases = [("fifo", "a FIFO, not a regular file", stat.S_ISFIFO),
                 ("link.wav", "symbolic link", stat.S_ISLNK),
                 ("dangling.wav", "symbolic link", stat.S_ISLNK),
                 ("socket", "a socket, not a regular file", stat.S_ISSOCK)]
        if os.geteuid() == 0:
            os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            cases.append(("null", "a device, not a regular file", stat.S_ISCHR))
        names = sorted(os.listdir(self.dir))
        for name, words, kind in cases:
            with self.subTest(out=name):
                result = render(self.source, self.path(name), timeout=60)
                self.assertEqual(result.returncode, 5, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertTrue(kind(os.lstat(self.path(name)).st_mode), f"{name} is still what it was")
                self.assertEqual(sorted(os.listdir(self.dir)), names, "nothing made or left behind")
        with open(self.path("target.wav"), "rb") as f:
            self.assertEqual(f.read(), b"keep me", "a link's target is untouched")

    def test_out_keeps_its_permissions_and_read_only_is_refused(self):
        out = self.path("out.wav")
        for mode in (0o600, 0o640, 0o664):
            with self.subTest(mode=oct(mode)):
                with open(out, "wb") as f:
                    f.write(b"old")
                os.chmod(out, mode)
                self.ok(self.source, out)
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), mode)
                self.assertEqual(len(Wav(out).frames), 500)
        for mode in (0o444, 0o400, 0o000):
            with self.subTest(mode=oct(mode)):
                os.chmod(out, 0o600)
                with open(out, "wb") as f:
                    f.write(b"keep me")
                os.chmod(out, mode)
                self.inputs = os.listdir(self.dir)
                result = render(self.source, out)
                self.assertEqual(result.returncode, 5, result.stderr)
                self.assertIn("it is read-only", result.stderr)
                os.chmod(out, 0o600)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"keep me")
                os.chmod(out, mode)
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), mode)
        os.chmod(out, 0o600)
        os.remove(out)
        for umask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664)):
            with self.subTest(umask=oct(umask)):
                new = self.path(f"new-{umask:o}.wav")
                result = render(self.source, new, umask=umask)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(new).st_mode), mode, "a new OUT follows the umask")

    def copy_of_renderer(self):
        """A command line that runs a copy of the renderer in the scratch folder, which anyone
        may enter: the build may sit where only root can, such as /root on a fresh system.
        A cross build's renderer is a script that runs the program in an emulator."""
        program = RENDERER
        with open(RENDERER, "rb") as f:
            script = f.read()
        prefix = []
        if script.startswith(b"#!"):
            words = shlex.split(script.decode().splitlines()[-1])
            assert words[0] == "exec" and words[-1] == "$@", script
            prefix, program = words[1:-2], words[-2]
        copy = self.path("tarnwick-render")
        shutil.copy(program, copy)
        os.chmod(copy, 0o755)
        return [*prefix, copy]

    @unittest.skipUnless(os.geteuid() == 0, "needs root to switch users")
    def test_other_users(self):
        # Root keeps another user's file theirs; a user who may not write OUT is refused.
        nobody = 65534
        os.chmod(self.dir, 0o777)
        os.chmod(self.source, 0o644)
        theirs = self.path("theirs.wav")
        with open(theirs, "wb") as f:
            f.write(b"old")
        os.chown(theirs, nobody, nobody)
        self.ok(self.source, theirs)
        info = os.stat(theirs)
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (nobody, nobody, 0o644))

        mine = self.path("roots.wav")
        with open(mine, "wb") as f:
            f.write(b"keep me")
        os.chmod(mine, 0o644)
        renderer = self.copy_of_renderer()
        result = subprocess.run([*renderer, self.source, mine], capture_output=True, text=True, timeout=240,
                                user=nobody, group=nobody, extra_groups=[])
        os.remove(renderer[-1])
        self.assertEqual(result.returncode, 5, result.stderr)
        self.assertIn("may not be written", result.stderr)
        with open(mine, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav", "roots.wav", "theirs.wav"])

    def test_in_and_the_state_file_must_be_regular_files(self):
        os.mkfifo(self.path("fifo"))
        out = self.keep_me()
        self.inputs = os.listdir(self.dir)
        # A FIFO with no writer would block a reader for ever, /dev/zero never ends; the
        # deadline shows a hang as a failure.
        for special, words in ((self.path("fifo"), "a FIFO, not a regular file"),
                               ("/dev/zero", "a device, not a regular file")):
            with self.subTest(input=special):
                self.check_failure([special, out], 3, words, out)
            with self.subTest(state=special):
                self.check_failure(["--state", special, self.source, out], 4, words, out)


# Runs in a mount namespace of its own: a small tmpfs at $1, filled up to leave $3 bytes
# free, with an existing OUT if $4 is 1; then the command after the arguments with OUT as its
# last argument. Leaves the renderer's stderr, the folder's listing and a copy of OUT in $5.
SMALL_FS_SCRIPT = r"""
set -u
mnt=$1 size=$2 free=$3 existing=$4 results=$5
shift 5
mount -t tmpfs -o size="$size",mode=0755 tarnwick-render-test "$mnt" || exit 99
if [ "$existing" = 1 ]; then printf 'keep me' > "$mnt/out.wav"; fi
used=$(( $(stat -f -c '%b - %a' "$mnt") ))
fill=$(( size - used * 4096 - free ))
if [ "$fill" -gt 0 ]; then head -c "$fill" /dev/zero > "$mnt/filler" || exit 98; fi
code=0
"$@" "$mnt/out.wav" 2> "$results/stderr" || code=$?
ls -A "$mnt" > "$results/listing"
if [ -f "$mnt/out.wav" ]; then cp "$mnt/out.wav" "$results/out.wav"; fi
exit $code
"""


class FullDisk(RendererCase):
    """OUT on a full or nearly full filesystem: whole, or exit 5 and no OUT."""

    PAGE = 4096

    def in_small_fs(self, size, free, existing, args):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare to mount a small filesystem in a mount namespace of its own")
        mnt, results = self.path("small"), self.path("results")
        for folder in (mnt, results):
            shutil.rmtree(folder, ignore_errors=True)
            os.mkdir(folder)
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", SMALL_FS_SCRIPT, "sh",
                                 mnt, str(size), str(free), "1" if existing else "0", results, RENDERER, *args],
                                capture_output=True, text=True, timeout=240)
        self.assertNotIn(result.returncode, (98, 99), f"setting up the small filesystem: {result.stderr}")
        with open(os.path.join(results, "stderr")) as f:
            err = f.read()
        with open(os.path.join(results, "listing")) as f:
            listing = sorted(f.read().split())
        out = None
        if os.path.exists(os.path.join(results, "out.wav")):
            with open(os.path.join(results, "out.wav"), "rb") as f:
                out = f.read()
        return result.returncode, err, listing, out

    def pages(self, n):
        return -(-n // self.PAGE)

    def test_out_is_whole_or_absent(self):
        # For each --bits, inputs whose OUT is just below, at and above what the filesystem holds.
        # 1 MiB and empty; nearly full (a few pages left); full (nothing left).
        size = 1 << 20
        rate, channels = 48000, 2
        margins = (-3 * self.PAGE - 7, -1, 0, 1, 100, 3991, 5000, 9601, 16384, 16385, 70000)
        # One stretch of noise, of which each input is the start.
        longest = (size + max(margins)) // 4 + 1
        samples = pcm([v for frame in noise(longest, channels, 16, seed=52) for v in frame])
        for bits in (16, 24, 32):
            frame_bytes = channels * bits // 8
            reference = {}

            def rendered(frames):
                # OUT rendered where there is room: what a full disk must give whole or not at all.
                if frames not in reference:
                    source = self.path(f"in-{frames}.wav")
                    with open(source, "wb") as f:
                        f.write(riff(fmt_chunk(channels=channels, rate=rate), chunk(b"data", samples[:frames * channels * 2])))
                    self.ok("--bits", bits, source, self.path("roomy.wav"))
                    with open(self.path("roomy.wav"), "rb") as f:
                        reference[frames] = (source, f.read())
                return reference[frames]

            header = len(rendered(1)[1]) - frame_bytes
            cases = []
            for existing in (False, True):
                room = size - (self.PAGE if existing else 0)
                for margin in margins:
                    cases.append((existing, room, (room + margin - header) // frame_bytes))
            for free in (0, 1, 100, self.PAGE, 3 * self.PAGE):
                cases.append((False, free, 1000))
            for existing, room, frames in cases:
                source, want = rendered(frames)
                fits = self.pages(len(want)) * self.PAGE <= room
                with self.subTest(bits=bits, existing_out=existing, free=room, out_bytes=len(want)):
                    code, err, listing, out = self.in_small_fs(size, room, existing, ["--bits", str(bits), source])
                    others = ["filler"] if "filler" in listing else []
                    if fits:
                        self.assertEqual((code, err), (0, ""), "OUT fits: the render succeeds")
                        self.assertTrue(out == want, f"OUT is the whole render: {len(out or b'')} of {len(want)} bytes")
                        self.assertEqual(listing, sorted(others + ["out.wav"]))
                        continue
                    self.assertEqual(code, 5, f"OUT of {len(want)} bytes does not fit in {room}: exit 5, not {code} "
                                              f"(OUT is {len(out or b'')} bytes, stderr {err!r})")
                    lines = err.splitlines()
                    self.assertEqual(len(lines), 1, err)
                    self.assertTrue(lines[0].startswith("tarnwick-render: cannot write output "), lines[0])
                    self.assertIn("No space left on device", lines[0])
                    self.assertEqual(out, b"keep me" if existing else None, "an existing OUT is kept, no new one made")
                    self.assertEqual(listing, sorted(others + (["out.wav"] if existing else [])),
                                     "no temporary file is left behind")

    def test_file_size_limit(self):
        # A process's file size limit is a full disk of its own (and a signal that would kill it).
        source, out = self.path("in.wav"), self.path("out.wav")
        write_wav(source, 48000, 2, 16, noise(48000, 2, 16, seed=51))
        self.ok("--bits", "24", source, self.path("roomy.wav"))
        with open(self.path("roomy.wav"), "rb") as f:
            want = f.read()
        os.remove(self.path("roomy.wav"))
        for existing in (False, True):
            for limit in (0, 1000, 65536, 65537, len(want) - 1, len(want)):
                with self.subTest(existing_out=existing, limit=limit):
                    with open(out, "wb") as f:
                        f.write(b"keep me")
                    if not existing:
                        os.remove(out)
                    inputs = sorted(os.listdir(self.dir))
                    result = render("--bits", "24", source, out,
                                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                    if limit >= len(want):
                        self.assertEqual((result.returncode, result.stderr), (0, ""))
                        with open(out, "rb") as f:
                            self.assertTrue(f.read() == want, "OUT is the whole render")
                        continue
                    self.assertEqual(result.returncode, 5, result.stderr)
                    self.assertRegex(result.stderr, r"^tarnwick-render: cannot write output .*: File too large\n$")
                    self.assertEqual(sorted(os.listdir(self.dir)), inputs, "no temporary file is left behind")
                    if existing:
                        with open(out, "rb") as f:
                            self.assertEqual(f.read(), b"keep me")


class Interface(RendererCase):
    """--help, --version and the progress bar."""

    def test_help_documents_every_option(self):
        result = self.ok("--help")
        for option in ("--dry", "--sub", "--up", "--footswitch", "--program", "--state", "--block-size",
                       "--keep-latency", "--tail", "--bits", "-q", "--quiet", "-h", "--help", "--version",
                       "Tarnwick", "Deep Tentacle", "Upper Current", "Eight Arms", "IN OUT"):
            self.assertIn(option, result.stdout)
        self.assertEqual(self.ok("-h").stdout, result.stdout)

    def test_man_page_documents_every_option(self):
        page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "tarnwick-render.1")
        with open(page) as f:
            text = f.read().replace("\\-", "-")
        help_text = self.ok("--help").stdout
        options = sorted({word.rstrip(",=") for word in help_text.split() if word.startswith("-") and len(word) > 2})
        self.assertIn("--tail", options)
        for option in options:
            self.assertIn(option, text, f"{option} is in --help but not in the man page")
        for code in ("0", "2", "3", "4", "5", "130"):
            self.assertIn(f".B {code}\n", text)

    def test_version(self):
        result = self.ok("--version")
        self.assertEqual(result.stdout.split()[-1], "0.1.0")

    def run_on_terminal(self, *args):
        """Runs the renderer with stderr on a pseudo-terminal; returns (exit code, what it showed)."""
        master, slave = pty.openpty()
        process = subprocess.Popen([RENDERER, *map(str, args)], stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        out, _ = process.communicate(timeout=60)
        self.assertEqual(out, b"")
        return process.returncode, shown.decode()

    def test_progress_bar_on_a_terminal_only(self):
        source = self.path("in.wav")
        write_wav(source, 48000, 2, 16, noise(48000, 2, 16, seed=9))
        code, shown = self.run_on_terminal(source, self.path("a.wav"))
        self.assertEqual(code, 0)
        self.assertIn("100%", shown)
        self.assertTrue(shown.endswith("\n") or shown.endswith("\r\n"), repr(shown[-20:]))

        code, shown = self.run_on_terminal("-q", source, self.path("b.wav"))
        self.assertEqual((code, shown), (0, ""))
        with open(self.path("a.wav"), "rb") as a, open(self.path("b.wav"), "rb") as b:
            self.assertEqual(a.read(), b.read())


def main():
    global RENDERER, MAKE_STATE, SOX
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    RENDERER, MAKE_STATE, SOX, group = (os.path.abspath(a) if os.sep in a else a for a in sys.argv[1:])
    groups = {"alignment": Alignment, "decay": Decay, "formats": Formats, "hostile": Hostile,
              "settings": Settings, "errors": Errors, "files": Files, "disk": FullDisk,
              "interface": Interface}
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(groups[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
