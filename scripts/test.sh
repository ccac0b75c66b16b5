#!/usr/bin/env bash
# Builds everything and runs every test twice: a plain Release build in build/ and an
# AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/.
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
build_and_test() {
    local dir="$1"
    shift
    echo "== $dir"
    cmake -S "$root" -B "$root/$dir" -DVORLANE_BENCHMARKS="$benchmarks" "$@"
    cmake --build "$root/$dir" -j"$jobs"
    (cd "$root/$dir" && ctest --output-on-failure -j"$jobs")
}

build_and_test build -DCMAKE_BUILD_TYPE=Release -DVORLANE_SANITIZE=OFF -DVORLANE_TESTS=ON

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=ON -DVORLANE_TESTS=ON

# The debugger plug-in: Marlowick.dll, then its scenarios in the Windows test host under Wine.
echo "== build-plugin"
"$root/scripts/build-plugin.sh"
"$root/plugin/tests/host/run.sh" "$root/build-plugin"

echo "test.sh: all tests passed"
