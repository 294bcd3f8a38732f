#!/bin/sh
# Starts the standalone app under Xvfb with a fresh HOME and saves a picture of its window as docs/screenshot.png.
#
#     scripts/screenshot.sh [path/to/Standalone/Tarnwick [output.png]]
#     scripts/screenshot.sh build/TarnwickLive_artefacts/Release/Standalone/TarnwickLive docs/screenshot-live.png
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
app=${1:-"$root/build/Tarnwick_artefacts/Release/Standalone/Tarnwick"}
out=${2:-"$root/docs/screenshot.png"}
# The window is titled with the app's name: "Tarnwick" or "Tarnwick Live".
case "$(basename "$app")" in
    TarnwickLive*) title="Tarnwick Live" ;;
    *) title="Tarnwick" ;;
esac

if [ ! -x "$app" ]; then
    echo "screenshot: no app at $app; build it first (scripts/build.sh)" >&2
    exit 1
fi
for tool in xvfb-run xdotool import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "screenshot: $tool is missing; run scripts/setup.sh" >&2
        exit 1
    fi
done

# A fresh HOME, so that no saved settings or window position change the picture.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$(dirname "$out")"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

HOME="$home" xvfb-run -a -s "-screen 0 1024x1024x24" sh -c '
    app=$1 out=$2 title=$3
    "$app" >/dev/null 2>&1 &
    pid=$!
    window=
    tries=0
    while [ -z "$window" ] && [ $tries -lt 150 ]; do
        if ! kill -0 $pid 2>/dev/null; then
            echo "screenshot: the app exited before its window appeared" >&2
            exit 1
        fi
        window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) || true
        [ -n "$window" ] || { sleep 0.2; tries=$((tries + 1)); }
    done
    if [ -z "$window" ]; then
        echo "screenshot: no \"$title\" window within 30 seconds" >&2
        kill $pid 2>/dev/null || true
        exit 1
    fi
    # Give the face a few timer ticks to paint.
    sleep 2
    status=0
    import -window "$window" "png:$out" || status=$?
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    exit $status
' screenshot "$app" "$out" "$title"

echo "screenshot: wrote $out"
