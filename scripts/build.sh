#!/bin/sh
# Configures and builds Tarnwick in Release into ./build (or the folder given as $1).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift

# Paths under the project folder are hashed relatively, so clones share the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build"
