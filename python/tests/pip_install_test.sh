#!/usr/bin/env bash
# Follows python/README.md on a copy of the sources: a virtual environment on Debian's
# interpreter, pip offline without build isolation, then a few bytes disassembled.
# Usage: pip_install_test.sh SOURCE_DIR PYTHON
set -euo pipefail
source_dir="$1"
python="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp -r "$source_dir/python" "$source_dir/engine" "$source_dir/tool" "$work/"
rm -rf "$work/python/build" "$work/python"/*.egg-info
cd "$work"
"$python" -m venv --system-site-packages env
env/bin/pip install --no-build-isolation --no-index ./python >pip.log 2>&1 ||
    { cat pip.log >&2; exit 1; }
out="$(env/bin/python -c \
    'import vorlane; print([i.text for i in vorlane.disasm(b"\x55\x89\xe5\xc3")])')"
expected="['push ebp', 'mov ebp , esp', 'ret']"
if [[ "$out" != "$expected" ]]; then
    echo "pip_install_test: got $out, expected $expected" >&2
    exit 1
fi
echo "pip_install_test: ok"
