#!/usr/bin/env bash
# Big inputs through the dialog. Usage: bench/ui/run.sh RELEASE_BUILD_DIR [TEXT_FILE]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: $0 RELEASE_BUILD_DIR [TEXT_FILE]}"
corpus="${2:-$here/../../../shared/corpus/kjv.txt}"
echo "Desktop program, big inputs (target: at most 3x wc -w)"
QT_QPA_PLATFORM=offscreen "$build/bench/ui/ui_bench" "$corpus" 50 1 3 2> >(grep -v propagateSizeHints >&2)
