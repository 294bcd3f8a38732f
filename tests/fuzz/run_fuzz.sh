#!/bin/sh
# The fuzzers, built with clang into a folder of its own (a nested build: see
# cmake/nested_build.cmake), and each run for a while: the state restore, and the state as hosts
# hand it to the VST3 and the LV2 bundle.
# Usage: run_fuzz.sh build <project folder> <build folder>
#        run_fuzz.sh test <project folder> <build folder> <seconds for each> [more libFuzzer options]
set -eu
step=$1
root=$2
build=$3
shift 3

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ is missing: the fuzzer needs Debian's clang and libclang-rt-14-dev (scripts/packages-tests.txt)"
    exit 1
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' \
        | clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
    echo "clang++ cannot link libFuzzer: install libclang-rt-14-dev (scripts/packages-tests.txt)"
    exit 1
fi

# No instruction set flags for the whole build: as in every build, only the AVX2 kernel file is
# compiled with -mavx2 -mfma (CMakeLists.txt), and the engine picks its kernels at load time, so
# the fuzzers run the shipping code's choice on any x86-64 processor. (-mfma on the whole build
# would also let clang fuse multiplies and adds everywhere, which no shipping build does.)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags="$flags -fno-omit-frame-pointer -gline-tables-only"
export CCACHE_BASEDIR="$root"
# The objects carry debug lines, so ccache would also hash the folder it runs in; without
# that, a clone in another folder reuses them (only their recorded build folder differs).
export CCACHE_NOHASHDIR=1

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 \
        || { cat "$build.configure.log"; rm -f "$build/build.ninja"; exit 1; }
fi
cmake --build "$build" --target state_fuzzer vst3_state_fuzzer lv2_state_fuzzer
[ "$step" = build ] && exit 0

seconds=$1
shift
# Each fuzzer with its own corpus and seeds; a crash or a broken property ends the run.
for fuzzer in state_fuzzer vst3_state_fuzzer lv2_state_fuzzer; do
    case $fuzzer in
        state_fuzzer) corpus="$build/corpus" seeds="$root/tests/fuzz/seeds" ;;
        vst3_state_fuzzer) corpus="$build/corpus-vst3" seeds="$root/tests/fuzz/seeds-vst3" ;;
        lv2_state_fuzzer) corpus="$build/corpus-lv2" seeds="$root/tests/fuzz/seeds-lv2" ;;
    esac
    mkdir -p "$corpus" "$build/artifacts"
    echo "== $fuzzer for $seconds s"
    "$build/tests/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$fuzzer-" "$@" "$corpus" "$seeds"
done
