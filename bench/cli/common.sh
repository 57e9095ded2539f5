# What the scripts here begin with, sourced after `set -euo pipefail`: the build folder and the
# text from their arguments, parrotix-cli in that folder, and a scratch folder with a data home
# of its own, so that nothing reaches the user's memory file. Sets root, build, corpus, cli
# and work.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[ -d "${1:?usage: $0 BENCH_BUILD_DIR [TEXT_FILE]}" ] ||
    { echo "bench/cli: no build folder $1; build the bench preset first" >&2; exit 2; }
build="$(cd "$1" && pwd)"
corpus="${2:-$build/texts/kjv.txt}"
cli="$build/cli/parrotix-cli"
[ -x "$cli" ] || { echo "bench/cli: no $cli; build the bench preset first" >&2; exit 2; }
[ -f "$corpus" ] ||
    { echo "bench/cli: no text file at $corpus (bench/texts.sh makes the benchmark's)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
