#!/usr/bin/env bash
# Compares the new pipeline's records with the engine's, field by field, in one process
# (scripts/core_parity.cpp, which lists the tool's arguments).
#
#   scripts/core-parity.sh [-B BUILD_DIR] [ARGUMENTS...]
#
# Builds the core_parity target in BUILD_DIR (default: build; configured when it is not yet)
# and runs it with ARGUMENTS. Without an input among them (--file, --random, --sweep) it runs
# each of: the opcode sweep, a slice from the middle of each real code section (the 32-bit C
# library, a 64-bit release build, a 32-bit mingw DLL) and random bytes, in both modes, with the
# other ARGUMENTS (--no-text, --cases complete, --map 0f, ...). Exits 1 when any run differs.
# Environment: PARITY_SLICE (bytes per section, default 65536).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script=core-parity.sh
build="$root/build"
if [[ "${1:-}" == "-B" ]]; then
    build="$(realpath -m "$2")"
    shift 2
fi
slice="${PARITY_SLICE:-65536}"
mkdir -p "$build"
log="$build/core-parity-build.log"

if ! {
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=ON \
            -DVORLANE_BENCHMARKS=OFF
    fi
    cmake --build "$build" --target core_parity -j8
} >"$log" 2>&1; then
    cat "$log" >&2
    echo "$script: building core_parity failed" >&2
    exit 2
fi
tool="$build/core_parity"

for arg in "$@"; do
    case "$arg" in
        --file | --random | --bytes | --sweep) exec "$tool" "$@" ;;
    esac
done

# shellcheck source=engine-revisions.sh
source "$root/scripts/engine-revisions.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
run() {
    echo "== $*"
    "$tool" "$@" || status=1
}
run --sweep "$@"
while read -r file name _; do
    objcopy -O binary --only-section=.text "$file" "$work/$name.text"
    size="$(stat -c %s "$work/$name.text")"
    skip=$((size > slice ? (size - slice) / 2 : 0))
    dd if="$work/$name.text" of="$work/$name.bin" iflag=skip_bytes,count_bytes skip="$skip" \
        count="$slice" status=none
    run --file "$work/$name.bin" "$@"
done < <(code_sections)
run --random "$slice" "$@"
exit "$status"
