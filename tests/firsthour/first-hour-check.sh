#!/usr/bin/env bash
# Runs the README's quick-start commands, copied from its text in order, on a copy of
# the sources with a scratch HOME; then checks that the module imports for the build's
# interpreter outside the source tree, and that pip installs it into a fresh venv.
# Argument: the source root. Inside tests/netns-run, so port 1102 is ours.
set -euo pipefail

source_root=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexlor-first-hour.XXXXXX")
trap 'jobs -p | xargs -r kill 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() {
    echo "first-hour-check: FAILED: $*" >&2
    exit 1
}
step() { echo "first-hour-check: $*"; }

# The copy: what a clone holds, and the Snap7 that the set-up fetched, without builds.
mkdir "$scratch/src" "$scratch/home"
tar -C "$source_root" --exclude='./build*' --exclude=./.git --exclude=./.setup-stamp \
    --exclude='./python/build' --exclude='*.egg-info' -cf - . | tar -C "$scratch/src" -xf -
export HOME=$scratch/home

# The block of the quick start that begins with the set-up, its continued lines joined.
commands=$(awk '
    /^## Quick start/ { in_section = 1; next }
    /^## / { in_section = 0 }
    in_section && /^    bash scripts\/setup.sh/ { in_block = 1 }
    in_block && !/^    / { exit }
    in_block { print substr($0, 5) }
' "$source_root/README.md")
[[ -n $commands ]] || fail "the README has no quick-start block"
step "running the quick start:"
echo "$commands"
out=$(cd "$scratch/src" && bash -euo pipefail -c "$commands" 2>&1) || {
    echo "$out"
    fail "a quick-start command failed"
}
echo "$out" | tail -n 12
[[ $(grep -c '^speed: 1450 mode: auto$' <<<"$out") == 2 ]] ||
    fail "the C++ and the Python program did not both print 'speed: 1450 mode: auto'"
grep -q '^pump1 *speed ' <<<"$out" || fail "vexlor read printed no register"

step "the module imports for the build's interpreter, outside the sources"
python=$(sed -n 's/^_\{0,1\}Python_EXECUTABLE:[A-Z]*=//p' "$scratch/src/build/CMakeCache.txt" |
    head -n 1)
[[ -n $python ]] || fail "the build found no Python interpreter"
where=$(cd / && "$python" -c 'import vexlor; print(vexlor.__file__)') ||
    fail "$python cannot import vexlor after the install"
[[ $where == "$HOME"/.local/* ]] || fail "vexlor imported from $where, not the install"

step "pip installs it into a fresh venv"
"$python" -m venv --system-site-packages "$scratch/venv"
(cd "$scratch/src" && VEXLOR_BUILD_JOBS=$(nproc) "$scratch/venv/bin/pip" install \
    --no-build-isolation --no-index ./python >"$scratch/pip.log" 2>&1) || {
    tail -n 40 "$scratch/pip.log"
    fail "pip install ./python"
}
where=$(cd / && PYTHONNOUSERSITE=1 "$scratch/venv/bin/python" -c \
    'import vexlor; print(vexlor.__file__, vexlor.__version__)') || fail "the venv cannot import vexlor"
[[ $where == "$scratch/venv/"* ]] || fail "the venv imported vexlor from $where"
step "passed ($where)"
