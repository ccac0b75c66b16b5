#!/usr/bin/env bash
# Optional profile-guided build of the static engine, the vorlane command and the benchmark in
# build-pgo/ (Release). Trains on code the build produces itself: the instrumented vorlane
# command disassembles its own code section in both modes and every syntax, then everything is
# rebuilt with that profile. Prints the benchmark's path.
#   scripts/build-pgo.sh && build-pgo/bench/vorlane_bench
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-pgo"
profile="$build/profile"
log="$build/build.log"
mkdir -p "$build"
: >"$log"

# shellcheck source=install-deps.sh
source "$root/scripts/install-deps.sh"

run_quietly() {
    if ! "$@" >>"$log" 2>&1; then
        cat "$log" >&2
        echo "build-pgo.sh: '$*' failed" >&2
        exit 1
    fi
}

# 1. Instrumented build of the command (and with it the static engine).
rm -rf "$profile"
run_quietly cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF \
    -DVORLANE_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="-fprofile-generate -fprofile-update=single -fprofile-dir=$profile" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-generate" -DCMAKE_SHARED_LINKER_FLAGS="-fprofile-generate"
run_quietly cmake --build "$build" --target vorlane -j"$(nproc)"

# 2. Training: the command's own machine code, in both modes, every syntax and option.
run_quietly objcopy -O binary --only-section=.text "$build/vorlane" "$build/training.text"
for mode in 32 64; do
    for options in "-s masm" "-s goasm --tabulate" "-s nasm --show-segments" \
        "-s att --show-segments --prefixed-numbers"; do
        # One thread: the counters are updated without atomics (-fprofile-update=single), and
        # the command decodes on every core by default.
        # shellcheck disable=SC2086
        "$build/vorlane" -j 1 -m "$mode" $options "$build/training.text" >/dev/null
    done
done
# 3. The static engine, the command and the benchmark rebuilt with the profile.
run_quietly cmake -S "$root" -B "$build" -DVORLANE_BENCHMARKS=ON \
    -DCMAKE_CXX_FLAGS="-fprofile-use -fprofile-dir=$profile -Wno-missing-profile" \
    -DCMAKE_EXE_LINKER_FLAGS="" -DCMAKE_SHARED_LINKER_FLAGS=""
run_quietly cmake --build "$build" --target vorlane vorlane_bench -j"$(nproc)"
echo "$build/bench/vorlane_bench"
