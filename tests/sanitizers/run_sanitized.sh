#!/bin/sh
# The unit tests and the renderer built with AddressSanitizer and UndefinedBehaviorSanitizer into a
# folder of its own (a nested build: see cmake/nested_build.cmake), and run there.
# Usage: run_sanitized.sh build|test <project folder> <build folder> [more ctest options]
set -eu
step=$1
root=$2
build=$3
shift 3

# RelWithDebInfo, not Release: JUCE adds -O3 to Release, which makes gcc with the sanitizers
# take gigabytes for one of JUCE's modules. Assertions are logged, and the tests fail on them.
flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow"
flags="$flags -fno-omit-frame-pointer"
flags="$flags -DJUCE_LOG_ASSERTIONS=1"
export CCACHE_BASEDIR="$root"
# The objects carry debug lines, so ccache would also hash the folder it runs in; without
# that, a clone in another folder reuses them (only their recorded build folder differs).
export CCACHE_NOHASHDIR=1
mkdir -p "$build"

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined,float-cast-overflow" \
        -DTARNWICK_SANITIZE=ON -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 \
        || { cat "$build.configure.log"; rm -f "$build/build.ninja"; exit 1; }
fi
# gcc with the sanitizers takes a gigabyte or more for some of JUCE's modules: at most 4 at once.
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
cmake --build "$build" --target sanitized_tests -j "$jobs"
[ "$step" = build ] && exit 0

# The first report ends the program with an error. Leaks are reported too, and none is
# suppressed: JUCE and the system libraries here leave none behind in these programs.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# The unit tests, and the renderer's tests but for the install layouts, which need the plug-in
# bundles that this build leaves out. Other folders' tests are not this build's.
# This test has the machine to itself.
status=0
ctest --test-dir "$build/tests" --output-on-failure --timeout 1200 -j "$(nproc)" "$@" || status=1
ctest --test-dir "$build/render/tests" --output-on-failure --timeout 1200 -j "$(nproc)" -E '^render_install$' "$@" || status=1
exit $status
