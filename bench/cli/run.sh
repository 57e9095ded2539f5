#!/usr/bin/env bash
# Whole-process figures of parrotix-cli, each beside LC_ALL=C wc -w on the file it reads:
# learn of the text into an empty memory, learn of a dense text (handbook.txt four times, each
# copy's words made distinct), and stats and generate --count 1000 on the text's memory file.
# Each figure is timed in alternating pairs (program, wc, program, wc ...) and given as the
# median of the per-pair ratios with the 10th and 90th percentiles, so that one noisy moment
# of the machine moves one pair, not the figure. Then the page faults and the allocations of
# learning the text.
# Usage: bench/cli/run.sh BENCH_BUILD_DIR [TEXT_FILE]   (PAIRS=N to change the 21 pairs)
set -euo pipefail
source "$(dirname "$0")/common.sh"
handbook="$root/../shared/corpus/handbook.txt"
pairs="${PAIRS:-21}"
[ -f "$handbook" ] ||
    { echo "bench/cli: no text file at $handbook, which the dense text is made of" >&2; exit 2; }
export LC_ALL=C
memory="$work/parrotix.dat"
scratch="$work/scratch.dat"

# The dense text is made in the build folder, never kept in the repository.
dense="$build/bench/dense.txt"
if [ ! -f "$dense" ]; then
    for tag in a b c d; do
        sed -E "s/([A-Za-z']+)/\\1q$tag/g" "$handbook"
    done >"$dense"
fi

# Microseconds taken by the command, its output discarded.
elapsed() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

learn_into_scratch() {
    rm -f "$scratch"
    "$cli" --memory "$scratch" learn "$1"
}

# pairs NAME FILE_FOR_WC COMMAND...: times COMMAND and wc -w FILE in alternating pairs and
# prints the median ratio, its 10th-90th percentiles and the median times.
pairs() {
    local name="$1" file="$2"
    shift 2
    "$@" >/dev/null # once first, so that every timed run finds the files in the page cache
    wc -w "$file" >/dev/null
    : >"$work/pairs"
    for _ in $(seq "$pairs"); do
        echo "$(elapsed "$@") $(elapsed wc -w "$file")" >>"$work/pairs"
    done
    awk -v name="$name" '
        { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2 }
        function sort(v, n,   i, j, t) {
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        }
        function at(v, n, p) { return v[int(p * (n - 1) + 0.5) + 1] }
        END {
            n = NR; sort(r, n); sort(a, n); sort(b, n)
            printf "  %-40s %5.2fx  (p10 %5.2fx, p90 %5.2fx)   %7.1f ms vs wc %7.1f ms\n",
                name, at(r, n, 0.5), at(r, n, 0.1), at(r, n, 0.9), at(a, n, 0.5) / 1000,
                at(b, n, 0.5) / 1000
        }' "$work/pairs"
}

"$cli" --memory "$memory" learn "$corpus"
echo "parrotix-cli, whole process, $pairs alternating pairs each: median ratio to LC_ALL=C wc -w"
echo "text:   $corpus ($(stat -c %s "$corpus") bytes, $(wc -w <"$corpus") words)"
echo "memory: $(stat -c %s "$memory") bytes, $(wc -w <"$memory") words"
pairs "learn TEXT into an empty memory" "$corpus" learn_into_scratch "$corpus"
pairs "learn DENSE into an empty memory" "$dense" learn_into_scratch "$dense"
pairs "stats on its memory file" "$memory" "$cli" --memory "$memory" stats
pairs "generate --count 1000 on it" "$memory" \
    "$cli" --memory "$memory" generate --count 1000 --seed 1
echo "dense:  $dense ($(stat -c %s "$dense") bytes, $(wc -w <"$dense") words)"

echo "learning TEXT into an empty memory, one run:"
rm -f "$scratch"
if perf stat -x, -e page-faults -o "$work/perf" "$cli" --memory "$scratch" learn "$corpus" \
    2>/dev/null; then
    echo "  page faults: $(grep page-faults "$work/perf" | cut -d, -f1)"
else
    rm -f "$scratch"
    /usr/bin/time -f "  page faults: %R" "$cli" --memory "$scratch" learn "$corpus"
fi
rm -f "$scratch"
LD_PRELOAD="$build/bench/alloc_count.so" "$cli" --memory "$scratch" learn "$corpus" 2>&1 |
    sed 's/^/  /'
