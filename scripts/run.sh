#!/usr/bin/env bash
# Builds the vorlane command and everything `cmake --install build` installs, if needed, and
# disassembles a FILE given among the arguments, or else the shipped 32-bit sample.
# The arguments go to vorlane: scripts/run.sh --json -n 5, scripts/run.sh -s att /bin/ls.
# Run as root, it first installs what the command needs (a compiler, cmake, libelf, libdw, binutils).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
log="$build/run-build.log"
mkdir -p "$build"

# shellcheck source=install-deps.sh
vorlane_command_only=1 source "$root/scripts/install-deps.sh"

# Keep the build quiet unless it fails. A build directory that scripts/test.sh made is used as
# it is; a new one is set up without the tests and benchmarks, whose packages run.sh does not
# install.
if ! {
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF \
            -DVORLANE_BENCHMARKS=OFF
    fi
    # The command, and the libraries and Python module, so that `cmake --install build` works.
    cmake --build "$build" --target vorlane_installable -j"$(nproc)"
} >"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: building vorlane failed" >&2
    exit 1
fi

# An input among the arguments: -x/--hex bytes, "-" (standard input), an existing file, or
# whatever follows "--". Otherwise the sample is the input.
has_input=0
after_dashes=0
for argument in "$@"; do
    if [[ $after_dashes == 1 ]]; then
        has_input=1
    elif [[ "$argument" == -- ]]; then
        after_dashes=1
    elif [[ "$argument" == - || "$argument" == -x* || "$argument" == --hex* ||
        "$argument" == -h || "$argument" == --help ]]; then
        has_input=1
    elif [[ "$argument" != -* && -e "$argument" ]]; then
        has_input=1
    fi
done
if [[ $has_input == 1 ]]; then
    exec "$build/vorlane" "$@"
fi

# The sample is assembled from its source whenever the source is newer.
source_file="$root/samples/sample32.s"
sample="$build/sample32.bin"
if [[ ! -f "$sample" || "$source_file" -nt "$sample" ]]; then
    as --32 -o "$build/sample32.o" "$source_file"
    objcopy -O binary -j .text "$build/sample32.o" "$sample"
fi

exec "$build/vorlane" "$@" "$sample"
