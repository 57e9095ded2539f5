#!/usr/bin/env bash
# --help and --version print and succeed without a display; any other argument is refused
# with a usage line, before the program looks for a display.
# Usage: arguments_test.sh PROGRAM VERSION
set -u
program=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# run WANT_RC [-u NAME ...] [NAME=VALUE ...] -- ARGUMENTS, as env takes them, with no display
# in any case; keeps out, err and rc.
run() {
    local want=$1
    shift
    local env=()
    while [ "$1" != -- ]; do
        env+=("$1")
        shift
    done
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${env[@]}" "$program" "$@" \
        >"$work/out" 2>"$work/err"
    rc=$?
    out=$(cat "$work/out") err=$(cat "$work/err")
    case_name="parrotix $*"
    [ "$rc" -eq "$want" ] || fail "exit $rc, not $want"
}
fail() {
    echo "FAIL $case_name: $1"
    echo "  stdout: $out"
    echo "  stderr: $err"
    failed=1
}

for option in --version -v "--version --version"; do
    # shellcheck disable=SC2086 # the last case is two arguments
    run 0 -- $option
    [ "$out" = "parrotix $version" ] || fail "not the version line"
    [ -z "$err" ] || fail "wrote to stderr"
done

home=$work/home
for option in --help -h "--version --help"; do
    # shellcheck disable=SC2086
    run 0 -u XDG_DATA_HOME HOME="$home" -- $option
    [ "$(printf '%s\n' "$out" | head -n 1)" = "Usage: parrotix [--help | --version]" ] ||
        fail "does not begin with the usage line"
    printf '%s\n' "$out" | grep -qF -- "-v, --version" || fail "does not list --version"
    printf '%s\n' "$out" | grep -qxF "Memory file: $home/.local/share/parrotix/parrotix.dat" ||
        fail "does not name the memory file"
    [ -z "$err" ] || fail "wrote to stderr"
done
run 0 HOME="$home" XDG_DATA_HOME="$work/data" -- --help
printf '%s\n' "$out" | grep -qxF "Memory file: $work/data/parrotix/parrotix.dat" ||
    fail "does not name the memory file under XDG_DATA_HOME"
run 0 -u HOME -u XDG_DATA_HOME -- --help
printf '%s\n' "$out" | grep -q "^Memory file: none" || fail "names a memory file without a home"
if [ -e "$home" ] || [ -e "$work/data" ]; then fail "made a folder for the memory file"; fi

# Toolkit options too: the desktop entry passes nothing, so nothing else is understood.
for argument in --frobnicate -platform "" --help=1 -hv - --; do
    run 2 -- "$argument"
    [ "$err" = "parrotix: unknown argument '$argument'
Usage: parrotix [--help | --version]" ] || fail "not the two lines of wrong usage"
    [ -z "$out" ] || fail "wrote to stdout"
done
run 2 -- --help extra
[ "$(printf '%s\n' "$err" | head -n 1)" = "parrotix: unknown argument 'extra'" ] ||
    fail "does not name the wrong argument after --help"
[ -z "$out" ] || fail "printed the help as well"

if [ -w /dev/full ]; then
    for option in --version --help; do
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LC_ALL=C "$program" "$option" \
            >/dev/full 2>"$work/err"
        rc=$? out="" err=$(cat "$work/err") case_name="parrotix $option >/dev/full"
        [ "$rc" -eq 1 ] || fail "exit $rc on a full disk, not 1"
        [ "$err" = "parrotix: cannot write to standard output: No space left on device" ] ||
            fail "does not say why"
    done
fi

[ "$failed" -eq 0 ] && echo "parrotix: --help, --version and wrong arguments answered without a display"
exit "$failed"
