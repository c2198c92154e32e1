#!/usr/bin/env bash
# Configures the project twice, fresh: inside the outer project of outer/, where the
# build type must stay the outer project's (none), and on its own, where it defaults to
# RelWithDebInfo. Arguments: the source root, the C++ compiler.
set -euo pipefail

source_root=$1 cxx=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexlor-subproject.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "subproject-check: FAILED: $*" >&2
    exit 1
}
configure() {
    cmake "$@" -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF -DVEXLOR_BUILD_TOOLS=OFF \
        >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "cmake $*"; }
}
cached_build_type() { sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt"; }

configure -S "$here/outer" -B "$scratch/outer" -DVEXLOR_SOURCE_DIR="$source_root"
[[ -z $(cat "$scratch/outer/build-type.txt") ]] ||
    fail "as a subproject it set the build type $(cat "$scratch/outer/build-type.txt")"
[[ -z $(cached_build_type "$scratch/outer") ]] ||
    fail "as a subproject it cached the build type $(cached_build_type "$scratch/outer")"

configure -S "$source_root" -B "$scratch/alone"
[[ $(cached_build_type "$scratch/alone") == RelWithDebInfo ]] ||
    fail "on its own it chose the build type '$(cached_build_type "$scratch/alone")'"
echo "subproject-check: passed"
