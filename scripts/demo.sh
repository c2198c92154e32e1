#!/usr/bin/env bash
# The demo behind `make demo`. Inside a private network namespace (tests/netns-run:
# only loopback, tests/hosts in place of /etc/hosts, so Siemens_Step7Device is
# 127.0.0.10) the PLC simulator serves the AllTypes parameter file; the generated
# test program runs against it from examples/AllTypes and must print AllTypesDU as
# its only line and end with 0; then the example client moves values both ways.
#
# Usage: scripts/demo.sh [BUILD_DIR]     (default: build, with the programs built)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
example="$root/examples/AllTypes"
plcsim="$build/tools/plcsim/vexlor-plcsim"
test_program="$build/examples/AllTypes/alltypes-test"
client="$build/examples/AllTypes/alltypes-client"

if [[ ${VEXLOR_IN_NETNS:-} != 1 ]]; then
    for program in "$plcsim" "$test_program" "$client"; do
        if [[ ! -x $program ]]; then
            echo "demo: $program is missing; build it first (make demo does)" >&2
            exit 1
        fi
    done
    exec "$root/tests/netns-run" bash "$0" "$build"
fi

work=$(mktemp -d)
sim_pid=
stop_simulator() {
    [[ -n $sim_pid ]] || return 0
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
}
trap 'stop_simulator; rm -rf "$work"' EXIT

section() { printf '\n=== %s\n' "$*"; }
quote() { sed 's/^/    | /' "$1"; }
fail() {
    echo "demo: FAILED: $*" >&2
    exit 1
}

section "PLC simulator: vexlor-plcsim --param fakeParamFile.vexlorparam --address Siemens_Step7Device"
"$plcsim" --param "$example/fakeParamFile.vexlorparam" --address Siemens_Step7Device \
    >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q "serving" "$work/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q "serving" "$work/sim.out" || {
    quote "$work/sim.out"
    fail "the simulator did not start"
}
quote "$work/sim.out"

section "Generated test program, run in examples/AllTypes: alltypes-test"
status=0
(cd "$example" && "$test_program") >"$work/test.out" 2>"$work/test.err" || status=$?
echo "standard output:"
quote "$work/test.out"
echo "exit status: $status"
echo "standard error (the program selects the ERROR topic): the one record of the connect,"
echo "which names the connection; the master download and the checksum comparison that"
echo "follow succeed:"
quote "$work/test.err"
[[ $status == 0 ]] || fail "the test program ended with status $status"
printf 'AllTypesDU\n' | cmp -s - "$work/test.out" ||
    fail "the test program's standard output is not exactly the line AllTypesDU"
echo "OK: AllTypesDU was the only line of standard output, and the exit status 0."

section "Example client, run in examples/AllTypes: alltypes-client"
echo "(its standard error shows the connect's record; an Int8 prints as a character, and"
echo " cat -v shows a zero one as ^@)"
(cd "$example" && "$client") 2>&1 | cat -v || fail "the example client ended with an error"

stop_simulator
section "Simulator stopped. Demo complete."
