#!/bin/sh
# The project cross-built for arm64 (cmake/aarch64-linux-gnu.cmake, no benchmarks) into a folder
# of its own (a nested build: see cmake/nested_build.cmake), and its tests run through CTest: the
# programs in qemu-aarch64, the Debian package checked as the native one is.
# Usage: run_arm64.sh build|test <project folder> <build folder>
set -eu
step=$1
root=$2
build=$3

for program in aarch64-linux-gnu-g++ qemu-aarch64; do
    if ! command -v $program >/dev/null 2>&1; then
        echo "$program is missing: install crossbuild-essential-arm64 and qemu-user (scripts/setup.sh --tests does)"
        exit 1
    fi
done
if [ ! -e /lib/ld-linux-aarch64.so.1 ] || [ ! -e /usr/lib/aarch64-linux-gnu/pkgconfig/sleef.pc ]; then
    echo "the arm64 libraries are missing: scripts/setup.sh --tests installs those of scripts/packages-arm64.txt"
    exit 1
fi

export CCACHE_BASEDIR="$root"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
        -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 \
        || { cat "$build.configure.log"; rm -f "$build/build.ninja"; exit 1; }
fi
# What the cross build's tests run (tests/CMakeLists.txt), not the Live edition or the rest.
cmake --build "$build" --target cross_tests
[ "$step" = build ] && exit 0

cd "$build"
# Everything here runs in an emulator, many times slower than the machine: a test that failed
# gets one more run, and both runs' output is shown. This test has the machine to itself.
exec ctest --output-on-failure --no-tests=error --timeout 2400 --repeat until-pass:2 \
    -j "${TARNWICK_ARM64_TEST_JOBS:-$(nproc)}"
