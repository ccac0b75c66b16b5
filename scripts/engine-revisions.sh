# Sourced by the scripts that set two revisions of the engine side by side. The caller sets
# `root` (the repository) and `script` (its name, for messages), then runs
# prepare_revisions "$@".

# prepare_revisions OLD_REV [NEW_REV]: checks the arguments, installs what the builds need,
# makes the scratch directory `work` (removed on exit) and builds $work/old.so from OLD_REV
# and $work/new.so from NEW_REV or, without it, from the working tree. Sets old_rev and new_rev.
prepare_revisions() {
    if [[ $# -lt 1 || $# -gt 2 ]]; then
        echo "usage: scripts/$script OLD_REV [NEW_REV]" >&2
        exit 2
    fi
    old_rev="$1"
    new_rev="${2:-}"
    # shellcheck source=install-deps.sh
    source "$root/scripts/install-deps.sh"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    build_revision "$old_rev" old
    build_revision "$new_rev" new
}

# build_engine SOURCE_DIR NAME: a Release build of the engine's shared library as $work/NAME.so.
build_engine() {
    local source="$1" name="$2" build="$work/build-$2"
    if ! {
        cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF \
            -DVORLANE_BENCHMARKS=OFF
        cmake --build "$build" --target vorlane_shared -j"$(nproc)"
    } >"$work/$name.log" 2>&1; then
        cat "$work/$name.log" >&2
        echo "$script: building $name failed" >&2
        exit 2
    fi
    local library
    library="$(find "$build" -name 'libvorlane.so*' -type f | head -n 1)"
    if [[ -z "$library" ]]; then
        echo "$script: the $name build made no libvorlane.so" >&2
        exit 2
    fi
    cp "$library" "$work/$name.so"
}

# build_revision REV NAME: $work/NAME.so from the tree of REV, or from the working tree
# (uncommitted changes included) when REV is empty. The working tree is never touched.
build_revision() {
    local rev="$1" name="$2"
    if [[ -z "$rev" ]]; then
        build_engine "$root" "$name"
        return
    fi
    mkdir -p "$work/$name"
    git -C "$root" archive "$rev" | tar -x -C "$work/$name"
    build_engine "$work/$name" "$name"
}

# The real code sections measured and compared: the 32-bit C library, a 64-bit release build
# (the C++ standard library), a 32-bit mingw DLL. Prints "FILE NAME MODE" for those installed.
code_sections() {
    local mingw
    mingw="$(compgen -G '/usr/lib/gcc/i686-w64-mingw32/*-win32/libstdc++-6.dll' | head -n 1 || true)"
    local file name mode
    while read -r file name mode; do
        if [[ -f "$file" ]]; then
            echo "$file $name $mode"
        else
            echo "$script: $file is missing, skipping it" >&2
        fi
    done <<LIST
/lib32/libc.so.6 libc32 32
$(gcc -print-file-name=libstdc++.so.6) release64 64
${mingw:-/usr/lib/gcc/i686-w64-mingw32/none/libstdc++-6.dll} mingw32 32
LIST
}
