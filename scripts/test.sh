#!/usr/bin/env bash
# Builds everything and runs every test twice: a plain Release build in build/ and an
# AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/; then runs the engine's
# fuzzer for about a minute and each object-file reader's fuzzer for 15 seconds (build-fuzz/).
# Run as root, it first installs the Debian packages the build needs when any is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

# shellcheck source=install-deps.sh
source "$root/scripts/install-deps.sh"

benchmarks=OFF
if [[ -f "$root/bench/CMakeLists.txt" ]]; then
    benchmarks=ON
fi

# build_and_test DIR [cmake options...]
# The build's and the tests' output go to logs in DIR; shown are a failed build's log, the
# output of failed tests and the summary.
build_and_test() {
    local dir="$1"
    shift
    echo "== $dir"
    mkdir -p "$root/$dir"
    if ! {
        cmake -S "$root" -B "$root/$dir" -DVORLANE_BENCHMARKS="$benchmarks" "$@"
        cmake --build "$root/$dir" -j"$jobs"
    } >"$root/$dir/build.log" 2>&1; then
        cat "$root/$dir/build.log"
        echo "test.sh: building $dir failed" >&2
        return 1
    fi
    local status=0
    (cd "$root/$dir" && ctest --output-on-failure -j"$jobs") >"$root/$dir/ctest.log" 2>&1 ||
        status=$?
    grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$|^ *Start +[0-9]+: |^$' \
        "$root/$dir/ctest.log" || true
    return "$status"
}

build_and_test build -DCMAKE_BUILD_TYPE=Release -DVORLANE_SANITIZE=OFF -DVORLANE_TESTS=ON

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=ON -DVORLANE_TESTS=ON

# The debugger plug-in: Marlowick.dll, then its scenarios in the Windows test host under Wine.
echo "== build-plugin"
"$root/scripts/build-plugin.sh"
"$root/plugin/tests/host/run.sh" "$root/build-plugin"

# Fuzzing: the libFuzzer target, built with clang, runs for a bounded time from the committed seed
# corpus (new inputs go to a scratch directory in the build). A crash, a sanitizer report or a
# failed check in the target fails the run, and its log is shown.
fuzz_seconds="${VORLANE_FUZZ_SECONDS:-60}"
echo "== build-fuzz (${fuzz_seconds}s)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=Debug \
    -DVORLANE_FUZZ=ON -DVORLANE_TESTS=OFF -DVORLANE_BENCHMARKS=OFF
cmake --build "$root/build-fuzz" --target decode_fuzzer elf_fuzzer pe_coff_fuzzer mach_o_fuzzer \
    universal_fuzzer object_seeds -j"$jobs"
mkdir -p "$root/build-fuzz/corpus"
if ! "$root/build-fuzz/fuzz/decode_fuzzer" -max_total_time="$fuzz_seconds" -max_len=24 \
    -timeout=10 -artifact_prefix="$root/build-fuzz/" "$root/build-fuzz/corpus" "$root/fuzz/corpus" >"$root/build-fuzz/fuzz.log" 2>&1; then
    tail -n 60 "$root/build-fuzz/fuzz.log" >&2
    echo "test.sh: the fuzzer found a failing input (see build-fuzz/fuzz.log)" >&2
    exit 1
fi
tail -n 1 "$root/build-fuzz/fuzz.log"

# The object-file readers' fuzzers, each for a bounded time from the seeds object_seeds writes
# (small files of its format) and its own scratch corpus.
object_seconds="${VORLANE_OBJECT_FUZZ_SECONDS:-15}"
echo "== object-file fuzzers (${object_seconds}s each)"
rm -rf "$root/build-fuzz/object-seeds"
"$root/build-fuzz/fuzz/object_seeds" "$root/build-fuzz/object-seeds"
for reader in elf pe_coff mach_o universal; do
    mkdir -p "$root/build-fuzz/corpus-$reader"
    log="$root/build-fuzz/$reader-fuzz.log"
    if ! "$root/build-fuzz/fuzz/${reader}_fuzzer" -max_total_time="$object_seconds" -max_len=16384 \
        -timeout=10 -artifact_prefix="$root/build-fuzz/$reader-" "$root/build-fuzz/corpus-$reader" \
        "$root/build-fuzz/object-seeds/$reader" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "test.sh: the $reader fuzzer found a failing input (see build-fuzz/$reader-fuzz.log)" >&2
        exit 1
    fi
    echo "$reader: $(tail -n 1 "$log")"
done

echo "test.sh: all tests passed"
