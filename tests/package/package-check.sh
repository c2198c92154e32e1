#!/usr/bin/env bash
# shellcheck disable=SC2154  # the build's settings come from package-check.env
# Checks the Debian packages of a build: their names and dependencies, that together
# they hold exactly what `cmake --install` installs, that the library needs no Snap7,
# that its headers and exported symbols are the client interface (surface-check.sh),
# and that, unpacked into a scratch root (dpkg -x), they serve a client built through
# pkg-config and through find_package and the generated clients, the tools run, and the
# clients talk to the packaged simulator.
# Arguments: the build dir; optionally a dir that holds its packages already
# (otherwise cpack makes them here).
set -euo pipefail

build=$(cd "$1" && pwd)
debs=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
# version, soversion, libdir, cxx, flags (sanitizers), snap7 (static|shared), tools,
# python (the interpreter of the Python package, empty without it), pythondir
# shellcheck source=/dev/null
source "$build/package-check.env"
: "${version:?}" "${soversion:?}" "${libdir:?}" "${cxx:?}" "${flags?}" "${snap7:?}" "${tools?}"
: "${python=}" "${pythondir=}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexlor-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
param=$source_root/tests/data/sim_s7_block.vexlorparam

step() { echo "package-check: [${SECONDS}s] $*"; }
fail() {
    echo "package-check: FAILED: $*" >&2
    exit 1
}
quiet() {  # runs a command, shows its output only when it fails
    "$@" >"$scratch/out.log" 2>&1 || { cat "$scratch/out.log"; fail "$*"; }
}

if [[ -z $debs ]]; then
    step "cpack in $build"
    debs=$scratch/debs
    (cd "$build" && quiet cpack -G DEB -B "$debs")
fi
debs=$(cd "$debs" && pwd)

runtime=libvexlor$soversion
packages=("$runtime" libvexlor-dev)
[[ -n $tools ]] && packages+=(vexlor-tools)
[[ -n $python ]] && packages+=(python3-vexlor)
arch=$(dpkg --print-architecture)
deb() { echo "$debs/${1}_${version}_${arch}.deb"; }

step "packages ${packages[*]} ($version, $arch) in $debs"
for p in "${packages[@]}"; do
    [[ -f $(deb "$p") ]] || fail "no package $(deb "$p")"
