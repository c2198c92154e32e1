#!/usr/bin/env bash
# Renders each manual page given as man and groff do, every warning turned on; a
# page passes when nothing is said on standard error and its output has a NAME.
set -euo pipefail

failed=0
for page in "$@"; do
    for render in "groff -man -ww -z" "groff -man -Tutf8 -ww -z" "man --warnings -l"; do
        # shellcheck disable=SC2086  # the command is separate words
        if ! warnings=$(MANWIDTH=80 $render "$page" 2>&1 >/dev/null) || [[ -n $warnings ]]; then
            echo "man-check: $render $page:" >&2
            echo "$warnings" >&2
            failed=1
        fi
    done
    # The whole page first: grep -q would end man with SIGPIPE, a failure under pipefail.
    shown=$(MANWIDTH=80 man -l "$page" 2>/dev/null || true)
    if ! grep -q '^NAME' <<<"$shown"; then
        echo "man-check: man -l $page shows no NAME section" >&2
        failed=1
    fi
done
exit "$failed"
