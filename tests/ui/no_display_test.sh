#!/bin/sh
# Started without a display, the program says so in one line on stderr and fails.
set -u
program=$1
check() {
    err=$(env "$@" "$program" 2>&1 >/dev/null)
    rc=$?
    lines=$(printf '%s\n' "$err" | wc -l)
    if [ "$rc" -eq 0 ] || [ "$lines" -ne 1 ] || ! printf '%s' "$err" | grep -q display; then
        echo "FAIL with $*: exit $rc, stderr:"
        printf '%s\n' "$err"
        exit 1
    fi
    echo "ok with $*: $err"
}
check -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
check -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97
