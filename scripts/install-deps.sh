#!/usr/bin/env bash
# Installs the Debian packages the build needs, when run as root and any of them is missing.
# Sourced by run.sh, test.sh and the other build scripts. A script that sets
# vorlane_command_only=1 before sourcing it gets only what the vorlane command needs.
# apt's output goes to a log file; a failed install shows it.

# The command and the engine's libraries: a compiler, cmake, libelf for the relocations and
# address names of ELF files, libdw for their DWARF line tables, and binutils to assemble the
# sample.
vorlane_packages=(cmake gcc g++ make binutils libelf-dev libdw-dev)
if [[ "${vorlane_command_only:-0}" != 1 ]]; then
    vorlane_packages+=(libgtest-dev libbenchmark-dev)
    # The tests build 32-bit and Windows executables (32- and 64-bit PE images and COFF objects);
    # gcc -m32 also builds the 32-bit compiled fixtures (the listings and the differential test
    # against objdump, from binutils).
    vorlane_packages+=(gcc-multilib gcc-mingw-w64-i686 gcc-mingw-w64-x86-64)
    # The install test and the Python module (built and tested with Debian's /usr/bin/python3).
    vorlane_packages+=(pkg-config python3-dev python3-setuptools python3-pip python3-venv
        python3-pytest)
    # The fuzzer: clang with libFuzzer and the sanitizer run-times.
    vorlane_packages+=(clang libclang-rt-dev)
    # The benchmark: its corpora (code sections of the 32-bit C library and a 32-bit mingw DLL)
    # and the peer disassemblers it measures against.
    vorlane_packages+=(libc6-i386 gcc-mingw-w64-i686-win32-runtime libzydis-dev libcapstone-dev)
    # The debugger plug-in: mingw-w64 for the 32-bit Windows DLL, 32-bit Wine and Xvfb for the
    # test host, ImageMagick for the screenshot of the options dialog.
    vorlane_packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 xvfb xauth
        imagemagick)
fi
if [[ "$(id -u)" -eq 0 ]]; then
    vorlane_missing=()
    for package in "${vorlane_packages[@]}"; do
        if ! dpkg -s "$package" >/dev/null 2>&1; then
            vorlane_missing+=("$package")
        fi
    done
    if [[ ${#vorlane_missing[@]} -gt 0 ]]; then
        vorlane_apt_log="${TMPDIR:-/tmp}/vorlane-apt.log"
        echo "installing ${vorlane_missing[*]} (apt's output: $vorlane_apt_log)" >&2
        if ! {
            # 32-bit Wine comes from the i386 architecture.
            if [[ " ${vorlane_missing[*]} " == *":i386 "* ]] &&
                ! dpkg --print-foreign-architectures | grep -qx i386; then
                dpkg --add-architecture i386
            fi
            apt-get update &&
                DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
                    "${vorlane_missing[@]}"
        } >"$vorlane_apt_log" 2>&1; then
            cat "$vorlane_apt_log" >&2
            echo "install-deps.sh: installing the packages failed" >&2
            exit 1
        fi
    fi
fi
