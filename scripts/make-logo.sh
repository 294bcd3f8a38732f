#!/bin/sh
# Builds the logo generator in tools/logo and redraws resources/tarnwickLogo.png with it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-logo"}

cmake -S "$root/tools/logo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build"
"$build/tarnwick_logo_artefacts/Release/tarnwick_logo" "$root/resources/tarnwickLogo.png"
