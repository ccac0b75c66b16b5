#!/usr/bin/env bash
# Builds the debugger plug-in Marlowick.dll (32-bit Windows, cross-compiled with mingw-w64) and
# its Windows test host in build-plugin/, and prints the DLL's path.
# Run as root, it first installs the Debian packages it needs when any is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-plugin"
log="$build/build.log"
mkdir -p "$build"

# shellcheck source=install-deps.sh
source "$root/scripts/install-deps.sh"

# Keep the build quiet unless it fails.
if ! {
    cmake -S "$root/plugin" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/plugin/cmake/i686-w64-mingw32.cmake"
    cmake --build "$build" -j"$(nproc)"
} >"$log" 2>&1; then
    cat "$log" >&2
    echo "build-plugin.sh: building Marlowick.dll failed" >&2
    exit 1
fi
echo "$build/Marlowick.dll"
