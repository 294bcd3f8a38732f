#!/bin/sh
# Sets up the machine, builds Tarnwick in Release and starts the standalone app.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF
exec "$root/build/Tarnwick_artefacts/Release/Standalone/Tarnwick"
