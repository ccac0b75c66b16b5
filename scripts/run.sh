#!/usr/bin/env bash
# Builds the vorlane command and everything `cmake --install build` installs, if needed, and
# disassembles the shipped 32-bit sample.
# Extra arguments go to vorlane before the file name, e.g.: scripts/run.sh --json -n 5
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
log="$build/run-build.log"
mkdir -p "$build"

# shellcheck source=install-deps.sh
source "$root/scripts/install-deps.sh"

# Keep the build quiet unless it fails.
if ! {
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
    fi
    # The command, and the libraries and Python module, so that `cmake --install build` works.
    cmake --build "$build" --target vorlane_installable -j"$(nproc)"
} >"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: building vorlane failed" >&2
    exit 1
fi

# The sample is assembled from its source whenever the source is newer.
source_file="$root/samples/sample32.s"
sample="$build/sample32.bin"
if [[ ! -f "$sample" || "$source_file" -nt "$sample" ]]; then
    as --32 -o "$build/sample32.o" "$source_file"
    objcopy -O binary -j .text "$build/sample32.o" "$sample"
fi

exec "$build/vorlane" "$@" "$sample"
