#!/bin/sh
# Cross-builds the project for 64-bit Windows (cmake/x86_64-w64-mingw32.cmake, no benchmarks)
# into a folder of its own, its libraries made once by scripts/windows-deps.sh beside it, then
# runs the Windows tests through CTest in Wine: a private Wine prefix, a private Xvfb display,
# and a HOME whose ALSA default device is the null one (Wine's audio).
# Usage: run_windows.sh build <project folder> <build folder>
#        run_windows.sh test <project folder> <build folder> <Linux vst3_host> <Linux Tarnwick.vst3> <Linux tarnwick-render>
# "build" makes the libraries, the build and the release zip; "test" does the same (nothing, when
# it is up to date) and then runs the tests.
set -eu
step=$1
root=$2
build=$3
if [ "$step" = test ]; then
    linux_host=$4
    linux_vst3=$5
    linux_render=$6
fi
jobs=${TARNWICK_WINDOWS_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

for program in x86_64-w64-mingw32-g++-posix wine Xvfb xdotool tmux import compare; do
    if ! command -v $program >/dev/null 2>&1; then
        echo "$program is missing: scripts/setup.sh installs what the Windows build and its tests need"
        exit 1
    fi
done

mkdir -p "$build"
build=$(cd "$build" && pwd)

# The libraries, cached in the Linux build folder: a warm run builds nothing there.
sh "$root/scripts/windows-deps.sh" "$build-deps" "$jobs"

export CCACHE_BASEDIR="$root"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
        -DTARNWICK_WINDOWS_DEPS="$build-deps/prefix" \
        -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_BUILD_BENCH=OFF \
        >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" -j "$jobs"

# The release archive: made, and its layout checked by a test.
cmake --build "$build" --target windows_release

[ "$step" = test ] || exit 0

# The Linux host and bundle that the Windows bundle is compared with.
cmake "$build" -DTARNWICK_LINUX_VST3_HOST="$linux_host" -DTARNWICK_LINUX_VST3="$linux_vst3" \
    -DTARNWICK_LINUX_RENDER="$linux_render" \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }

# Wine's world for the tests: nothing of the machine's own ~/.wine, no Mono or Gecko
# installers, no menu entries, ALSA's null device as Wine's audio.
wine_home="$build/wine-home"
mkdir -p "$wine_home"
cat >"$wine_home/.asoundrc" <<'EOF'
pcm.!default { type null }
ctl.!default { type hw card 0 }
EOF
export HOME="$wine_home"
export WINEPREFIX="$build/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WAYLAND_DISPLAY

xvfb_pid=""
cleanup() {
    # Ends this prefix's Wine processes (the wineserver of our private prefix, no other), then
    # the X server started here.
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

display_file="$build/xvfb.display"
rm -f "$display_file"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$display_file" >"$build/xvfb.log" 2>&1 &
xvfb_pid=$!
waited=0
until [ -s "$display_file" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $waited -ge 600 ]; then
        echo "Xvfb did not start (waited $((waited / 10)) s):"; cat "$build/xvfb.log"; exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done
export DISPLAY=":$(cat "$display_file")"

# The prefix is made once (about 10 s) and kept.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }
fi
wineserver -w

# Wine's server, its services and its desktop process (explorer.exe) outlive the program that
# starts them and keep its standard output open, so CTest would wait for a test until every
# other test's Wine program had ended too. They are started here, writing nowhere, and kept
# until the end (the cleanup above ends them).
wineserver -p </dev/null >/dev/null 2>&1
wine "$build/tests/windows/tarnwick_vst3_host_artefacts/Release/tarnwick_vst3_host.exe" devices \
    </dev/null >"$build/wine-start.log" 2>&1 || { cat "$build/wine-start.log"; exit 1; }

cd "$build"
ctest --output-on-failure --no-tests=error --timeout 900 -j "${TARNWICK_WINDOWS_TEST_JOBS:-2}"
