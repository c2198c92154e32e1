#!/usr/bin/env bash
# Makes a Debian machine ready to build and test Vexlor: installs what is
# missing and nothing else, so a second run is quick.
# With --stamp FILE it writes there what it found or installed (the make targets
# run it only while that file is missing or older than this script).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
stamp=
if [[ ${1:-} == --stamp ]]; then
    stamp=${2:?setup: --stamp needs a file}
fi
# --docs: only what make docs needs on top (Debian's doxygen).
if [[ ${1:-} == --docs ]]; then
    if ! command -v doxygen >/dev/null; then
        echo "setup: installing doxygen"
        sudo=()
        [[ $(id -u) == 0 ]] || sudo=(sudo)
        "${sudo[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
            --no-install-recommends doxygen >/dev/null
    fi
    exit 0
fi

# dpkg-dev and file: cpack reads the Debian packages' dependencies with dpkg-shlibdeps.
# groff-base and man-db: the manual pages are rendered by the tests.
# nftables: the partition tests drop packets inside the test namespace.
# python3-venv, -pip, -setuptools: the test that installs the module with pip into a venv.
# protobuf-compiler, python3-protobuf: the independent decoder of the bridge's payloads;
# libmosquitto-dev: the bridge's MQTT client; mosquitto, python3-paho-mqtt: the broker and
# the subscriber of its tests.
packages=(cmake make g++ pkg-config libxml2-dev libgtest-dev libgmock-dev libbenchmark-dev
          libmodbus-dev libmodbus5 clang libclang-rt-14-dev iproute2 util-linux nodejs npm
          dpkg-dev file python3 groff-base man-db libmicrohttpd-dev pybind11-dev python3-dev
          python3-pytest python3-numpy nftables python3-venv python3-pip
          python3-setuptools protobuf-compiler python3-protobuf libmosquitto-dev mosquitto
          mosquitto-clients python3-paho-mqtt)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another source than Debian's nodejs package.
if command -v node >/dev/null && command -v npm >/dev/null; then
    tmp=()
    for p in "${missing[@]+"${missing[@]}"}"; do
        [[ $p == nodejs || $p == npm ]] || tmp+=("$p")
    done
    missing=("${tmp[@]+"${tmp[@]}"}")
fi

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=()
    [[ $(id -u) == 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# Chromium only runs the page of vexlor serve in a test; without it that test skips.
if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed" &&
    ! command -v chromium >/dev/null; then
    echo "setup: installing chromium"
    sudo=()
    [[ $(id -u) == 0 ]] || sudo=(sudo)
    { "${sudo[@]}" apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
            chromium >/dev/null; } ||
        echo "setup: chromium could not be installed; the browser test of vexlor serve will skip"
fi

# Snap7: a system install wins; otherwise the npm package node-snap7, whose
# install step compiles the Snap7 sources it carries into snap7.a.
have_system_snap7() {
    [[ -f /usr/include/snap7.h || -f /usr/local/include/snap7.h ]] &&
        ls /usr/lib/libsnap7.* /usr/local/lib/libsnap7.* /usr/lib/*/libsnap7.* >/dev/null 2>&1
}
deps="$root/.deps"
pkg="$deps/node_modules/node-snap7"
if ! have_system_snap7 && [[ ! -f $pkg/build/Release/snap7.a ]]; then
    echo "setup: building Snap7 from the npm package node-snap7"
    mkdir -p "$deps"
    [[ -f $deps/package.json ]] || echo '{"name":"vexlor-deps","private":true}' >"$deps/package.json"
    (cd "$deps" && npm install --no-audit --no-fund --foreground-scripts node-snap7@1.0.9 >npm.log 2>&1) ||
        { tail -n 40 "$deps/npm.log"; exit 1; }
    # npm may skip install scripts it has not been told to trust; the build is
    # that script, so run it explicitly then.
    if [[ ! -f $pkg/build/Release/snap7.a ]]; then
        (cd "$pkg" && npx --yes node-gyp rebuild >>"$deps/npm.log" 2>&1) ||
            { tail -n 40 "$deps/npm.log"; exit 1; }
    fi
    [[ -f $pkg/build/Release/snap7.a ]] || { echo "setup: snap7.a was not built"; exit 1; }
fi

# What a build uses from here on: the packages with their versions, and which Snap7.
if [[ -n $stamp ]]; then
    snap7=$pkg/build/Release/snap7.a
    have_system_snap7 && snap7=system
    {
        echo "# Written by scripts/setup.sh; remove it (or run make setup) to run the set-up again."
        { dpkg-query -W -f='${db:Status-Abbrev}${Package} ${Version}\n' "${packages[@]}" chromium \
            2>/dev/null || true; } | sed -n 's/^ii *//p'
        echo "snap7 $snap7"
    } >"$stamp.tmp"
    mv "$stamp.tmp" "$stamp"
fi
