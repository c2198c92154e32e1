#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds a client outside
# the tree twice, once through pkg-config and once through find_package, then
# runs both. Arguments: build dir, install libdir (relative), C++ compiler,
# sanitizer flags ("" when none), "static" when Snap7 is linked in statically.
set -euo pipefail

build=$1 libdir=$2 cxx=$3 sanitize=$4 snap7=$5
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexlor-consumer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

step() { echo "consumer-check: $*"; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    { cat "$scratch/install.log"; exit 1; }
lib=$prefix/$libdir/libvexlor.so

# Snap7 is inside the library and hidden: nothing of it is needed or offered.
if [[ $snap7 == static ]]; then
    if grep -qi "NEEDED.*snap7" <<<"$(readelf -d "$lib")"; then
        step "libvexlor.so needs a Snap7 library at run time"; exit 1
    fi
    if nm -D --defined-only "$lib" | grep -Eq ' (Cli|Srv|Par)_[A-Za-z]+$'; then
        step "libvexlor.so exports Snap7 symbols"; exit 1
    fi
fi

run() {
    local name=$1
    step "run $name"
    (cd "$scratch" && LD_LIBRARY_PATH=$prefix/$libdir "$2" -plcLog ERROR) ||
        { step "$name failed"; exit 1; }
}

step "build with pkg-config"
flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs vexlor)
# shellcheck disable=SC2086  # the flags are separate words
"$cxx" -std=c++17 $sanitize "$here/app/main.cpp" $flags -o "$scratch/app-pkgconfig"
run pkg-config "$scratch/app-pkgconfig"

step "build with find_package"
cmake -S "$here/app" -B "$scratch/app-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >"$scratch/configure.log" ||
    { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/app-build" >"$scratch/build.log" || { cat "$scratch/build.log"; exit 1; }
run find_package "$scratch/app-build/app"

step "both clients passed"
