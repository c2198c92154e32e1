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

# The CPU with the most idle time over one second, CPU 0 (interrupts) last: the
# machine may be busy with other work, and a shared CPU spreads the figures.
idlest_cpu() {
    python3 - <<'EOF'
import os, time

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
print(max(cpus, key=lambda c: (c != 0, after[c] - before[c])))
EOF
}

# Where each benchmark runs:
# - one CPU for the whole process (the default): single-threaded loops, and also the
#   client/server benchmarks whose servers are threads of the same process
#   (transfer_bench, modbus_raw_bench, modbus_bench). Measured on our machines (virtual
#   CPUs): a wake-up on another CPU costs some 20 to 25 us per hop, three times a whole
#   Modbus round trip on one CPU, just as spread, and the same constant on both sides
#   of a comparison, which hides the client's own cost. On one CPU a round trip is
#   the work of client plus server, the server's the same for both sides.
# - not pinned: cluster_bench, whose 8 worker threads and 8 servers must run side by
#   side; the 5 ms replies dominate its figures, not where the threads run.
pinning() {
    case $1 in
        cluster_bench) echo none ;;
        *) echo one ;;
    esac
}

failed=()
while IFS= read -r binary; do
    name=$(basename "$binary")
    prefix=()
    if [[ $(pinning "$name") == one ]]; then
        cpu=$(idlest_cpu)
        prefix=(taskset -c "$cpu")
        echo "== $name (CPU $cpu)"
    else
        echo "== $name (not pinned)"
    fi
    if ! (cd "$build" && "$root/tests/netns-run" "${prefix[@]}" "$binary" \
            --benchmark_repetitions="$repetitions" \
            --benchmark_report_aggregates_only=true \
            --benchmark_enable_random_interleaving=true \
            --benchmark_min_time="$min_time" \
            --benchmark_out="$results/$name.json" --benchmark_out_format=json \
            >"$results/$name.txt" 2>&1); then
        echo "   failed, see $results/$name.txt"
        failed+=("$name")
    fi
done < <(find "$build/bench" -mindepth 2 -maxdepth 2 -type f -executable -name '*_bench' | sort)

echo
python3 "$root/scripts/bench-table.py" "$results"/*.json
if ((${#failed[@]} > 0)); then
    echo "Benchmarks that did not run through: ${failed[*]}"
    exit 1
fi
