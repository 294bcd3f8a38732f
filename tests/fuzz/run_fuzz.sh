#!/bin/sh
# Builds the fuzzers with clang into a folder of its own and runs each for a while: the state
# restore, and the state as hosts hand it to the VST3 and the LV2 bundle.
# Usage: run_fuzz.sh <project folder> <build folder> <seconds for each> [more libFuzzer options]
set -eu
root=$1
build=$2
seconds=$3
shift 3

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ is missing: the fuzzer needs Debian's clang and libclang-rt-14-dev (see scripts/packages.txt)"
    exit 1
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' \
        | clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
    echo "clang++ cannot link libFuzzer: install libclang-rt-14-dev (see scripts/packages.txt)"
    exit 1
fi

# The engine marks its AVX2 code with "#pragma GCC target", which clang ignores: clang gets the
# whole build for AVX2 and FMA instead, so this fuzzer runs only where the CPU has both.
if ! grep -qw avx2 /proc/cpuinfo || ! grep -qw fma /proc/cpuinfo; then
    echo "this CPU lacks AVX2 or FMA, which the clang build of the engine needs"
    exit 1
fi

flags="-mavx2 -mfma -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags="$flags -fno-omit-frame-pointer -gline-tables-only"
export CCACHE_BASEDIR="$root"
# The objects carry debug lines, so ccache would also hash the folder it runs in; without
# that, a clone in another folder reuses them (only their recorded build folder differs).
export CCACHE_NOHASHDIR=1

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target state_fuzzer vst3_state_fuzzer lv2_state_fuzzer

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
