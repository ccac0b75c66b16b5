#!/usr/bin/env bash
# Measures the engine of two revisions side by side on the benchmark's real code sections.
#
#   scripts/compare-speed.sh OLD_REV [NEW_REV]
#
# Builds the engine's shared library of OLD_REV and of NEW_REV (default: the working tree,
# uncommitted changes included), loads both into one process pinned to one core and sweeps the
# code sections of the 32-bit C library, a 64-bit release build and a 32-bit mingw DLL with MASM
# text and with AT&T text, segments and 0x numbers, by the benchmark's chunk-min method (see
# scripts/compare_speed.cpp). Prints MB/s of each and the new revision's gain over the old.
# Environment: COMPARE_CPU (default the last allowed core), COMPARE_SWEEPS (default 15).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script=compare-speed.sh
cpu="${COMPARE_CPU:-$(taskset -cp $$ | sed 's/.*[,-]//')}"
sweeps="${COMPARE_SWEEPS:-15}"

# shellcheck source=engine-revisions.sh
source "$root/scripts/engine-revisions.sh"
prepare_revisions "$@"
g++ -std=c++20 -O2 -I"$root/engine" -I"$root/bench" "$root/scripts/compare_speed.cpp" -o "$work/compare_speed" -ldl

corpora=()
while read -r file name mode; do
    objcopy -O binary --only-section=.text "$file" "$work/$name.text"
    suffix=""
    if [[ $mode == 64 ]]; then suffix=@64; fi
    corpora+=("$work/$name.text$suffix")
done < <(code_sections)

"$work/compare_speed" "$cpu" "$sweeps" "${corpora[@]}" -- "$work/old.so" "$work/new.so" |
    sed "s|$work/||g"
