#!/usr/bin/env bash
# Measures the vorlane command against objdump -d on the same files: MB/s of code (the bytes of
# the executable sections) with one thread and with all cores, best of RUNS runs (default 5),
# the output going to /dev/null. Uses the Release build in build/ (scripts/run.sh makes one).
#   scripts/bench-command.sh [FILE...]     default: the C library and libLLVM, when installed
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorlane="${VORLANE:-$root/build/vorlane}"
runs="${RUNS:-5}"
cores="$(nproc)"
if [[ ! -x "$vorlane" ]]; then
    echo "bench-command.sh: no $vorlane (build it with scripts/run.sh)" >&2
    exit 2
fi
files=("$@")
if [[ ${#files[@]} -eq 0 ]]; then
    # The C library and the largest libLLVM, each once (the names are links).
    mapfile -t files < <(for candidate in /usr/lib/x86_64-linux-gnu/libc.so.6 \
        $(ls -S /usr/lib/x86_64-linux-gnu/libLLVM-*.so.1 2>/dev/null | head -n 1); do
        [[ -f "$candidate" ]] && realpath "$candidate"
    done)
fi

# best_seconds COMMAND...: the shortest wall time of $runs runs, in seconds.
best_seconds() {
    local best=0 start end took
    for ((i = 0; i < runs; ++i)); do
        start="$(date +%s%N)"
        "$@" >/dev/null
        end="$(date +%s%N)"
        took=$((end - start))
        if ((best == 0 || took < best)); then best=$took; fi
    done
    awk -v ns="$best" 'BEGIN { printf "%.6f", ns / 1e9 }'
}

# code_bytes FILE: the sizes of its sections flagged CODE.
code_bytes() {
    local total=0 name address size flags
    while read -r name address size flags; do
        if [[ " $flags " == *" CODE "* ]]; then total=$((total + 16#$size)); fi
    done < <("$vorlane" --list-sections "$1" | tail -n +2)
    echo "$total"
}

printf '| file (size) | code MB | vorlane -j 1 | vorlane -j %s | objdump -d | -j 1 / objdump |\n' "$cores"
printf '| --- | ---: | ---: | ---: | ---: | ---: |\n'
for file in "${files[@]}"; do
    bytes="$(code_bytes "$file")"
    one="$(best_seconds "$vorlane" -j 1 "$file")"
    all="$(best_seconds "$vorlane" -j "$cores" "$file")"
    peer="$(best_seconds objdump -d "$file")"
    awk -v name="$(basename "$file")" -v size="$(stat -L -c %s "$file")" -v bytes="$bytes" \
        -v one="$one" -v all="$all" -v peer="$peer" 'BEGIN {
            printf "| %s (%.0f MB) | %.1f | %.1f MB/s | %.1f MB/s | %.1f MB/s | %.1f× |\n",
                name, size / 1e6, bytes / 1e6, bytes / 1e6 / one, bytes / 1e6 / all,
                bytes / 1e6 / peer, peer / one }'
done
