#!/usr/bin/env bash
# The bash completion of parrotix-cli, driven as bash drives it: what a Tab offers at each
# point of a command line. Usage: completion_test.sh PARROTIX_CLI COMPLETION_FILE
set -uo pipefail
program=$(realpath "$1")
source /usr/share/bash-completion/bash_completion
source "$(realpath "$2")"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/book.txt"
cd "$folder" || exit 1
failures=0

# The words offered for a command line whose last word is being completed.
offered() {
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _parrotix_cli
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local want=$1
    shift
    local got
    got=$(offered "$@")
    if [[ $got != "$want" ]]; then
        echo "FAIL: parrotix-cli $* <Tab>: got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

expect "clear generate help learn merge stats" ""
expect "generate" "ge"
expect "--help --memory --version" "--"
expect "--count --help --max-chars --memory --min-chars --paragraph --seed --start --tries" generate --
expect "--paragraph" generate --pa
expect "" generate --seed ""
expect "" generate -n ""
expect "--help --jobs --join-lines --lock-timeout --memory --quiet --verbose" learn --
expect "book.txt" learn ""
# Numbers are typed, never a file name.
expect "" learn -j ""
expect "" learn --jobs ""
expect "" learn --lock-timeout ""
expect "book.txt" learn --memory ""
expect "book.txt" learn -- ""
expect "--help --json --memory" stats --
expect "" generate --max-chars ""
expect "" generate --start ""
expect "book.txt" merge ""
expect "--help --lock-timeout --memory" clear --
expect "book.txt" --memory ""
expect "clear generate help learn merge stats" --memory book.txt ""
expect "clear generate help learn merge stats" help ""
[[ $failures -eq 0 ]] && echo "all completions as expected"
exit $((failures > 0))
