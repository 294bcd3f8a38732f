#!/usr/bin/python3
"""Figures of the octave engines against the Live engine's goals, at 48 and 44.1 kHz.

Renders test signals through tarnwick-render (--engine exact|live) and through Rubber Band's
command-line tool (R2 --realtime and R3 --fine --realtime, -p -12 and -p 12), and prints one
table per engine and rate (the measured figure, the goal, met or not), then one table per rate
with every engine side by side.

Every render keeps the whole output (--keep-latency), so times count from the input's step.
Octave down alone is --dry 0 --sub 1 --up 0, up alone --dry 0 --sub 0 --up 1.

Signals (amplitude 0.25 per note unless said):
  onset     a sine after 1 s of silence, held 1.2 s: 41.2, 82.4, 110, 164.8, 329.6, 659.3,
            1318.5 Hz. The octave partial is band-passed (zero-phase Gaussian, sigma 15 % of
            its frequency, at least 3 Hz) and its envelope taken; the onset is the time from
            the step to half of the envelope's median over 0.5 to 1.0 s after the step.
            The dry path timed the same way (on the 329.6 Hz step) is the latency.
  spread    sines of 220 and 277.2 Hz after 16 lengths of leading silence, round(k * 2047 / 15)
            samples, held 1 s; the octave partial's mean power over 0.5 to 0.9 s after the
            note's start; the spread is the largest less the least, in dB, of both notes' 32.
  purity    on 0.6 to 1.6 s of a 2 s signal: a sine of 220 Hz; a triad of three sines,
            A3 C#4 E4 (220, 277.18, 329.63 Hz); a sawtooth of 110 Hz (harmonics 1/n up to the
            Nyquist frequency); a chord of three harmonic notes C4 E4 G4 (261.63, 329.63,
            392.00 Hz, partials 1/n up to the Nyquist frequency, 0.15 per note). Power within
            +-35 cents of the shifted partials (f / 2 or 2 f) over the rest from 10 Hz to
            20 kHz, from a Hann-windowed spectrum of the stretch (its main lobe, +-2 Hz, fits
            within +-35 cents of partials from 100 Hz up).
            Calibration on the exact engine at 48 kHz (figures it was given / this tool):
            sine down 43.5 / 43.8, up 40.8 / 40.8; triad 36.9 / 36.8, 9.9 / 9.9; sawtooth
            22.9 / 23.3, 33.6 / 33.7. No chord tried reproduced 11.9 / 20.9 (major, minor,
            major seventh and power chords of harmonic notes on E2 to C4, with 4, 8 or all
            harmonics, 0.1 to 0.33 per note); C4 major gives 8.6 / 27.6. The purity goal is
            the exact engine's figure where it runs in the same run (at the same rate), and
            at least the figure it was given; triad up at least 30 and chord down 25.
  cost      with --cost: the CPU time of tarnwick-render on 60 s of stereo chords (plucked
            A2 E3 A3 at 48 kHz, then resampled, and the same with noise at -40 dBFS), each
            engine, alternating, the least of 3 runs; and with --block-bench BENCH, the
            heaviest and mean 64-sample block of the Live engine against the exact engine's
            from that bench (run it pinned, e.g. the whole script under taskset -c 5).
  tuning    sines E1 to E6 (41.2 to 1318.5 Hz), 2 s; the octave partial's frequency from the
            slope of its band-passed phase over 0.6 to 1.6 s, in cents off f / 2 or 2 f.

Usage:
  /usr/bin/python3 bench/live_figures.py [--renderer build/render/tarnwick-render] \
      [--engines exact,live,r2,r3] [--rates 48000,44100] [--block-size 512] \
      [--cost] [--block-bench build/bench/live_block_bench]
"""
import argparse
import os
import re
import resource
import struct
import subprocess
import sys
import tempfile

import numpy as np

# ---------------------------------------------------------------------------------------
# WAV files


def write_wav(path, data, rate):
    data = np.asarray(data, dtype=np.float32)
    if data.ndim == 1:
        data = data[:, None]
    channels = data.shape[1]
    raw = data.astype('<f4').tobytes()
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + len(raw)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<IHHIIHH', 16, 3, channels, int(rate), int(rate) * 4 * channels, 4 * channels, 32))
        f.write(b'data' + struct.pack('<I', len(raw)) + raw)


