#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the README's C example against the
# installed package twice, through find_package(Vorlane) and through pkg-config, and runs both.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR [compiler flags for the example...]
set -euo pipefail

source_dir="$1"
build_dir="$2"
shift 2
flags="$*"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() {
    echo "install_test: $*" >&2
    exit 1
}

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"

# The shared library exports the two interfaces and nothing else.
exported="$(nm -D --defined-only "$prefix"/lib*/libvorlane.so | awk '{print $3}')"
expected="$(printf '%s\n' decode_instruction vorlane_decode vorlane_format vorlane_isa_count \
    vorlane_isa_level vorlane_isa_name vorlane_mnemonic_count vorlane_mnemonic_name \
    vorlane_register_name)"
[[ "$(sort <<<"$exported")" == "$expected" ]] || fail "libvorlane.so exports: $exported"
[[ -f "$prefix/include/vorlane.h" && "$(find "$prefix/include" -type f | wc -l)" -eq 1 ]] ||
    fail "the installed headers are not vorlane.h alone"

# The first C block of the README is the example; the text block after it is its output.
awk '/^```c$/ {on = 1; next} on && /^```$/ {exit} on' "$source_dir/README.md" >"$work/example.c"
awk '/^```c$/ {c = 1} c && /^```text$/ {on = 1; next} on && /^```$/ {exit} on' \
    "$source_dir/README.md" >"$work/expected.txt"
[[ -s "$work/example.c" && -s "$work/expected.txt" ]] || fail "no C example in the README"

# The README's build-tree commands, run against this build: the shared one must really link
# libvorlane.so (a -l option would quietly take libvorlane.a when the .so is missing).
grep '^cc -std=c11 -Ibuild/include ' "$source_dir/README.md" >"$work/in_tree.sh" ||
    fail "no build-tree commands in the README"
while read -r command; do
    command="${command//\"\$PWD\/build\"/\"$build_dir\"}"
    command="${command//build\//$build_dir/}"
    command="${command/cc -std=c11 /cc -std=c11 $flags }"
    (cd "$work" && rm -f example && eval "$command" >"$work/in_tree.txt") ||
        fail "the README's build-tree command failed: $command"
    diff -uZ "$work/expected.txt" "$work/in_tree.txt" || fail "wrong output from: $command"
    if [[ "$command" == *rpath* ]]; then
        readelf -d "$work/example" | grep -q 'NEEDED.*libvorlane\.so' ||
            fail "the build-tree example does not link libvorlane.so: $command"
    fi
done <"$work/in_tree.sh"

mkdir "$work/consumer"
cp "$work/example.c" "$work/consumer/"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(example LANGUAGES C)
find_package(Vorlane 0.1 REQUIRED)
add_executable(example example.c)
target_link_libraries(example PRIVATE Vorlane::vorlane)
CMAKE
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/consumer.log" ||
    { cat "$work/consumer.log" >&2; fail "find_package(Vorlane) failed"; }
cmake --build "$work/consumer/build" >>"$work/consumer.log" ||
    { cat "$work/consumer.log" >&2; fail "building against Vorlane::vorlane failed"; }
"$work/consumer/build/example" >"$work/find_package.txt"
diff -uZ "$work/expected.txt" "$work/find_package.txt" || fail "find_package build: wrong output"

export PKG_CONFIG_PATH="$(dirname "$prefix"/lib*/pkgconfig/vorlane.pc)"
# shellcheck disable=SC2046,SC2086
cc -std=c11 $flags $(pkg-config --cflags vorlane) "$work/example.c" \
    $(pkg-config --libs vorlane) -o "$work/example_pc"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir vorlane)" "$work/example_pc" >"$work/pkg_config.txt"
diff -uZ "$work/expected.txt" "$work/pkg_config.txt" || fail "pkg-config build: wrong output"

# The installed command runs from the prefix.
[[ "$("$prefix/bin/vorlane" -x 90)" == "00401000  90                             nop" ]] ||
    fail "the installed vorlane command does not run"
# So does the Python module, when the build made it.
if [[ -d "$prefix/lib/python3/dist-packages/vorlane" ]]; then
    [[ "$(PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 -c \
        'import vorlane; print(next(vorlane.disasm(b"\x90")).text)')" == "nop" ]] ||
        fail "the installed Python module does not run"
fi
# The Debian package holds the same tree under /usr.
if command -v dpkg-deb >/dev/null; then
    (cd "$build_dir" && cpack -G DEB -B "$work/deb") >"$work/cpack.log" ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
    dpkg-deb -x "$work"/deb/vorlane_*.deb "$work/root"
    for file in usr/include/vorlane.h usr/bin/vorlane usr/lib/libvorlane.a \
        usr/lib/libvorlane.so.0.1 usr/lib/pkgconfig/vorlane.pc usr/lib/cmake/Vorlane/VorlaneConfig.cmake; do
        [[ -e "$work/root/$file" ]] || fail "the Debian package has no /$file"
    done
    if [[ -d "$prefix/lib/python3/dist-packages/vorlane" ]]; then
        [[ -d "$work/root/usr/lib/python3/dist-packages/vorlane" ]] ||
            fail "the Debian package has no Python module"
    fi
fi
echo "install_test: ok"
