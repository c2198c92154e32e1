#!/usr/bin/env bash
# A client for served-check.sh: the packaged Python example, run next to its parameter
# file (the first argument) with the packaged module, must import that module and print
# what the controller sent back.
set -euo pipefail

cd "$(dirname "$1")"
run() { env ${VEXLOR_PYTHON_PRELOAD:+LD_PRELOAD="$VEXLOR_PYTHON_PRELOAD" ASAN_OPTIONS=detect_leaks=0} \
    "$VEXLOR_PYTHON" "$@"; }
where=$(run -c 'import vexlor; print(vexlor.__file__)')
[[ $where == "$PYTHONPATH"/* ]] || { echo "python-example: vexlor imported from $where"; exit 1; }
out=$(run pump.py)
expected=$'running: 0 temperature: 0.0\nspeed: 1450 mode: auto'
[[ $out == "$expected" ]] || { echo "python-example: the example printed: $out"; exit 1; }
