#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time over its seed corpus and the
# inputs that once failed. New inputs and any crash go to the build folder, never into
# the committed corpus. Exits non-zero when a target crashed, leaked or hung.
#   fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=${2:-40}
here=$(cd "$(dirname "$0")" && pwd)
read -r -a targets <<<"$(sed -n 's/^set(VEXLOR_FUZZ_\(TOOL_\)\{0,1\}TARGETS \(.*\))$/\2/p' \
    "$here/FuzzTargets.cmake" | tr '\n' ' ')"

failed=()
for target in "${targets[@]}"; do
    binary="$build/fuzz/${target}_fuzzer"
    corpus="$build/fuzz-corpus/$target"
    artifacts="$build/fuzz-artifacts"
    mkdir -p "$corpus" "$artifacts"
    # Parameter files are text and longer; the binary inputs are short.
    options=(-max_len=512)
    case $target in
        param_file) options=(-max_len=8192 "-dict=$here/param_file.dict") ;;
        modbus_reply) options=(-max_len=2048) ;;
        s7_reply) options=(-max_len=1024) ;;
        layout) options=(-max_len=4096) ;;
    esac
    inputs=("$corpus" "$here/corpus/$target")
    [[ -d $here/regressions/$target ]] && inputs+=("$here/regressions/$target")
    echo "== $target: $seconds s"
    # -timeout: an input that runs for 5 s is a hang; -rss_limit_mb also bounds each
    # allocation, so a size read from the input cannot ask for gigabytes.
    if ! "$binary" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/$target-" -print_final_stats=1 "${options[@]}" \
        "${inputs[@]}" >"$build/fuzz-$target.log" 2>&1; then
        failed+=("$target")
        tail -n 40 "$build/fuzz-$target.log"
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz-$target.log" || true
done

if ((${#failed[@]} > 0)); then
    echo "fuzz targets that failed: ${failed[*]} (inputs in $build/fuzz-artifacts)" >&2
    exit 1
fi
echo "all fuzz targets ran clean"
