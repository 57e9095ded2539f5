#!/usr/bin/env bash
# The sessions of a document, run: each indented block that begins with a "$ " line is a
# session, run in a folder of its own that holds genesis.txt, on a data home of its own. Each
# "$ ..." line of it is run in bash, in a subshell of its own, with parrotix-cli the program
# built here, and what it prints, standard error too, must be the lines that follow it,
# character for character; a command that fails is a difference.
# Usage: docs_session_test.sh DOCUMENT CLI GENESIS
set -euo pipefail
document=$1 cli=$(realpath "$2") genesis=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each session without its indent, into expected.1, expected.2, ...; blank lines stay in a
# session, and a line at the margin ends it.
awk -v out="$work/expected" '
    !block && /^    \$ / { block = 1; n++ }
    block && /^[^ ]/ { block = 0 }
    block { sub(/^    /, ""); print > (out "." n) }' "$document"
sessions=$(find "$work" -maxdepth 1 -name 'expected.*' | wc -l)
[ "$sessions" -gt 0 ] || { echo "no session found in $document" >&2; exit 1; }

parrotix-cli() { "$cli" "$@"; }
failed=0 commands=0
for ((n = 1; n <= sessions; n++)); do
    expected=$work/expected.$n actual=$work/actual.$n
    # The blank lines that end the block are the document's, not the session's.
    sed -i -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$expected"
    mkdir "$work/$n"
    cp "$genesis" "$work/$n/genesis.txt"
    while IFS= read -r line; do
        [ "${line#\$ }" != "$line" ] || continue
        commands=$((commands + 1))
        printf '%s\n' "$line"
        (cd "$work/$n" && export XDG_DATA_HOME="$work/$n/data" && eval "${line#\$ }") 2>&1 ||
            echo "[exit status $? from: $line]"
    done <"$expected" >"$actual"
    if ! diff -u --label "$document, session $n" --label "what parrotix-cli printed" \
        "$expected" "$actual" | cat -A; then
        failed=1
    fi
done
[ "$failed" -eq 0 ] || exit 1
echo "$document: what parrotix-cli prints, in $sessions session(s) of $commands commands in all"
