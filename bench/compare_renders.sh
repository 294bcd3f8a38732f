#!/bin/sh
# Renders a set of files with two builds of tarnwick-render and compares the outputs byte for byte:
# a change that is meant to keep every output bit (a faster engine, say) must show no difference.
#
# Usage: compare_renders.sh OLD_RENDERER NEW_RENDERER [-- OPTIONS FOR BOTH]
#
# The inputs, made with sox (and python3 for the one sox cannot make): chords (stereo, 48 kHz,
# 24-bit), a sweep (mono, 16-bit), noise (stereo, 44.1 kHz, float), silence then a pluck (mono,
# 44.1 kHz), a full-scale square (stereo), a stereo file whose channels are equal and then part,
# and float samples far beyond full scale (huge bursts, denormals). Each with every program, blocks
# of 1, 64 and 4096, and the other options that change how the effect runs. With the state tool
# beside NEW (tests/render_make_state, as the build makes it), a state file too.
# Exit status: 0 when every pair is the same, 1 when one differs or a render failed, 2 on bad use.
set -eu

if [ $# -lt 2 ]; then
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
[ "${1:-}" = "--" ] && shift

for program in sox python3; do
    command -v $program >/dev/null 2>&1 || { echo "compare_renders: $program is missing"; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

sox -n -r 48000 -c 2 -b 24 chords.wav synth 4 sine 110 sine 164.8 remix 1,2 1v0.8,2v0.6 gain -6
sox -n -r 48000 -c 1 -b 16 sweep.wav synth 3 sine 40/9000 gain -3
sox -n -r 44100 -c 2 -b 32 -e floating-point noise.wav synth 2 whitenoise pinknoise gain -10
sox -n -r 44100 -c 1 -b 24 pluck.wav synth 2 pluck 196 pad 1 0 gain -3
sox -n -r 48000 -c 2 -b 24 square.wav synth 2 square 110 square 82.5
sox -n -r 48000 -c 2 -b 24 same.wav synth 1 sine 220 sine 220 gain -6
sox -n -r 48000 -c 2 -b 24 parted.wav synth 2 sine 220 sine 330 gain -6
sox same.wav parted.wav equal-then-parted.wav

# Float samples far beyond full scale: the voices' sums and transforms overflow at some sizes
# and not at others, so a voice drops frames that the other keeps.
python3 - <<'EOF'
import math, struct
rate, n = 48000, 96000
frames = bytearray()
for i in range(n):
    t = i / rate
    loud = 1.0 if 20000 < i < 26000 else 1e-30
    size = (1e35, 1e36, 1e37, 1e38, 3.4e38)[(i // 12000) % 5]
    left = 0.3 * math.sin(2 * math.pi * 330 * t) + size * loud * math.sin(2 * math.pi * 9000 * t)
    right = 1e-40 * (i % 7) if i < 40000 else 0.5 * math.sin(2 * math.pi * 55 * t) * (size if 60000 < i < 61000 else 1.0)
    frames += struct.pack('<ff', max(-3.4e38, min(3.4e38, left)), max(-3.4e38, min(3.4e38, right)))
header = b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32)
open('huge.wav', 'wb').write(header + b'data' + struct.pack('<I', len(frames)) + frames)
EOF

state_tool=$(dirname "$new")/tests/render_make_state
states=""
if [ -x "$state_tool" ]; then
    "$state_tool" state.bin 0.123456789 0.87654321 0.333333 1 2
    states="--state=state.bin"
fi

# Options with spaces between words; "=" marks one option with its value.
cases="none --program=0 --program=1 --program=2 --program=3 --block-size=1 --block-size=64 --block-size=4096
--program=1,--block-size=1 --program=2,--block-size=64 --program=3,--block-size=4096 --tail --keep-latency,--bits=32
--bits=16 --footswitch=off --dry=0,--sub=1,--up=0 --dry=0,--sub=0,--up=1 --dry=0.3,--sub=0.77,--up=0.61,--block-size=100 $states"

renders=0
differ=0
for file in chords sweep noise pluck square equal-then-parted huge; do
    for setting in $cases; do
        options=""
        if [ "$setting" != none ]; then
            options=$(printf '%s' "$setting" | tr ',' ' ' | sed 's/=/ /g')
        fi
        renders=$((renders + 1))
        # shellcheck disable=SC2086
        if ! "$old" -q $options "$@" "$file.wav" old.wav; then
            echo "FAILED old: $file $options"
            differ=$((differ + 1))
            continue
        fi
        # shellcheck disable=SC2086
        if ! "$new" -q $options "$@" "$file.wav" new.wav; then
            echo "FAILED new: $file $options"
            differ=$((differ + 1))
            continue
        fi
        if ! cmp -s old.wav new.wav; then
            echo "DIFFERENT: $file $options"
            differ=$((differ + 1))
        fi
    done
done

echo "$renders renders of $(echo chords sweep noise pluck square equal-then-parted huge | wc -w) files compared: $differ differ"
[ "$differ" -eq 0 ]
