#!/usr/bin/env bash
# The bash completion, sourced alone, completes options and the files each place takes.
# Usage: completion_test.sh COMPLETION_FILE
set -u
source "$1" || exit 1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
mkdir sub out.d
touch page.html PAGE.HTM notes.txt a.shtml old.js image.png 'two words.html'

failed=0
# expect "WORDS TYPED" "EXPECTED REPLIES": the last word is the one completed.
expect()
{
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quenlow_convert
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    if [[ $got != "$2 " && ! ( -z $2 && -z ${got// /} ) ]]; then
        echo "FAIL: '$1' gave '$got', not '$2 '"
        failed=1
    fi
}

expect "quenlow-convert --ver" "--version"
expect "quenlow-convert --in" "--insert --into"
expect "quenlow-convert --force" "--force --force-text"
expect "quenlow-convert --h" "--help --html"
expect "quenlow-convert -V" "-V"
expect "quenlow-convert " "PAGE.HTM a.shtml notes.txt out.d page.html sub two words.html"
expect "quenlow-convert p" "page.html"
expect "quenlow-convert --decode " "old.js out.d sub"
expect "quenlow-convert --dec o" "old.js out.d"
expect "quenlow-convert -o o" "old.js out.d"
expect "quenlow-convert --out-dir " "out.d sub"
expect "quenlow-convert --out-dir = s" "sub"
expect "quenlow-convert --into " ""
expect "quenlow-convert -- --decode " "PAGE.HTM a.shtml notes.txt out.d page.html sub two words.html"
exit $failed
