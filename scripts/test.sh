#!/bin/sh
# Sets up the machine, builds Tarnwick and its tests in Release, and runs every test.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
ctest --output-on-failure --timeout 900 -j "$(nproc)"
