#!/bin/sh
# Sets up the machine for building and running the app (not the tests), builds Tarnwick in
# Release and starts the standalone app.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# build/ is shared with test.sh and its cache keeps what the last run set, so every option of
# the project is stated here (tests and benchmarks are not needed to start the app).
"$root/scripts/build.sh" "$root/build" -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF \
    -DTARNWICK_FUZZ=OFF -DTARNWICK_SANITIZE=OFF
exec "$root/build/Tarnwick_artefacts/Release/Standalone/Tarnwick"
