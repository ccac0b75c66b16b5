#!/usr/bin/env bash
# Proves that two revisions of the engine give the same output, byte for byte.
#
#   scripts/compare-output.sh OLD_REV [NEW_REV]
#
# Builds the engine of OLD_REV and of NEW_REV (default: the working tree, uncommitted changes
# included) in a temporary directory, then decodes every byte offset of slices of real code
# sections (the 32-bit C library, a 64-bit release build, a 32-bit mingw DLL) and of random
# bytes through both, in 16-, 32- and 64-bit mode, every syntax, every option on and off, and
# byte limits 0 and 1-15, comparing the result and the whole record (see
# scripts/compare_output.cpp).
# Prints the first difference and exits 1, or exits 0 when there is none.
# Environment: COMPARE_SLICE (bytes per section, default 65536), COMPARE_JOBS.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script=compare-output.sh
slice="${COMPARE_SLICE:-65536}"
jobs="${COMPARE_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}"

# shellcheck source=engine-revisions.sh
source "$root/scripts/engine-revisions.sh"
prepare_revisions "$@"
g++ -std=c++20 -O2 -I"$root/engine" "$root/scripts/compare_output.cpp" -o "$work/compare_output" -ldl

# Corpora: a slice from the middle of each code section, and random bytes.
section_slice() {
    local file="$1" name="$2"
    objcopy -O binary --only-section=.text "$file" "$work/$name.text"
    local size
    size="$(stat -c %s "$work/$name.text")"
    local skip=$(((size > slice ? (size - slice) / 2 : 0) / 4096))
    dd if="$work/$name.text" of="$work/$name.bin" bs=4096 skip="$skip" \
        count=$(((slice + 4095) / 4096)) status=none
    truncate -s "$slice" "$work/$name.bin"
    corpora+=("$work/$name.bin")
}
corpora=()
while read -r file name _; do
    section_slice "$file" "$name"
done < <(code_sections)
# Random bytes from a fixed seed, made by the comparer itself.
corpora+=("random:$slice")

# Each corpus in `jobs` ranges, all at once; the report is the first difference in corpus order.
part=$(((slice + jobs - 1) / jobs))
runs=()
for corpus in "${corpora[@]}"; do
    for ((first = 0; first < slice; first += part)); do
        out="$work/run-${#runs[@]}.out"
        "$work/compare_output" "$work/old.so" "$work/new.so" "$corpus" 401000 "$first" \
            $((first + part)) >"$out" 2>&1 &
        runs+=("$!:$out")
    done
done
status=0
for run in "${runs[@]}"; do
    if ! wait "${run%%:*}"; then status=1; fi
done
if [[ $status -ne 0 ]]; then
    for run in "${runs[@]}"; do
        out="${run#*:}"
        if ! grep -q 'no difference' "$out"; then
            sed "s|$work/||g" "$out"
            break
        fi
    done
    echo "compare-output.sh: $old_rev and ${new_rev:-the working tree} differ" >&2
    exit 1
fi
decodes="$(awk '{ n += $(NF - 3) } END { print n }' "$work"/run-*.out)"
echo "compare-output.sh: $decodes decodes of ${#corpora[@]} corpora, no difference between" \
    "$old_rev and ${new_rev:-the working tree}"
