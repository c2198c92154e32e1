#!/usr/bin/env bash
# Checks that the library's folders include one way only: a file may include its own
# layer and the layers below it, never one above. The layers, lowest first, as the
# layout section of docs/development.md lists them; a file outside them is named too.
# The public headers (include/vexlor) and the sources (src/vexlor) share the layers.
# The tools and the Python module build on the public headers alone: an include of
# anything else of the library is named.
set -euo pipefail

root=${1:?usage: layer-check.sh SOURCE_ROOT (the repository)}
public=$root/include
private=$root/src
layers=(interface/utility protocol interface/communication interface/equipment interface/core
        wrapper vexlor.h)
clients=(tools python/src)

# The rank of a path below vexlor/, or nothing when it is in no layer.
rank() {
    local i
    for i in "${!layers[@]}"; do
        if [[ $1 == "${layers[i]}" || $1 == "${layers[i]}"/* ]]; then
            echo "$i"
            return
        fi
    done
}

# The library header an include names, below vexlor/; nothing for a system or
# third-party header.
target_of() {
    local file=$1 name=$2
    if [[ $name == vexlor/* ]]; then
        echo "${name#vexlor/}"
    elif [[ -f $(dirname "$file")/$name && $(realpath "$(dirname "$file")/$name") == */vexlor/* ]]; then
        local full
        full=$(realpath "$(dirname "$file")/$name")
        echo "${full##*/vexlor/}"
    fi
}

# Each include of a file: LINE NAME.
includes_of() {
    local line=0 text
    while IFS= read -r text; do
        line=$((line + 1))
        [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\<\"]([^\>\"]+)[\>\"] ]] &&
            echo "$line ${BASH_REMATCH[1]}"
    done <"$1"
    return 0
}

failed=0
check_library_file() {
    local file=$1 base=$2 path own line name target other
    path=${file#"$base"/vexlor/}
    own=$(rank "$path")
    if [[ -z $own ]]; then
        echo "layer-check: ${file#"$root"/} is in no layer (${layers[*]})" >&2
        failed=1
        return
    fi
    while read -r line name; do
        target=$(target_of "$file" "$name")
        [[ -n $target ]] || continue
        other=$(rank "$target")
        if [[ -z $other ]]; then
            echo "layer-check: ${file#"$root"/}:$line includes $target, which is in no layer" >&2
            failed=1
        elif ((other > own)); then
            echo "layer-check: ${file#"$root"/}:$line includes $target: ${layers[own]} may not" \
                "include ${layers[other]}, a layer above it" >&2
            failed=1
        fi
    done < <(includes_of "$file")
}

check_client_file() {
    local file=$1 line name
    while read -r line name; do
        [[ $name == vexlor/* ]] || continue
        if [[ ! -f $public/$name ]]; then
            echo "layer-check: ${file#"$root"/}:$line includes $name, which is internal:" \
                "the tools and the Python module build on the public headers alone" >&2
            failed=1
        fi
    done < <(includes_of "$file")
}

for base in "$public" "$private"; do
    while IFS= read -r -d '' file; do
        check_library_file "$file" "$base"
    done < <(find "$base/vexlor" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
done
for dir in "${clients[@]}"; do
    while IFS= read -r -d '' file; do
        check_client_file "$file"
    done < <(find "$root/$dir" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
done
# A public header never reaches an internal one: a client could not build with it.
while IFS= read -r -d '' file; do
    check_client_file "$file"
done < <(find "$public/vexlor" -type f -name '*.h' -print0 | sort -z)
exit "$failed"
