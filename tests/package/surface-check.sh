#!/usr/bin/env bash
# The install surface of a library installed under a prefix: the headers are exactly the
# umbrella header vexlor.h and what it includes, all the way down; each compiles alone;
# the shared library exports the classes of the client interface and nothing else of
# the library's namespaces.
# Arguments: the prefix, its library dir (relative), the C++ compiler.
set -euo pipefail

prefix=$1 libdir=$2 cxx=$3
include=$prefix/include
lib=$prefix/$libdir/libvexlor.so
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexlor-surface.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "surface-check: FAILED: $*" >&2
    exit 1
}

# What the compiler reads for the umbrella header, against what is installed.
(cd "$include" && find vexlor ! -type d | LC_ALL=C sort) >"$scratch/installed"
"$cxx" -std=c++17 -M -I"$include" "$include/vexlor/vexlor.h" >"$scratch/deps" ||
    fail "vexlor.h does not compile against the installed headers"
sed 's/\\$//' "$scratch/deps" | tr -s ' ' '\n' | sed -n "s#^$include/##p" | LC_ALL=C sort -u \
    >"$scratch/reached"
if ! diff -u "$scratch/reached" "$scratch/installed" >"$scratch/headers.diff"; then
    cat "$scratch/headers.diff"
    fail "the installed headers are not those vexlor.h reaches (- not installed, + installed)"
fi

# Each header alone, twice (its guard), as a client's warnings see it.
compile_alone() {
    printf '#include <%s>\n#include <%s>\n' "$2" "$2" |
        "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ -I"$1" - ||
        { echo "surface-check: $2 does not compile alone" >&2; return 1; }
}
export -f compile_alone
export cxx
# shellcheck disable=SC2016  # the inner shell expands them
xargs -P 4 -I{} bash -c 'compile_alone "$0" "$1"' "$include" {} <"$scratch/installed" ||
    fail "headers that do not compile alone"

# The classes (and the tables of names) whose symbols the library exports: the client
# interface, each with at least one symbol, and no internal class.
expected='Vexlor::Cluster
Vexlor::ClusterConfig
Vexlor::ConnectionStatusString
Vexlor::Device
Vexlor::FamilyRules
Vexlor::FormatTypeString
Vexlor::Log
Vexlor::PLC
Vexlor::PLCStatusString
Vexlor::ParamModel
Vexlor::Register
Vexlor::Service
Vexlor::Status
Vexlor::StringUtilities
Vexlor::SynchroTypeString
Vexlor::TsCounter
Vexlor::VexlorException
VexlorWrapper::Controller
VexlorWrapper::DeployConfig
VexlorWrapper::DeployUnit
VexlorWrapper::Design
VexlorWrapper::Device'
nm -DC --defined-only "$lib" >"$scratch/exported"
sed -nE 's/^[0-9a-f]* *[A-Za-z] ((vtable|typeinfo|typeinfo name|VTT|construction vtable) for )?((Vexlor|VexlorWrapper)::[A-Za-z0-9_]+).*/\3/p' \
    "$scratch/exported" | LC_ALL=C sort -u >"$scratch/classes"
if ! diff -u <(echo "$expected") "$scratch/classes" >"$scratch/classes.diff"; then
    cat "$scratch/classes.diff"
    fail "libvexlor.so does not export the client interface alone (- missing, + exported)"
fi
# The members a public header marks VEXLOR_INTERNAL (those of the class the header is
# named after) stay out of the shared library.
found=0
while IFS= read -r header; do
    class=$(basename "$header" .h)
    for name in $(grep -oE 'VEXLOR_INTERNAL ([^(]*[ *&])?~?[A-Za-z_]+\(' "$header" |
        sed -E 's/\($//; s/.*[ *&]//' | sort -u); do
        found=1
        if grep -E "Vexlor::$class::$name\(" "$scratch/exported"; then
            fail "libvexlor.so exports $class::$name, which the library keeps to itself"
        fi
    done
done < <(grep -rl VEXLOR_INTERNAL "$include/vexlor" --include='*.h' | grep -v Export.h)
((found)) || fail "no VEXLOR_INTERNAL member found in the headers"
# A client catches the library's exception by its type.
grep -q ' typeinfo for Vexlor::VexlorException$' "$scratch/exported" ||
    fail "libvexlor.so does not export the type of VexlorException"
