#!/usr/bin/env bash
# Run inside the test namespace (tests/netns-run): the packaged simulator serves an
# S7 parameter file as plc-s7-1, and the client connects to it, receives and sends.
# Arguments: the scratch root, the library dir below usr/, the client, the file.
set -euo pipefail

root=$1 libdir=$2 app=$3 param=$4
export LD_LIBRARY_PATH=$root/usr/$libdir
log=$(mktemp "${TMPDIR:-/tmp}/vexlor-sim.XXXXXX")

"$root/usr/bin/vexlor-plcsim" --param "$param" --address plc-s7-1 >"$log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -f "$log"' EXIT

# It prints its "serving" line once its ports are open; 10 s at most.
for _ in $(seq 100); do
    grep -q serving "$log" && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
done
grep -q serving "$log" || { cat "$log"; echo "served-check: the simulator did not start"; exit 1; }

"$app" "$param" plc-s7-1 --connect
