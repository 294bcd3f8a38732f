#!/usr/bin/env python3
"""Runs tarnwick-render on real audio files and checks what it writes.

usage: render_test.py RENDERER MAKE_STATE SOX GROUP
GROUP is one of: alignment, formats, settings, errors, interface.
"""

import os
import pty
import random
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

RENDERER = MAKE_STATE = SOX = None
LATENCY = 2048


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

def render(*args, **kw):
    return subprocess.run([RENDERER, *map(str, args)], capture_output=True, text=True, timeout=240, **kw)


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

class Alignment(RendererCase):
    """Dry 1 with the octaves at 0, or the footswitch off, gives back the input exactly."""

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
            for name, options in settings.items():
                with self.subTest(rate=rate, channels=channels, frames=count, block=block, setting=name):
                    out = self.path("out.wav")
                    self.ok(*options, "--bits", "16", "--block-size", block, source, out)
                    wav = Wav(out)
                    self.assertEqual((wav.rate, wav.channels, wav.bits, wav.is_float), (rate, channels, 16, False))
                    self.assertFramesEqual(wav.frames, as_floats(frames, 16), what=name)

    def test_keep_latency_delays_by_the_latency_and_flushes_the_tail(self):
        for channels in (1, 2):
            with self.subTest(channels=channels):
                frames = noise(3000, channels, 16, seed=7)
                source, out = self.path("in.wav"), self.path("out.wav")
                write_wav(source, 44100, channels, 16, frames)
                self.ok("--dry", "1", "--sub", "0", "--up", "0", "--keep-latency", "--bits", "16",
                        "--block-size", "700", source, out)
                silence = [tuple(0.0 for _ in range(channels))] * LATENCY
                self.assertFramesEqual(Wav(out).frames, silence + as_floats(frames, 16))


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
        # Files are recognised by their content, not their name.
        os.rename(self.path("s24.flac"), self.path("flac-named.wav"))

        cases = [("s16.wav", frames16, 16), ("s24.wav", frames24, 24), ("s16.aiff", frames16, 16),
                 ("s24.aiff", frames24, 24), ("s16.flac", frames16, 16), ("flac-named.wav", frames24, 24),
                 ("f32.wav", frames24, 24)]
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


class Errors(RendererCase):
    """Every failure is one line on stderr, a distinct exit code, and no OUT left behind."""

    def check_failure(self, args, code, words, out):
        result = render(*args)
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


class Interface(RendererCase):
    """--help, --version and the progress bar."""

    def test_help_documents_every_option(self):
        result = self.ok("--help")
        for option in ("--dry", "--sub", "--up", "--footswitch", "--program", "--state", "--block-size",
                       "--keep-latency", "--bits", "-q", "--quiet", "-h", "--help", "--version",
                       "Tarnwick", "Deep Tentacle", "Upper Current", "Eight Arms", "IN OUT"):
            self.assertIn(option, result.stdout)
        self.assertEqual(self.ok("-h").stdout, result.stdout)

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
    RENDERER, MAKE_STATE, SOX, group = sys.argv[1:]
    groups = {"alignment": Alignment, "formats": Formats, "settings": Settings, "errors": Errors,
              "interface": Interface}
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(groups[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
