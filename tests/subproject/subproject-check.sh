#!/usr/bin/env bash
# Configures the project twice, fresh: inside the outer project of outer/, where the
# build type must stay the outer project's (none) and only the library is built (no
# tests, benchmarks, Python, examples or install rules), and on its own, where it
# defaults to RelWithDebInfo and everything; then builds the library without Snap7.
# Arguments: the source root, the C++ compiler.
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
    cmake "$@" -DCMAKE_CXX_COMPILER="$cxx" -DVEXLOR_BUILD_TOOLS=OFF \
        >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "cmake $*"; }
}
cached_build_type() { sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt"; }
cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
# expect_parts BUILD VALUE: each of the project's parts is switched VALUE.
expect_parts() {
    local option
    for option in VEXLOR_TESTS VEXLOR_BENCH VEXLOR_PYTHON VEXLOR_EXAMPLES VEXLOR_INSTALL; do
        [[ $(cached "$1" "$option") == "$2" ]] ||
            fail "$option is '$(cached "$1" "$option")', not $2, in $1"
    done
}

configure -S "$here/outer" -B "$scratch/outer" -DVEXLOR_SOURCE_DIR="$source_root"
[[ -z $(cat "$scratch/outer/build-type.txt") ]] ||
    fail "as a subproject it set the build type $(cat "$scratch/outer/build-type.txt")"
[[ -z $(cached_build_type "$scratch/outer") ]] ||
    fail "as a subproject it cached the build type $(cached_build_type "$scratch/outer")"
expect_parts "$scratch/outer" OFF
! grep -rqs libvexlor --include=cmake_install.cmake "$scratch/outer/vexlor" ||
    fail "as a subproject it installs the library"
[[ ! -e $scratch/outer/vexlor/tests ]] || fail "as a subproject it adds its tests"

configure -S "$source_root" -B "$scratch/alone"
[[ $(cached_build_type "$scratch/alone") == RelWithDebInfo ]] ||
    fail "on its own it chose the build type '$(cached_build_type "$scratch/alone")'"
expect_parts "$scratch/alone" ON

# Without Snap7 the library builds, with its own S7 engine only, and the configure says so.
configure -S "$source_root" -B "$scratch/nosnap7" -DVEXLOR_SNAP7=OFF -DVEXLOR_PYTHON=OFF \
    -DVEXLOR_EXAMPLES=OFF
grep -q "Snap7: not used" "$scratch/configure.log" || fail "without Snap7 the configure says nothing"
cmake --build "$scratch/nosnap7" --target vexlor -j "$(nproc)" >"$scratch/build.log" 2>&1 ||
    { tail -n 30 "$scratch/build.log"; fail "the library does not build without Snap7"; }
! nm -D "$scratch/nosnap7/src/libvexlor.so" | grep -q SNAP7Connection ||
    fail "the library without Snap7 holds its engine"
echo "subproject-check: passed"
