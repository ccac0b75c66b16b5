#!/usr/bin/env bash
# Installs the Debian packages the build needs, when run as root and any of them is missing.
# Sourced by run.sh and test.sh.
vorlane_packages=(cmake gcc g++ make libgtest-dev libbenchmark-dev binutils)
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
