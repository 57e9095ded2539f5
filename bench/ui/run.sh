#!/usr/bin/env bash
# Big inputs through the dialog. Usage: bench/ui/run.sh BENCH_BUILD_DIR [TEXT_FILE]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: $0 BENCH_BUILD_DIR [TEXT_FILE]}"
corpus="${2:-$build/texts/kjv.txt}"
bench="$build/bench/ui/ui_bench"
[ -x "$bench" ] || { echo "bench/ui: no $bench; build the bench preset first" >&2; exit 2; }
[ -f "$corpus" ] || { echo "bench/ui: no text file at $corpus" >&2; exit 2; }
source "$here/../load.sh"
# bench/README.md's target for Read from File, judged on the dictionary text alone.
target=""
[ "$(realpath "$corpus")" != "$(realpath -m "$build/texts/dict.txt")" ] || target=1.0
load_warning start
echo "Desktop program, big inputs"
QT_QPA_PLATFORM=offscreen "$bench" "$corpus" 50 1 3 ${target:+"$target"} \
    2> >(grep -v propagateSizeHints >&2)
load_warning end
