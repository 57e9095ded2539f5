#!/usr/bin/env bash
# Two builds of parrotix-cli against each other, whole process: for each text, a learn into an
# empty memory file (removed before each run, untimed) by the old and by the new program in
# alternating pairs, the new first in every other pair so that neither always runs after the
# other's save. Prints the median of the per-pair ratios new/old with the 10th and 90th
# percentiles, and the median times. A wide p10-p90 range means a noisy machine: run again.
# With -j 1 for learn, or --join-lines for the new (the same build) alone, the median is
# judged on bench/README.md's target for it.
# Usage: bench/cli/compare.sh OLD_CLI NEW_CLI TEXT_FILE ...   (PAIRS=N for other than 21 pairs;
# LEARN_OPTIONS="-j 1" and the like for options of learn; NEW_OPTIONS for options of the new
# program's learn alone, such as the same build with and without --join-lines, which no
# wrapper then adds an exec to)
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OLD_CLI NEW_CLI TEXT_FILE ..." >&2; exit 2; }
old="$1" new="$2"
shift 2
for program in "$old" "$new"; do
    [ -x "$program" ] || { echo "bench/cli: no program at $program" >&2; exit 2; }
done
for text in "$@"; do
    [ -f "$text" ] || { echo "bench/cli: no text file at $text" >&2; exit 2; }
done
pairs="${PAIRS:-21}"
export LC_ALL=C
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
memory="$work/parrotix.dat"
read -r -a options <<<"${LEARN_OPTIONS:-}"
read -r -a new_options <<<"${NEW_OPTIONS:-}"
# "learn with -j 1 no worse than before (±3%)", as bench/README.md's table has it.
target=""
case "${options[*]-}" in
"-j 1" | "-j1" | "--jobs 1" | "--jobs=1") target=1.03 ;;
esac
# "learn --join-lines ≤ 1.1× learn without", the same build on both sides.
[ "${NEW_OPTIONS:-}" != "--join-lines" ] || [ "$old" != "$new" ] || target=1.10
source "$(dirname "$0")/../load.sh"

# Microseconds a learn of the text into an empty memory took, the removal of the memory
# file not counted. Options after the text's name are the run's own.
learn() {
    local start end program="$1" text="$2"
    shift 2
    rm -f "$memory"
    start=$EPOCHREALTIME
    "$program" --memory "$memory" learn ${options[@]+"${options[@]}"} "$@" "$text" >/dev/null
    end=$EPOCHREALTIME
    echo $((10#${end//[.,]/} - 10#${start//[.,]/}))
}

# The new program's learn, with its own options.
learn_new() {
    learn "$new" "$1" ${new_options[@]+"${new_options[@]}"}
}

load_warning start
for text in "$@"; do
    # Once each first, so that every timed run finds the text in the page cache, and the two
    # memory files compared.
    learn_new "$text" >/dev/null
    learn "$old" "$text" >/dev/null
    mv "$memory" "$work/old.dat"
    learn_new "$text" >/dev/null
    # Options of the new program's alone may well learn something else.
    [ ${#new_options[@]} -gt 0 ] || cmp -s "$work/old.dat" "$memory" ||
        echo "bench/cli: the two programs' memory files of $text differ" >&2
    rm -f "$work/old.dat"
    : >"$work/pairs"
    for i in $(seq "$pairs"); do
        if ((i % 2)); then
            a=$(learn "$old" "$text")
            b=$(learn_new "$text")
        else
            b=$(learn_new "$text")
            a=$(learn "$old" "$text")
        fi
        echo "$b $a" >>"$work/pairs"
    done
    awk -v name="${LEARN_OPTIONS:+$LEARN_OPTIONS }${NEW_OPTIONS:+new $NEW_OPTIONS }$(basename "$text")" \
        -v format='  learn %-20s new/old %5.3fx  (p10 %5.3fx, p90 %5.3fx)   %8.1f ms vs %8.1f ms, %d pairs' \
        -v target="$target" -v places=3 -f "$(dirname "$0")/pairs.awk" "$work/pairs"
done
load_warning end
