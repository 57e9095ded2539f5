#!/usr/bin/env bash
# The README's parrotix-cli session, run: each "$ parrotix-cli ..." line of the block is run
# with the program built here, in a folder that holds genesis.txt, on a data home of its own,
# and what it prints must be the lines that follow it, character for character.
# Usage: readme_session_test.sh README CLI GENESIS
set -euo pipefail
readme=$1 cli=$(realpath "$2") genesis=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

# The first indented block under "## parrotix-cli", without its indent and the blank lines
# that end it.
awk '/^## / { section = ($0 == "## parrotix-cli"); next }
     section && /^    \$ / { block = 1 }
     block && /^[^ ]/ { exit }
     block { sub(/^    /, ""); print }' "$readme" |
    sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$work/expected"
grep -q '^\$ parrotix-cli ' "$work/expected" ||
    { echo "no parrotix-cli session found in $readme" >&2; exit 1; }

cp "$genesis" "$work/genesis.txt"
parrotix-cli() { "$cli" "$@"; }
cd "$work"
while IFS= read -r line; do
    [ "${line#\$ }" != "$line" ] || continue
    printf '%s\n' "$line"
    eval "${line#\$ }" 2>&1
done <"$work/expected" >"$work/actual"

if ! diff -u --label README --label "what parrotix-cli printed" "$work/expected" "$work/actual" |
    cat -A; then
    exit 1
fi
echo "the README's session is what parrotix-cli prints ($(grep -c '^\$ ' "$work/expected") commands)"
