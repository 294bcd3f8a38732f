#!/bin/sh
# Sets up the machine, builds Tarnwick and its tests in Release, and runs every test.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# build/ is shared with run.sh and its cache keeps what the last run set, so every option of
# the project is stated here.
"$root/scripts/build.sh" "$root/build" -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_BUILD_BENCH=ON
cd "$root/build"
# No test found is a failure, not a pass.
ctest --no-tests=error --output-on-failure --timeout 900 -j "$(nproc)"
