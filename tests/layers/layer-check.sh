#!/usr/bin/env bash
# Checks that the library's folders include one way only: a file may include its own
# layer and the layers below it, never one above. The layers, lowest first, as the
# layout section of docs/development.md lists them; a file outside them is named too.
set -euo pipefail

root=${1:?usage: layer-check.sh SOURCE_ROOT (the src/vexlor folder)}
layers=(interface/utility protocol interface/communication interface/equipment interface/core
        wrapper vexlor.h)

# The rank of a path under the root, or nothing when it is in no layer.
rank() {
    local i
    for i in "${!layers[@]}"; do
        if [[ $1 == "${layers[i]}" || $1 == "${layers[i]}"/* ]]; then
            echo "$i"
            return
        fi
    done
}

failed=0
while IFS= read -r -d '' file; do
    path=${file#"$root"/}
    own=$(rank "$path")
    if [[ -z $own ]]; then
        echo "layer-check: $path is in no layer (${layers[*]})" >&2
        failed=1
        continue
    fi
    line=0
    while IFS= read -r text; do
        line=$((line + 1))
        [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\<\"]([^\>\"]+)[\>\"] ]] || continue
        target=${BASH_REMATCH[1]}
        if [[ $target == vexlor/* ]]; then
            target=${target#vexlor/}
        elif [[ -f $(dirname "$file")/$target ]]; then
            target=$(realpath --relative-to="$root" "$(dirname "$file")/$target")
        else
            continue  # a system or third-party header
        fi
        other=$(rank "$target")
        if [[ -z $other ]]; then
            echo "layer-check: $path:$line includes $target, which is in no layer" >&2
            failed=1
        elif ((other > own)); then
            echo "layer-check: $path:$line includes $target: ${layers[own]} may not include" \
                "${layers[other]}, a layer above it" >&2
            failed=1
        fi
    done <"$file"
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
exit "$failed"
