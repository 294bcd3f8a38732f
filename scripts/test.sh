#!/bin/sh
# Sets up the machine for the tests, builds Tarnwick and its tests in Release, makes the nested
# builds, and only then runs every test: no test runs beside a build. Prints each phase's time and,
# at the end, every skipped test with the reason it gave, and the counts.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
jobs=$(nproc)

took() {
    echo "test.sh: $1 took $(($(date +%s) - $2)) s"
}

start=$(date +%s)
"$root/scripts/setup.sh" --tests
took "the set-up" "$start"

# build/ is shared with run.sh and its cache keeps what the last run set, so every option of
# the project is stated here.
start=$(date +%s)
"$root/scripts/build.sh" "$build" -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_BUILD_BENCH=ON \
    -DTARNWICK_FUZZ=OFF -DTARNWICK_SANITIZE=OFF
took "the build" "$start"

# The fuzz, sanitizer and cross builds (cmake/nested_build.cmake), one after the other.
start=$(date +%s)
cmake --build "$build" --target nested_builds
took "the nested builds" "$start"

# What the tests leave in the temporary folder and in shared memory is named at the end.
scratch=${TMPDIR:-/tmp}
before=$(mktemp)
ls -d "$scratch"/tarnwick-* /dev/shm/jack_sem.* 2>/dev/null | sort > "$before" || true

start=$(date +%s)
cd "$build"
# No test found is a failure, not a pass. Tests labelled nested or jack run alone (RUN_SERIAL).
status=0
ctest --no-tests=error --output-on-failure --timeout 900 -j "$jobs" --output-junit Testing/tarnwick-tests.xml \
    || status=$?
took "the tests" "$start"

python3 "$root/scripts/test_summary.py" "$build/Testing/tarnwick-tests.xml" "$before" "$scratch" || status=1
rm -f "$before"
exit $status
