#!/usr/bin/env bash
# Runs every benchmark of a release build (bench/*/), each inside the test namespace
# (tests/netns-run: the simulated controllers need loopback addresses and ports 102
# and 502), keeps the medians of their repetitions as JSON and prints one table of
# library against reference (scripts/bench-table.py).
#
#   scripts/bench-run.sh BUILD_DIR
#
# VEXLOR_BENCH_REPETITIONS (default 30) and VEXLOR_BENCH_MIN_TIME (seconds per
# repetition, default 0.05) trade time for steadier figures.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
results=$build/bench-results
repetitions=${VEXLOR_BENCH_REPETITIONS:-30}
min_time=${VEXLOR_BENCH_MIN_TIME:-0.05}

rm -rf "$results"
mkdir -p "$results"

# The CPUs with the most idle time over one second, CPU 0 (interrupts) last, as many
# as asked for: the machine may be busy with other work, and a shared CPU spreads the
# figures.
idlest_cpus() {
    python3 - "$1" <<'EOF'
import os, sys, time

def idle():
    times = {}
    with open("/proc/stat") as stat:
        for line in stat:
            fields = line.split()
            if fields[0].startswith("cpu") and fields[0][3:].isdigit():
                times[int(fields[0][3:])] = int(fields[4]) + int(fields[5])
    return times

before = idle()
time.sleep(1)
after = idle()
cpus = [c for c in sorted(os.sched_getaffinity(0)) if c in before and c in after]
cpus.sort(key=lambda c: (c != 0, after[c] - before[c]), reverse=True)
print(",".join(str(c) for c in cpus[:int(sys.argv[1])]))
EOF
}

# Where each benchmark runs:
# - one CPU for the whole process (the default): single-threaded loops.
# - both placements, one run each (VEXLOR_BENCH_PLACEMENT, bench/support/BenchSystem.h):
#   the client/server benchmarks whose servers are threads of the same process. On one
#   CPU a round trip is the work of client plus server; on two, every hop is a wake-up
#   on another CPU (some 20 to 25 us on our virtual CPUs). The count of system calls
#   favours one placement or the other, so the table shows both.
# - not pinned: cluster_bench, whose worker threads and servers must run side by side.
#   group_bench and group_dead_bench run their controllers in the calling thread's loop:
#   both placements.
pinning() {
    case $1 in
        cluster_bench) echo none ;;
        transfer_bench | modbus_raw_bench | modbus_bench | s7_bench | group_bench | group_dead_bench | partition_bench | serve_bench | bridge_bench)
            echo both ;;
        *) echo one ;;
    esac
}

# run NAME BINARY STEM PLACEMENT CPUS: one run of a benchmark into STEM.json.
run() {
    local name=$1 binary=$2 stem=$3 placement=$4 cpus=$5
    local prefix=()
    [[ -n $cpus ]] && prefix=(taskset -c "$cpus")
    echo "== $name (${cpus:+CPU $cpus}${cpus:-not pinned}${placement:+, placement $placement})"
    if ! (cd "$build" && VEXLOR_BENCH_PLACEMENT=$placement \
            "$root/tests/netns-run" "${prefix[@]}" "$binary" \
            --benchmark_repetitions="$repetitions" \
            --benchmark_report_aggregates_only=true \
            --benchmark_enable_random_interleaving=true \
            --benchmark_min_time="$min_time" \
            --benchmark_out="$results/$stem.json" --benchmark_out_format=json \
            >"$results/$stem.txt" 2>&1); then
        echo "   failed, see $results/$stem.txt"
        failed+=("$stem")
    fi
}

failed=()
while IFS= read -r binary; do
    name=$(basename "$binary")
    case $(pinning "$name") in
        none) run "$name" "$binary" "$name" "" "" ;;
        one) run "$name" "$binary" "$name" "" "$(idlest_cpus 1)" ;;
        both)
            run "$name" "$binary" "$name-1cpu" one "$(idlest_cpus 1)"
            run "$name" "$binary" "$name-2cpus" two "$(idlest_cpus 2)"
            ;;
    esac
done < <(find "$build/bench" -mindepth 2 -maxdepth 2 -type f -executable -name '*_bench' | sort)

echo
python3 "$root/scripts/bench-table.py" "$results"/*.json
if ((${#failed[@]} > 0)); then
    echo "Benchmarks that did not run through: ${failed[*]}"
    exit 1
fi
