#!/usr/bin/env bash
# Whole-process figures of parrotix-cli, each beside LC_ALL=C wc -w on the file it reads, per
# text: learn into an empty memory with the default jobs and with -j 1, and stats and
# generate --count 1000 on the text's memory file. Each figure is timed in alternating pairs
# (program, wc, program, wc ...) and given as the median of the per-pair ratios with the 10th
# and 90th percentiles, so that one noisy moment of the machine moves one pair, not the
# figure. Then, for one learn of each text: its peak RSS, the CPU it used against its wall
# time, the heap it leaves at exit per follower, its page faults and allocations. A figure
# that bench/README.md's table gives a target says it and whether it is met.
# The texts are the ones bench/texts.sh makes in the build folder (the KJV, the dictionary's
# first 4 MB and 16 MB, the whole dictionary), or the text files given.
# Usage: bench/cli/run.sh BENCH_BUILD_DIR [TEXT_FILE ...]   (PAIRS=N for other than 21 pairs)
set -euo pipefail
source "$(dirname "$0")/common.sh"
pairs="${PAIRS:-21}"
export LC_ALL=C
memory="$work/parrotix.dat"
scratch="$work/scratch.dat"
texts=("${@:2}")
if [ ${#texts[@]} -eq 0 ]; then
    texts=("$build/texts/kjv.txt" "$build/texts/dict-4mb.txt" "$build/texts/dict-16mb.txt"
           "$build/texts/dict.txt")
fi
for text in "${texts[@]}"; do
    [ -f "$text" ] || { echo "bench/cli: no text file at $text (bench/texts.sh makes them)" >&2
                        exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench/cli: no /usr/bin/time (GNU time)" >&2; exit 2; }
source "$root/bench/load.sh"

# The targets of bench/README.md's table are judged on the texts bench/texts.sh makes alone.
texts_made="$(realpath -m "$build/texts")"
made_text() { [ "$(dirname "$(realpath -m "$1")")" = "$texts_made" ]; }
# target FIGURE TEXT: the table's target for the figure on the text, a ratio to wc -w, or
# nothing.
target() {
    made_text "$2" || return 0
    case "$1 $(basename "$2")" in
    "learn kjv.txt") echo 0.7 ;;
    "learn dict-4mb.txt" | "learn dict-16mb.txt" | "learn dict.txt") echo 1.0 ;;
    "stats dict.txt") echo 1.3 ;;
    "generate dict.txt") echo 1.5 ;;
    esac
}
# The peak RSS target on the whole dictionary text: 1.5 times the heap the tables hold, and
# 32 MB for each thread of the learn.
rss_heap_factor=1.5
rss_mb_per_thread=32
# The threads a learn takes by default, as DefaultLearningJobs (shared/platform.cpp) chooses
# them: the cores this process may run on, at most 16, and one under a limit on the address
# space.
default_jobs=$(nproc)
((default_jobs <= 16)) || default_jobs=16
[ "$(ulimit -v)" = unlimited ] || default_jobs=1

