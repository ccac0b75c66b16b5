#!/usr/bin/env bash
# Runs the plug-in's scenarios in the Windows test host under Wine, with the DLL and host builds
# of BUILD_DIR (scripts/build-plugin.sh makes them):
#
#     plugin/tests/host/run.sh BUILD_DIR
#
# One fresh Wine prefix under BUILD_DIR and one host run per row of RUNS, each in a folder of its
# own that holds Marlowick.dll and, where the row gives one, the settings file Marlowick.txt.
# Without a display it runs itself under xvfb-run, since the host has a window.
set -euo pipefail

build="$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)"
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

# name | host build | settings file (printf format, - for none) | scenarios
RUNS=(
    "main|host|-|startup image_large patched_sites host_data_writable mode_off global_disasm shortcuts actions local_disasm size_unknown unknown_opcode failed_read host_option"
    "masm|host|0001|pane_text"
    "goasm|host|0101|pane_text"
    "nasm|host|0201|pane_text"
    "att|host|0301|pane_text"
    "uppercase-prefixed|host|1211|pane_text"
    "settings-blank-line-feed|host|1 2\\n|settings_file"
    "settings-two-bytes|host|13|settings_file"
    "panel|host|-|features_panel heading_colour about_box options_dialog"
    "options-1312|host|1312|options_dialog"
    "options-0110|host|0110|options_dialog"
    "options-0201|host|0201|options_dialog"
    "small-image|host-small|-|startup image_small patched_sites host_data_writable global_disasm features_panel heading_colour"
    "no-selection-signature|host-no-selection|-|startup patched_sites host_data_writable global_disasm features_panel heading_colour"
    "no-draw-signature|host-no-draw|-|startup patched_sites host_data_writable global_disasm features_panel heading_colour"
)

export WINEPREFIX="$build/wineprefix"
# A crash ends the host at once instead of waiting in the debugger.
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
rm -rf "$WINEPREFIX" "$build/runs"
mkdir -p "$build/runs" "$WINEPREFIX"
# One Wine server for every run; it goes when the runs are done.
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1

passed=0
failed=0

# The DLL exports exactly the five entry points and imports system DLLs only.
dll_table="$(i686-w64-mingw32-objdump -p "$build/Marlowick.dll")"
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' <<<"$dll_table" |
    sort | tr '\n' ' ')"
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dll_table")"
want_exports="_IMMDBG_Pluginaction _IMMDBG_Plugindata _IMMDBG_Plugininit _IMMDBG_Pluginmenu _IMMDBG_Pluginshortcut "
if [[ "$exports" == "$want_exports" ]]; then
    passed=$((passed + 1))
else
    echo "Marlowick.dll exports: $exports" && failed=$((failed + 1))
fi
if [[ -n "$imports" ]] && ! grep -qviE '^(GDI32|KERNEL32|msvcrt|USER32)\.dll$' <<<"$imports"; then
    passed=$((passed + 1))
else
    echo "Marlowick.dll imports:" $imports && failed=$((failed + 1))
fi

for run in "${RUNS[@]}"; do
    IFS='|' read -r name exe settings scenarios <<<"$run"
    dir="$build/runs/$name"
    mkdir -p "$dir"
    cp "$build/Marlowick.dll" "$dir/"
    if [[ "$settings" != "-" ]]; then
        # shellcheck disable=SC2059  # the settings column is a printf format
        printf "$settings" >"$dir/Marlowick.txt"
    fi
    # shellcheck disable=SC2086  # one argument per scenario
    (cd "$dir" && timeout 120 wine "$build/tests/host/$exe.exe" Marlowick.dll $scenarios) \
        >"$dir/output.txt" 2>&1 || true
    expected=$(wc -w <<<"$scenarios")
    ok=$(grep -c '^ok ' "$dir/output.txt" || true)
    sed -n 's/^\(not \)\{0,1\}ok /'"$name"': &/p; /^    /p' "$dir/output.txt" |
        grep -v ': ok ' || true
    if [[ "$ok" -ne "$expected" ]] && ! grep -q '^not ok ' "$dir/output.txt"; then
        echo "$name: the host did not finish:" && tail -5 "$dir/output.txt"
    fi
    passed=$((passed + ok))
    failed=$((failed + expected - ok))
done
# The options dialog's picture, as docs/options-dialog.png shows it.
if "$(dirname "$0")/screenshot.sh" "$build" "$build/options-dialog.png"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi
echo "plug-in host scenarios: $passed passed, $failed failed"
[[ "$failed" -eq 0 ]]
