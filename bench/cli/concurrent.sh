#!/usr/bin/env bash
# CPU time of eight parrotix-cli learns of the same text into one memory file, all started at
# once (seven of them wait for the lock at any moment) against the same eight one after
# another. Waiting sleeps, so both should cost about the same.
# Usage: bench/cli/concurrent.sh BENCH_BUILD_DIR [TEXT_FILE]   (LEARNS=N for another count)
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$root/bench/load.sh"
learns="${LEARNS:-8}"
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
load_warning start
echo "$learns learns of $(basename "$corpus") into one memory file"
echo "  one after another: $(measure one_after_another)"
echo "  all at once:       $(measure all_at_once)"
load_warning end
