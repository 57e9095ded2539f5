#!/usr/bin/env bash
# Whole-process times of parrotix-cli: learn of a text into an empty memory, and
# generate --count 1000 on the memory that made, each beside LC_ALL=C wc -w on the file it
# reads, timed in the same runs, alternating, so that both meet the same machine.
# Usage: bench/cli/run.sh RELEASE_BUILD_DIR [TEXT_FILE]   (RUNS=N to change the 15 runs)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:?usage: $0 RELEASE_BUILD_DIR [TEXT_FILE]}"
corpus="${2:-$root/../shared/corpus/kjv.txt}"
runs="${RUNS:-15}"
cli="$build/cli/parrotix-cli"
[ -x "$cli" ] || { echo "bench/cli: no $cli; build the release preset first" >&2; exit 2; }
[ -f "$corpus" ] || { echo "bench/cli: no text file at $corpus" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Nothing here may reach the user's own memory file.
export XDG_DATA_HOME="$work/data"
memory="$work/parrotix.dat"

# Microseconds taken by the command, its output discarded.
elapsed() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

# "min / median" in milliseconds of the numbers on standard input.
summary() {
    sort -n | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%9.1f / %9.1f", v[1] / 1000, m / 1000 }'
}

learn() {
    rm -f "$memory"
    elapsed "$cli" --memory "$memory" learn "$corpus"
}

# One of each first, so that every timed run finds the files in the page cache.
learn >/dev/null
LC_ALL=C wc -w "$corpus" >/dev/null

: >"$work/learn"
: >"$work/wc-text"
for _ in $(seq "$runs"); do
    learn >>"$work/learn"
    LC_ALL=C elapsed wc -w "$corpus" >>"$work/wc-text"
done

"$cli" --memory "$memory" learn "$corpus"
"$cli" --memory "$memory" generate --count 1000 --seed 1 >/dev/null
: >"$work/generate"
: >"$work/wc-memory"
for _ in $(seq "$runs"); do
    elapsed "$cli" --memory "$memory" generate --count 1000 --seed 1 >>"$work/generate"
    LC_ALL=C elapsed wc -w "$memory" >>"$work/wc-memory"
done

ratio() {
    awk -v a="$(sort -n "$1" | head -1)" -v b="$(sort -n "$2" | head -1)" \
        'BEGIN { printf "%.1f", a / b }'
}

echo "parrotix-cli, whole process, $runs runs each: min / median in ms"
echo "text:   $corpus ($(stat -c %s "$corpus") bytes, $(LC_ALL=C wc -w <"$corpus") words)"
echo "memory: $(stat -c %s "$memory") bytes, $(LC_ALL=C wc -w <"$memory") words"
printf '  %-44s %s\n' "learn TEXT into an empty memory" "$(summary <"$work/learn")"
printf '  %-44s %s   (learn, min/min: %sx)\n' "LC_ALL=C wc -w TEXT" "$(summary <"$work/wc-text")" \
    "$(ratio "$work/learn" "$work/wc-text")"
printf '  %-44s %s\n' "generate --count 1000 from that memory" "$(summary <"$work/generate")"
printf '  %-44s %s   (generate, min/min: %sx)\n' "LC_ALL=C wc -w MEMORY" "$(summary <"$work/wc-memory")" \
    "$(ratio "$work/generate" "$work/wc-memory")"
