#!/usr/bin/env bash
# CPU time of eight parrotix-cli learns of the same text into one memory file, all started at
# once (seven of them wait for the lock at any moment) against the same eight one after
# another. Waiting sleeps, so both should cost about the same.
# Usage: bench/cli/concurrent.sh RELEASE_BUILD_DIR [TEXT_FILE]   (LEARNS=N for another count)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:?usage: $0 RELEASE_BUILD_DIR [TEXT_FILE]}"
corpus="${2:-$root/../shared/corpus/kjv.txt}"
learns="${LEARNS:-8}"
cli="$build/cli/parrotix-cli"
[ -x "$cli" ] || { echo "bench/cli: no $cli; build the release preset first" >&2; exit 2; }
[ -f "$corpus" ] || { echo "bench/cli: no text file at $corpus" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
memory="$work/parrotix.dat"
TIMEFORMAT='%R %U %S'

# "wall user+sys" in seconds: bash's time counts every child it waited for.
measure() {
    rm -f "$memory"
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%6.2f s wall %6.2f s CPU", $1, $2 + $3 }'
}
one_after_another() {
    for _ in $(seq "$learns"); do "$cli" --memory "$memory" learn "$corpus"; done
}
all_at_once() {
    for _ in $(seq "$learns"); do "$cli" --memory "$memory" learn "$corpus" & done
    wait
}

"$cli" --memory "$memory" learn "$corpus" # into the page cache
echo "$learns learns of $(basename "$corpus") into one memory file"
echo "  one after another: $(measure one_after_another)"
echo "  all at once:       $(measure all_at_once)"
