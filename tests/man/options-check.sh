#!/usr/bin/env bash
# The manual pages are the tools' reference: every command of vexlor appears in the
# synopsis of vexlor(1), and every option that a command's --help names in that
# command's synopsis or the page's OPTIONS; vexlor-plcsim's in vexlor-plcsim(1). Arguments: the two programs and the folder of the pages.
set -euo pipefail

vexlor=$1 plcsim=$2 pages=$3
failed=0

# A page as man shows it, without its hyphenation at line ends.
shown() { MANWIDTH=1000 man -l "$1" 2>/dev/null | col -b; }
options() { grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u; }

# check PAGE_TEXT WHAT WORD...: each word appears in the page.
check() {
    local text=$1 what=$2 word
    shift 2
    for word in "$@"; do
        if ! grep -qF -- "$word" <<<"$text"; then
            echo "options-check: $what: $word is not in its manual page" >&2
            failed=1
        fi
    done
}

page=$(shown "$pages/vexlor.1")
# What names a command's options: its synopsis line, the line that spells out
# "link" where the synopsis has it, and the section OPTIONS.
link=$(grep -E '^ *link is ' <<<"$page" || true)
common=$(sed -n '/^OPTIONS/,/^EXIT STATUS/p' <<<"$page")
commands=$("$vexlor" --help | awk '/^  [a-z]+  / {print $1}')
[[ -n $commands ]] || { echo "options-check: vexlor --help lists no command" >&2; exit 1; }
for command in $commands; do
    synopsis=$(grep -E "^ *vexlor $command( |$)" <<<"$page" || true)
    check "$synopsis" "vexlor $command" "vexlor $command"
    [[ $synopsis == *"[link]"* ]] && synopsis+=$'\n'$link
    # shellcheck disable=SC2046  # one word per option
    check "$synopsis"$'\n'"$common" "vexlor $command" $("$vexlor" "$command" --help | options)
done
# shellcheck disable=SC2046
check "$(shown "$pages/vexlor-plcsim.1")" vexlor-plcsim $("$plcsim" --help | options)
exit "$failed"