done
for f in "$debs"/*_"${version}"_*.deb; do
    name=$(basename "$f")
    [[ " ${packages[*]} " == *" ${name%%_*} "* ]] || fail "unexpected package $name"
done

# Dependencies, one a line.
depends() { dpkg-deb -f "$(deb "$1")" Depends | sed 's/, /\n/g'; }
needs() {
    depends "$1" | grep -Eqx "$2" || fail "$1 does not depend on $2: $(depends "$1" | paste -sd,)"
}
versioned='( \([<>=]+ [^)]+\))?'
needs "$runtime" "libxml2$versioned"
needs "$runtime" "libc6$versioned"
needs "$runtime" "libstdc\+\+6$versioned"
needs "$runtime" "libgcc-s1$versioned"
# The headers need neither libxml2 nor Snap7: the runtime package is all.
[[ $(depends libvexlor-dev) == "$runtime (= $version)" ]] ||
    fail "libvexlor-dev depends on: $(depends libvexlor-dev | paste -sd,)"
if [[ -n $tools ]]; then
    needs vexlor-tools "$runtime \(= $version\)"
    needs vexlor-tools "libmodbus5$versioned"
fi
if [[ -n $python ]]; then
    needs python3-vexlor "$runtime \(= $version\)"
    needs python3-vexlor "python3 \(>= [0-9.]+~\)"
    needs python3-vexlor "python3 \(<< [0-9.]+\)"
fi
for p in "${packages[@]}"; do
    if grep -qi snap7 <<<"$(depends "$p")"; then fail "$p depends on Snap7"; fi
done
dpkg-deb -f "$(deb "$runtime")" Depends | sed "s/^/package-check:   $runtime: /"

# Contents: every installed file in exactly one package, the .so link in the
# development package, the versioned library in the runtime package.
contents() { dpkg-deb --fsys-tarfile "$(deb "$1")" | tar -t | sed 's#^\./##' | grep -v '/$'; }
for p in "${packages[@]}"; do contents "$p" >"$scratch/$p.files"; done
sort "$scratch"/*.files >"$scratch/packaged"
dup=$(uniq -d "$scratch/packaged")
[[ -z $dup ]] || fail "files in two packages: $dup"
quiet cmake --install "$build" --prefix "$scratch/install"
(cd "$scratch/install" && find . ! -type d | sed 's#^\./#usr/#' | sort) >"$scratch/installed"
if ! diff -u "$scratch/installed" "$scratch/packaged" >"$scratch/files.diff"; then
    cat "$scratch/files.diff"
    fail "the packages do not hold what cmake --install installs (- missing, + extra)"
fi
has() { grep -qx "$2" "$scratch/$1.files" || fail "$1 lacks $2"; }
has "$runtime" "usr/$libdir/libvexlor.so.$soversion"
has "$runtime" "usr/$libdir/libvexlor.so.$version"
has libvexlor-dev "usr/$libdir/libvexlor.so"
has libvexlor-dev "usr/include/vexlor/vexlor.h"
has libvexlor-dev "usr/$libdir/cmake/Vexlor/VexlorConfig.cmake"
has libvexlor-dev "usr/$libdir/pkgconfig/vexlor.pc"
has libvexlor-dev "usr/share/vexlor/vexlorparam.xsd"
if [[ -n $tools ]]; then
    has vexlor-tools usr/bin/vexlor-plcsim
    has vexlor-tools usr/share/man/man1/vexlor-plcsim.1
    has vexlor-tools usr/share/man/man5/vexlorparam.5
    [[ -f $source_root/tools/vexlor/CMakeLists.txt ]] && has vexlor-tools usr/share/man/man1/vexlor.1
    for example in s7-pumps unity-valves digi-meters twincat-axes; do
        has vexlor-tools "usr/share/doc/vexlor-tools/examples/$example.vexlorparam"
        has vexlor-tools "usr/share/doc/vexlor-tools/examples/$example.layout"
    done
    has vexlor-tools usr/share/doc/vexlor-tools/examples/fakeParamFile.vexlorparam
fi
if [[ -n $python ]]; then
    has python3-vexlor "usr/$pythondir/vexlor/__init__.py"
    has python3-vexlor "usr/$pythondir/vexlor/_vexlor.pyi"
    has python3-vexlor usr/share/doc/python3-vexlor/examples/pump.py
    grep -Eqx "usr/$pythondir/vexlor/_vexlor\..*\.so" "$scratch/python3-vexlor.files" ||
        fail "python3-vexlor lacks the compiled module"
fi

step "unpack into $root"
for p in "${packages[@]}"; do dpkg -x "$(deb "$p")" "$root"; done
lib=$root/usr/$libdir
export LD_LIBRARY_PATH=$lib

if [[ $snap7 == static ]]; then
    if grep -qi "NEEDED.*snap7" <<<"$(readelf -d "$lib/libvexlor.so.$soversion")"; then
        fail "libvexlor.so needs a Snap7 library at run time"
    fi
    if nm -D --defined-only "$lib/libvexlor.so.$soversion" | grep -Eq ' (Cli|Srv|Par)_[A-Za-z]+$'; then
        fail "libvexlor.so exports Snap7 symbols"
    fi
else
    step "Snap7 is a shared library in this build: the runtime package needs it installed"
fi
# The protocol layers' plain functions live in a namespace: a program that links
# libmodbus too must get libmodbus's modbus_connect, modbus_close, ... and never ours.
exported=$(nm -DC --defined-only "$lib/libvexlor.so.$soversion")
global=' (modbus_|mb_master_|Ie[A-Z]|sin_|read_bdata|write_bdata|rfcPing|close_connection|configure_socket|connect_nonb|connect_socket|bind_socket|get_socket_port)[A-Za-z_]*(\(|$)'
if grep -E "$global" <<<"$exported"; then
    fail "libvexlor.so exports the protocol layers' names outside the library's namespace"
fi

step "install surface: headers and exported symbols"
quiet "$here/surface-check.sh" "$root/usr" "$libdir" "$cxx"

# A binary must find the library of the scratch root, not one installed elsewhere.
# ldd's whole output first: grep -q ends at its first match, and under pipefail the
# SIGPIPE of an ldd still writing would fail the check.
uses_root_lib() {
    local linked
    linked=$(ldd "$1")
    grep -q "libvexlor.so.$soversion => $lib/" <<<"$linked" || { echo "$linked"; fail "$1 does not use $lib"; }
}
# The packaged tools and Python module hold the library's static form (built on its
# public headers alone) and need no libvexlor.so.
self_contained() {
    if grep -q "NEEDED.*libvexlor" <<<"$(readelf -d "$1")"; then fail "$1 needs libvexlor.so"; fi
}

if [[ -n $tools ]]; then
    for tool in "$root"/usr/bin/*; do
        step "run $(basename "$tool") --help"
        self_contained "$tool"
        "$tool" --help >"$scratch/help.txt" || fail "$(basename "$tool") --help"
        grep -q "^Usage: $(basename "$tool")" "$scratch/help.txt" || fail "$(basename "$tool") --help printed no usage"
    done
fi

if [[ -n $tools ]]; then
    step "render the packaged manual pages"
    quiet "$source_root/tests/man/man-check.sh" "$root"/usr/share/man/man*/*
    if [[ -x $root/usr/bin/vexlor ]]; then
        step "check the packaged example files"
        for example in "$root"/usr/share/doc/vexlor-tools/examples/*.vexlorparam; do
            quiet "$root/usr/bin/vexlor" check "$example"
        done
    fi
fi

# vexlor.pc finds its prefix from its own place, so the unpacked root needs no
# rewriting and no PKG_CONFIG_SYSROOT_DIR. PKG_CONFIG_LIBDIR alone: nothing outside
# the packages may be asked for.
step "build with pkg-config"
pcflags=$(PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH='' pkg-config --cflags --libs vexlor) ||
    fail "pkg-config vexlor"
# shellcheck disable=SC2086  # the flags are separate words
quiet "$cxx" -std=c++17 $flags "$here/app/main.cpp" $pcflags -o "$scratch/app-pkgconfig"
uses_root_lib "$scratch/app-pkgconfig"
step "run the pkg-config client"
(cd "$scratch" && quiet ./app-pkgconfig "$param" 127.0.0.1)

# A client project built with find_package against the scratch root alone.
# Arguments: its source dir, its build dir, further cmake arguments.
build_client() {
    local source=$1 build=$2
    shift 2
    quiet cmake -S "$source" -B "$build" -DCMAKE_PREFIX_PATH="$root/usr" \
        -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@"
    local found
    found=$(sed -n 's/^Vexlor_DIR:PATH=//p' "$build/CMakeCache.txt")
    [[ $found == "$lib/cmake/Vexlor" ]] || fail "find_package found Vexlor in $found"
    quiet cmake --build "$build" -j 4
}

step "build with find_package"
build_client "$here/app" "$scratch/app-build"
uses_root_lib "$scratch/app-build/app"

if [[ -n $tools ]]; then
    step "run the find_package client against the packaged simulator"
    (cd "$scratch" && quiet "$source_root/tests/netns-run" "$here/served-check.sh" "$root" \
        "$libdir" "$scratch/app-build/app" "$param")
else
    step "run the find_package client"
    (cd "$scratch" && quiet ./app-build/app "$param" 127.0.0.1)
fi

if [[ -n $tools && -n $python ]]; then
    # As a user's program would: the installed headers and libvexlor.so alone.
    step "build the tools, the simulator and the Python module from the installed prefix"
    build_client "$here/installed" "$scratch/installed-build" -DVEXLOR_SOURCE_ROOT="$source_root" \
        -DSNAP7_ROOT="$source_root/.deps/node_modules/node-snap7" -DPython_EXECUTABLE="$python"
    uses_root_lib "$scratch/installed-build/tools/vexlor/vexlor"
    "$scratch/installed-build/tools/vexlor/vexlor" check "$param" >/dev/null ||
        fail "the vexlor built from the installed prefix does not check $param"
fi
# The generated clients: examples/AllTypes, and the one the packaged vexlor writes for a
# packaged example, which then connects to the packaged simulator.
build_generated() {
    build_client "$here/generated" "$2" -DCLIENT_DIR="$1"
    uses_root_lib "$2/client-test"
}
step "build the generated client of examples/AllTypes"
build_generated "$source_root/examples/AllTypes" "$scratch/alltypes-build"
if [[ -x $root/usr/bin/vexlor ]]; then
    step "generate, build and run a client of the packaged pumps example"
    pumps=$scratch/pumps
    pumps_file=$root/usr/share/doc/vexlor-tools/examples/s7-pumps.vexlorparam
    quiet "$root/usr/bin/vexlor" generate "$pumps_file" --out "$pumps" --host plc-s7-1
    cp "$pumps_file" "$pumps/"
    # With the CMakeLists.txt it wrote, against the packaged library.
    build_client "$pumps" "$scratch/pumps-build"
    uses_root_lib "$scratch/pumps-build/PumpDU-test"
    # Its test program reads the file from its working directory.
    (cd "$pumps" && quiet "$source_root/tests/netns-run" "$here/served-check.sh" "$root" \
        "$libdir" "$scratch/pumps-build/PumpDU-test" "$pumps/s7-pumps.vexlorparam")
fi

if [[ -n $python && -n $tools ]]; then
    step "run the packaged Python example against the packaged simulator"
    module=$(ls "$root/usr/$pythondir"/vexlor/_vexlor.*.so)
    self_contained "$module"
    # Its entry point alone: nothing of the library it holds is offered to the process.
    entries=$(nm -D --defined-only "$module" | awk '{print $3}')
    [[ $entries == PyInit__vexlor ]] || fail "the Python module exports $(paste -sd' ' <<<"$entries")"
    export PYTHONPATH=$root/usr/$pythondir VEXLOR_PYTHON=$python VEXLOR_PYTHON_PRELOAD=
    # An interpreter loading a sanitized module needs the runtime first (and libstdc++).
    if [[ $flags == *address* ]]; then
        VEXLOR_PYTHON_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)"
    elif [[ $flags == *thread* ]]; then
        VEXLOR_PYTHON_PRELOAD="$("$cxx" -print-file-name=libtsan.so) $("$cxx" -print-file-name=libstdc++.so)"
    fi
    examples=$root/usr/share/doc/python3-vexlor/examples
    (cd "$scratch" && quiet "$source_root/tests/netns-run" "$here/served-check.sh" "$root" \
        "$libdir" "$here/python-example.sh" "$examples/pump.vexlorparam")
fi

step "all checks passed"