# Microseconds taken by the command, its output discarded. Read from bash's own clock: two
# runs of date(1) around it were timed with it, about a millisecond on each side of a pair.
elapsed() {
    local start end
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    echo $((10#${end//[.,]/} - 10#${start//[.,]/}))
}

# learn_into_scratch [OPTION ...] FILE; pairs removes the scratch memory file before each run,
# untimed, so that each learns into nothing.
learn_into_scratch() {
    "$cli" --memory "$scratch" learn "$@"
}

# pairs NAME TARGET FILE_FOR_WC COMMAND...: times COMMAND and wc -w FILE in alternating pairs
# and prints the median ratio, its 10th-90th percentiles and the median times, and the target
# (a ratio, or nothing) with whether the median meets it.
pairs() {
    local name="$1" target="$2" file="$3"
    shift 3
    rm -f "$scratch"
    "$@" >/dev/null # once first, so that every timed run finds the files in the page cache
    wc -w "$file" >/dev/null
    : >"$work/pairs"
    for _ in $(seq "$pairs"); do
        rm -f "$scratch"
        echo "$(elapsed "$@") $(elapsed wc -w "$file")" >>"$work/pairs"
    done
    awk -v name="$name" -v target="$target" -f "$root/bench/cli/pairs.awk" \
        -v format='  %-34s %5.2fx  (p10 %5.2fx, p90 %5.2fx)   %8.1f ms vs wc %7.1f ms' \
        "$work/pairs"
}

# A learn of the file ("-": of nothing) under alloc_count.so, whose report goes to standard
# output. Without address-space randomisation the program's own start takes the same heap
# each time (its heap pad, up to 2 MB, depends on where the heap begins), so that what a
# learn of nothing holds at its exit, taken from what a learn of a text holds, is the tables.
counted() {
    rm -f "$scratch"
    $no_aslr env LD_PRELOAD="$build/bench/alloc_count.so" "$cli" --memory "$scratch" learn "$1" \
        </dev/null 2>&1 >/dev/null
}
no_aslr="setarch $(uname -m) -R"
$no_aslr true 2>/dev/null || no_aslr=""
base_heap=$(counted - | sed -n 's/^heap in use: //p')

# Whether learn takes a number of threads; until it does, its default is its one path.
jobs_option=()
if "$cli" --memory "$work/probe.dat" learn -j 1 - </dev/null >/dev/null 2>&1; then
    jobs_option=(-j 1)
fi

load_warning start
echo "parrotix-cli, whole process, $pairs alternating pairs each: median ratio to LC_ALL=C wc -w"
echo "cores this process may run on: $(nproc) (of $(nproc --all)); $(uname -m)"
[ -n "$no_aslr" ] ||
    echo "no setarch -R here: the tables' heap below may be off by up to 2 MB"
[ ${#jobs_option[@]} -gt 0 ] ||
    echo "learn takes no -j here: learn is timed with its default alone"
for text in "${texts[@]}"; do
    rm -f "$memory"
    "$cli" --memory "$memory" learn "$text"
    followers=$("$cli" --memory "$memory" stats | sed -n 's/^followers: //p')
    echo
    echo "text:   $text ($(stat -c %s "$text") bytes, $(wc -w <"$text") words)"
    echo "memory: $(stat -c %s "$memory") bytes, $(wc -w <"$memory") words, $followers followers"
    pairs "learn, default jobs" "$(target learn "$text")" "$text" learn_into_scratch "$text"
    if [ ${#jobs_option[@]} -gt 0 ]; then
        # Its target is against the build before: bench/cli/compare.sh.
        pairs "learn -j 1" "" "$text" learn_into_scratch "${jobs_option[@]}" "$text"
    fi
    pairs "stats on its memory file" "$(target stats "$text")" "$memory" \
        "$cli" --memory "$memory" stats
    pairs "generate --count 1000 on it" "$(target generate "$text")" "$memory" \
        "$cli" --memory "$memory" generate --count 1000 --seed 1

    rm -f "$scratch"
    /usr/bin/time -o "$work/time" -f "%M %P %R" "$cli" --memory "$scratch" learn "$text"
    read -r rss cpu faults <"$work/time"
    counted "$text" >"$work/heap"
    heap=$(($(sed -n 's/^heap in use: //p' "$work/heap") - base_heap))
    echo "  one learn, default jobs: peak RSS $((rss / 1024)) MB, CPU $cpu of its wall time," \
        "$faults page faults, $(sed -n 's/^allocations: //p' "$work/heap") allocations"
    # Not held_B_per_follower, which core_bench measures on the tables alone as learned on one
    # thread: this is all that a whole learn leaves, its tables as its threads assembled them.
    awk -v heap="$heap" -v f="$followers" 'BEGIN {
        printf "  heap left at exit by the learn: %.1f MB, %.1f B per follower\n", heap / 1048576,
            heap / f }'
    if made_text "$text" && [ "$(basename "$text")" = dict.txt ]; then
        awk -v rss="$rss" -v heap="$heap" -v jobs="$default_jobs" -v factor="$rss_heap_factor" \
            -v per_thread="$rss_mb_per_thread" 'BEGIN {
            mb = rss / 1024; limit = factor * heap / 1048576 + per_thread * jobs
            printf "  peak RSS %d MB   target <= %s x %.1f MB left at exit + %d MB x %d threads" \
                " = %.1f MB: %s\n", mb, factor, heap / 1048576, per_thread, jobs, limit,
                (mb <= limit ? "met" : "not met") }'
    fi
done
load_warning end
