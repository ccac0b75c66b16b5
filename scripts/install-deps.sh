#!/usr/bin/env bash
# Installs the Debian packages the build needs, when run as root and any of them is missing.
# Sourced by run.sh and test.sh.
vorlane_packages=(cmake gcc g++ make libgtest-dev libbenchmark-dev binutils)
# The command reads ELF through libelf; its tests build 32-bit and Windows executables.
vorlane_packages+=(libelf-dev gcc-multilib gcc-mingw-w64-i686)
# The install test and the Python module (built and tested with Debian's /usr/bin/python3).
vorlane_packages+=(pkg-config python3-dev python3-setuptools python3-pip python3-venv python3-pytest)
# The fuzzer: clang with libFuzzer and the sanitizer run-times.
vorlane_packages+=(clang libclang-rt-dev)
# The benchmark: its corpora (code sections of the 32-bit C library and a 32-bit mingw DLL) and
# the peer disassemblers it measures against.
vorlane_packages+=(libc6-i386 gcc-mingw-w64-i686-win32-runtime libzydis-dev libcapstone-dev)
# gcc -m32 for the 32-bit compiled fixtures (the listings and the differential test against
# objdump, which comes with binutils).
vorlane_packages+=(gcc-multilib)
if [[ "$(id -u)" -eq 0 ]]; then
    vorlane_missing=()
    for package in "${vorlane_packages[@]}"; do
        if ! dpkg -s "$package" >/dev/null 2>&1; then
            vorlane_missing+=("$package")
        fi
    done
    if [[ ${#vorlane_missing[@]} -gt 0 ]]; then
        echo "installing ${vorlane_missing[*]}" >&2
        apt-get update >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
            "${vorlane_missing[@]}" >&2
    fi
fi

# The debugger plug-in's cross compiler, Wine and Xvfb.
# shellcheck source=install-plugin-deps.sh
source "$(dirname "${BASH_SOURCE[0]}")/install-plugin-deps.sh"
