#!/usr/bin/env bash
# Takes a picture of the options dialog as the plug-in shows it under Wine and checks that it
# is not blank. run.sh calls it with its display and Wine prefix:
#
#     plugin/tests/host/screenshot.sh BUILD_DIR OUT.png
#
# docs/options-dialog.png is a copy of such a picture.
set -euo pipefail

build="$1"
out="$2"
dir="$build/runs/screenshot"
rm -rf "$dir" "$out"
mkdir -p "$dir"
cp "$build/Marlowick.dll" "$dir/"

(cd "$dir" && timeout 60 wine "$build/tests/host/host.exe" Marlowick.dll options_screenshot) \
    >"$dir/output.txt" 2>&1 &
host=$!
for _ in $(seq 1 150); do
    [[ -s "$dir/dialog-shown.txt" ]] && break
    sleep 0.2
done
if [[ -s "$dir/dialog-shown.txt" ]]; then
    read -r x y width height <"$dir/dialog-shown.txt"
    sleep 0.5  # the X server shows what Wine has drawn
    import -window root -crop "${width}x${height}+${x}+${y}" +repage "$out" || true
fi
touch "$dir/screenshot-done"
wait "$host" || true

if ! grep -q '^ok options_screenshot' "$dir/output.txt"; then
    echo "screenshot: the dialog was not shown:" && tail -5 "$dir/output.txt"
    exit 1
fi
if [[ ! -s "$out" ]]; then
    echo "screenshot: no picture was taken"
    exit 1
fi
# A blank picture has one colour; the dialog has its frame, caption, text and buttons.
colours=$(identify -format '%k' "$out")
if [[ "$colours" -lt 8 ]]; then
    echo "screenshot: $out is blank ($colours colours)"
    exit 1
fi
echo "screenshot: $out, ${width}x${height}, $colours colours"
