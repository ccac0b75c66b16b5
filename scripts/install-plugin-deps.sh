#!/usr/bin/env bash
# Installs what the debugger plug-in's build and tests need, when run as root and any of it is
# missing: mingw-w64 for the 32-bit Windows DLL, 32-bit Wine and Xvfb for the test host,
# ImageMagick for the screenshot of the options dialog.
# Sourced by install-deps.sh.
marlowick_packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 xvfb xauth
    imagemagick)
if [[ "$(id -u)" -eq 0 ]]; then
    marlowick_missing=()
    for package in "${marlowick_packages[@]}"; do
        if ! dpkg -s "$package" >/dev/null 2>&1; then
            marlowick_missing+=("$package")
        fi
    done
    if [[ ${#marlowick_missing[@]} -gt 0 ]]; then
        echo "installing ${marlowick_missing[*]}" >&2
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            dpkg --add-architecture i386
        fi
        apt-get update >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
            "${marlowick_missing[@]}" >&2
    fi
fi