def read_wav(path):
    with open(path, 'rb') as f:
        blob = f.read()
    assert blob[:4] == b'RIFF' and blob[8:12] == b'WAVE', path
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        tag, size = blob[pos:pos + 4], struct.unpack('<I', blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
            if fmt[0] == 0xFFFE:
                fmt = (struct.unpack('<H', body[24:26])[0],) + fmt[1:]
        elif tag == b'data':
            data = body
        pos += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    if code == 3:
        x = np.frombuffer(data, dtype='<f4' if bits == 32 else '<f8').astype(np.float64)
    elif bits == 16:
        x = np.frombuffer(data, dtype='<i2') / 32768.0
    elif bits == 24:
        b = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / 8388608.0
    else:
        x = np.frombuffer(data, dtype='<i4') / 2147483648.0
    return x.reshape(-1, channels), rate


# ---------------------------------------------------------------------------------------
# Rendering


class Renderer:
    def __init__(self, args, workdir):
        self.args, self.workdir, self.count = args, workdir, 0

    def render(self, engine, signal, rate, voice):
        """Renders a mono signal through one engine; voice is 'sub', 'up' or 'dry'."""
        self.count += 1
        src = os.path.join(self.workdir, 'in%d.wav' % self.count)
        dst = os.path.join(self.workdir, 'out%d.wav' % self.count)
        write_wav(src, np.stack([signal, signal], axis=1), rate)
        if engine in ('r2', 'r3'):
            cmd = ['rubberband', '-q', '--realtime', '-p', '-12' if voice == 'sub' else '12']
            if engine == 'r3':
                cmd.insert(1, '--fine')
            if voice == 'dry':
                raise ValueError('no dry path')
            cmd += [src, dst]
        else:
            gains = {'dry': ('1', '0', '0'), 'sub': ('0', '1', '0'), 'up': ('0', '0', '1')}[voice]
            opts = ['--dry', gains[0], '--sub', gains[1], '--up', gains[2], '--keep-latency',
                    '--block-size', str(self.args.block_size), '--bits', '32']
            cmd = [self.args.renderer, '-q', '--engine', engine] + opts
            cmd += [src, dst]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        out, out_rate = read_wav(dst)
        os.remove(src)
        os.remove(dst)
        assert out_rate == rate
        return out[:, 0]


# ---------------------------------------------------------------------------------------
# Analysis


def analytic_band(x, rate, fc, sigma):
    """Zero-phase Gaussian band-pass around fc, as an analytic (complex) signal."""
    n = len(x)
    nfft = 1 << int(np.ceil(np.log2(n + 1)))
    spectrum = np.fft.rfft(x, nfft)
    f = np.fft.rfftfreq(nfft, 1.0 / rate)
    weights = np.exp(-0.5 * ((f - fc) / sigma) ** 2)
    full = np.zeros(nfft, dtype=complex)
    full[:len(f)] = 2.0 * spectrum * weights
    return np.fft.ifft(full)[:n]


def band_sigma(fp):
    return max(0.15 * fp, 3.0)


def onset_ms(y, rate, step, fp):
    env = np.abs(analytic_band(y, rate, fp, band_sigma(fp)))
    steady = np.median(env[step + int(0.5 * rate):step + int(1.0 * rate)])
    if steady <= 1e-9:
        return float('nan'), 0.0
    half = 0.5 * steady
    i = step - int(0.2 * rate)
    while env[i] >= half and i > 0:     # a pre-echo before the step: start from where it is below
        i -= 1
    above = np.nonzero(env[i:] >= half)[0]
    if len(above) == 0:
        return float('nan'), steady
    j = i + above[0]
    frac = (half - env[j - 1]) / max(env[j] - env[j - 1], 1e-30)
    return 1000.0 * (j - 1 + frac - step) / rate, steady


def sine(f, n, rate, amp=0.25, start=0):
    t = np.arange(n) / rate
    x = amp * np.sin(2 * np.pi * f * (t - start / rate))
    x[:start] = 0.0
    return x


def harmonic(f, n, rate, amp=0.25, top=None):
    top = min(top or rate / 2, rate / 2 * 0.999)
    t = np.arange(n) / rate
    x = np.zeros(n)
    k = 1
    while k * f < top:
        x += np.sin(2 * np.pi * k * f * t) / k
        k += 1
    return amp * x


def purity_db(y, rate, partials, offset):
    """Power within +-35 cents of the partials over the rest (20 Hz to 20 kHz)."""
    seg = y[offset + int(0.6 * rate):offset + int(1.6 * rate)]
    power = np.abs(np.fft.rfft(seg * np.hanning(len(seg)))) ** 2
    f = np.fft.rfftfreq(len(seg), 1.0 / rate)
    inside = np.zeros(len(f), dtype=bool)
    for p in partials:
        if p < rate / 2:
            inside |= (f >= p * 2 ** (-35 / 1200)) & (f <= p * 2 ** (35 / 1200))
    audible = (f >= 10.0) & (f <= 20000.0)
    p_in = power[inside & audible].sum()
    p_out = power[~inside & audible].sum()
    return 10 * np.log10(p_in / max(p_out, 1e-300)) if p_in > 0 else float('-inf')


def tuning_cents(y, rate, fp, offset):
    z = analytic_band(y, rate, fp, band_sigma(fp))
    a, b = offset + int(0.6 * rate), offset + int(1.6 * rate)
    phase = np.unwrap(np.angle(z[a:b]))
    t = np.arange(b - a) / rate
    slope = np.polyfit(t, phase, 1)[0]
    return 1200 * np.log2(slope / (2 * np.pi) / fp)


# ---------------------------------------------------------------------------------------
# Figures of one engine at one rate

ONSET_NOTES = (41.2, 82.4, 110.0, 164.8, 329.6, 659.3, 1318.5)
TUNING_NOTES = (41.2, 82.41, 164.81, 329.63, 659.26, 1318.51)
TRIAD = (220.0, 277.18, 329.63)
CHORD = (261.63, 329.63, 392.00)


def figures(r, engine, rate):
    fig = {}
    voices = (('sub', 0.5), ('up', 2.0))
    # The output begins where the input does (--keep-latency keeps the start; Rubber Band's
    # tool takes its own delay off, so there too the voice lines up with the input).
    step = int(1.0 * rate)
    n = step + int(1.2 * rate)

    if engine not in ('r2', 'r3'):
        y = r.render(engine, sine(329.6, n, rate, start=step), rate, 'dry')
        fig['latency'] = onset_ms(y, rate, step, 329.6)[0] * rate / 1000.0

    for voice, ratio in voices:
        for f in ONSET_NOTES:
            y = r.render(engine, sine(f, n, rate, start=step), rate, voice)
            fig['onset', voice, f] = onset_ms(y, rate, step, f * ratio)[0]

        levels = []
        for f in (220.0, 277.2):
            for k in range(16):
                lead = int(round(k * 2047 / 15))
                m = lead + int(1.0 * rate)
                y = r.render(engine, sine(f, m, rate, start=lead), rate, voice)
                z = analytic_band(y, rate, f * ratio, band_sigma(f * ratio))
                seg = z[lead + int(0.5 * rate):lead + int(0.9 * rate)]
                levels.append(10 * np.log10(np.mean(np.abs(seg) ** 2)))
        fig['spread', voice] = max(levels) - min(levels)

        n2 = int(2.0 * rate)
        signals = {
            'sine': (sine(220.0, n2, rate), [220.0]),
            'triad': (sum(sine(f, n2, rate) for f in TRIAD), list(TRIAD)),
            'sawtooth': (harmonic(110.0, n2, rate), [110.0 * k for k in range(1, int(rate / 2 / 110.0) + 1)]),
            'chord': (sum(harmonic(f, n2, rate, amp=0.15) for f in CHORD),
                      [f * k for f in CHORD for k in range(1, int(rate / 2 / f) + 1)]),
        }
        for name, (x, partials) in signals.items():
            y = r.render(engine, x, rate, voice)
            fig['purity', voice, name] = purity_db(y, rate, [p * ratio for p in partials], 0)

        worst = 0.0
        for f in TUNING_NOTES:
            y = r.render(engine, sine(f, n2, rate), rate, voice)
            c = tuning_cents(y, rate, f * ratio, 0)
            fig['tuning', voice, f] = c
            worst = max(worst, abs(c))
        fig['tuning', voice] = worst
    return fig


EXACT_48K = {
    ('purity', 'sub', 'sine'): 43.5, ('purity', 'sub', 'triad'): 36.9,
    ('purity', 'sub', 'sawtooth'): 22.9, ('purity', 'sub', 'chord'): 11.9,
    ('purity', 'up', 'sine'): 40.8, ('purity', 'up', 'triad'): 9.9,
    ('purity', 'up', 'sawtooth'): 33.6, ('purity', 'up', 'chord'): 20.9,
}


def purity_goal(voice, name, exact):
    """The purity goal: at least the exact engine's (measured in this run if it was, and the
    figure it was given), triad up at least 30 dB and chord down 25 dB."""
    goal = EXACT_48K['purity', voice, name]
    if exact is not None:
        goal = max(goal, exact['purity', voice, name])
    if voice == 'up' and name == 'triad':
        goal = max(goal, 30.0)
    if voice == 'sub' and name == 'chord':
        goal = max(goal, 25.0)
    return goal


def print_table(engine, rate, fig, exact=None):
    rows = []

    def row(name, value, goal, met, unit=''):
        shown = 'n/a' if value is None or (isinstance(value, float) and np.isnan(value)) else '%.1f%s' % (value, unit)
        rows.append('  %-44s %12s   %-22s %s' % (name, shown, goal, 'n/a' if value is None else ('met' if met else 'NOT MET')))

    lat = fig.get('latency')
    row('reported latency (dry path, samples)', lat, '<= 64', lat is not None and lat <= 64.5)
    for voice, label in (('sub', 'sub'), ('up', 'up')):
        for f in ONSET_NOTES:
            v = fig['onset', voice, f]
            if f == 82.4:
                goal = 12.0 if voice == 'sub' else 6.0
            elif f >= 329:
                goal = 6.0 if voice == 'sub' else 3.0
            else:
                goal = None
            if goal is None:
                row('onset %s %.0f Hz (ms)' % (label, f), v, '(none)', True)
            else:
                row('onset %s %.0f Hz (ms)' % (label, f), v, '<= %g' % goal, v <= goal)
    for voice in ('sub', 'up'):
        v = fig['spread', voice]
        row('level spread %s, 16 starts (dB)' % voice, v, '<= 0.5', v <= 0.5)
    for voice in ('sub', 'up'):
        for name in ('sine', 'triad', 'sawtooth', 'chord'):
            v = fig['purity', voice, name]
            goal = purity_goal(voice, name, exact)
            row('purity %s %s (dB)' % ('down' if voice == 'sub' else 'up', name), v, '>= %.1f' % goal, v >= goal)
    for voice in ('sub', 'up'):
        v = fig['tuning', voice]
        detail = ' '.join('%+.2f' % fig['tuning', voice, f] for f in TUNING_NOTES)
        row('tuning %s E1..E6, worst (cents)' % voice, v, '<= 3', v <= 3.0)
        rows.append('      (%s)' % detail)
    print('\n%s engine, %g Hz' % (engine, rate))
    print('  %-44s %12s   %-22s %s' % ('figure', 'measured', 'goal', ''))
    print('\n'.join(rows))
    sys.stdout.flush()


# ---------------------------------------------------------------------------------------
# Cost


def render_cpu(args, workdir, engine, src):
    dst = os.path.join(workdir, 'cost-out.wav')
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([args.renderer, '-q', '--engine', engine, src, dst], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    os.remove(dst)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def cost_figures(args, workdir, rate):
    """The renderer's CPU seconds for 60 s of stereo chords, each engine, the least of 3 runs."""
    fig = {}
    n = int(60 * rate)
    t = np.arange(n) / rate
    chords = np.zeros(n)
    for start in np.arange(0.0, 60.0, 2.0):
        since = np.clip(t - start, 0.0, None)
        on = (t >= start) & (t < start + 2.0)
        for f in (110.0, 164.81, 220.0):
            note = sum(np.sin(2 * np.pi * k * f * since) / k for k in range(1, 9))
            chords += np.where(on, 0.1 * note * np.exp(-3.0 * since), 0.0)
    noise = np.random.default_rng(1).uniform(-0.01, 0.01, n)
    for name, x in (('chords', chords), ('chords and noise', chords + noise)):
        src = os.path.join(workdir, 'cost-in.wav')
        write_wav(src, np.stack([x, 0.8 * x], axis=1), rate)
        least = {'exact': 1e9, 'live': 1e9}
        for _ in range(3):
            for engine in ('exact', 'live'):
                least[engine] = min(least[engine], render_cpu(args, workdir, engine, src))
        os.remove(src)
        fig['render', name] = least
    return fig


def block_figures(args, rate):
    out = subprocess.run([args.block_bench, str(rate), '3', '5', '3'], check=True, capture_output=True, text=True).stdout
    sys.stdout.write('\n' + out)
    m = re.search(r'heaviest block ([0-9.]+) .*mean block ([0-9.]+)', out)
    return {'block': (float(m.group(1)), float(m.group(2)))} if m else {}


def print_cost(rate, fig):
    print('\ncost, %g Hz' % rate)
    for name in ('chords', 'chords and noise'):
        if ('render', name) in fig:
            c = fig['render', name]
            print('  tarnwick-render, 60 s stereo %-18s exact %.2f s, live %.2f s of CPU: live / exact %.3f'
                  % (name + ':', c['exact'], c['live'], c['live'] / c['exact']))
    if 'block' in fig:
        heavy, mean = fig['block']
        print('  heaviest 64-sample block, stereo, live / exact %.3f (goal <= 1.5: %s); mean block %.3f'
              % (heavy, 'met' if heavy <= 1.5 else 'NOT MET', mean))


def print_summary(rate, figs):
    """Every engine side by side, with the Live engine's goals."""
    engines = list(figs)
    exact = figs.get('exact')
    lines = []

    def line(name, key, fmt, goal=''):
        cells = []
        for e in engines:
            v = figs[e].get(key)
            if v is None or (isinstance(v, float) and np.isnan(v)):
                cells.append('%10s' % 'n/a')
            else:
                cells.append('%10s' % (fmt % (int(round(v)) if fmt == '%d' else v)))
        lines.append('  %-34s%s   %s' % (name, ''.join(cells), goal))

    line('latency (samples)', 'latency', '%d', '<= 64')
    for voice, label in (('sub', 'down'), ('up', 'up')):
        for f in (82.4, 329.6, 1318.5):
            goal = {('sub', 82.4): '<= 12', ('up', 82.4): '<= 6'}.get((voice, f), '<= 6' if voice == 'sub' else '<= 3')
            line('onset %s %.0f Hz (ms)' % (label, f), ('onset', voice, f), '%.1f', goal)
    for voice, label in (('sub', 'down'), ('up', 'up')):
        line('level spread %s (dB)' % label, ('spread', voice), '%.1f', '<= 0.5')
    for voice, label in (('sub', 'down'), ('up', 'up')):
        for name in ('sine', 'triad', 'sawtooth', 'chord'):
            line('purity %s %s (dB)' % (label, name), ('purity', voice, name), '%.1f', '>= %.1f' % purity_goal(voice, name, exact))
    for voice, label in (('sub', 'down'), ('up', 'up')):
        line('tuning %s, worst (cents)' % label, ('tuning', voice), '%.2f', '<= 3')
    print('\nall engines, %g Hz' % rate)
    print('  %-34s%s   %s' % ('figure', ''.join('%10s' % e for e in engines), 'Live goal'))
    print('\n'.join(lines))
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--renderer', default='build/render/tarnwick-render')
    p.add_argument('--engines', default='exact,live,r2,r3')
    p.add_argument('--rates', default='48000,44100')
    p.add_argument('--block-size', type=int, default=512)
    p.add_argument('--cost', action='store_true')
    p.add_argument('--block-bench')
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as workdir:
        r = Renderer(args, workdir)
        for rate in [int(x) for x in args.rates.split(',')]:
            engines = args.engines.split(',')
            figs = {}
            # The exact engine first, so the others' purity goals can be its figures.
            for engine in sorted(engines, key=lambda e: e != 'exact'):
                figs[engine] = figures(r, engine, rate)
            for engine in engines:
                print_table(engine, rate, figs[engine], figs.get('exact'))
            print_summary(rate, {e: figs[e] for e in engines})
            cost = {}
            if args.cost:
                cost.update(cost_figures(args, workdir, rate))
            if args.block_bench:
                cost.update(block_figures(args, rate))
            if cost:
                print_cost(rate, cost)


if __name__ == '__main__':
    main()
