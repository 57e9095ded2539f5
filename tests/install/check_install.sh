#!/usr/bin/env bash
# What `cmake --install` puts in place under a DESTDIR, and the checks the desktop ecosystem
# runs on it: desktop-file-validate, appstreamcli, man --warnings, and that each icon is the
# size its folder says. Usage: check_install.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
diff -u "$here/files.txt" <(cd "$root" && find . \( -type f -o -type l \) | LC_ALL=C sort)

desktop-file-validate "$root/usr/share/applications/org.parrotix.Parrotix.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.parrotix.Parrotix.metainfo.xml"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "man --warnings $(basename "$page"):" >&2
        echo "$warnings" >&2
        exit 1
    fi
done
for png in "$root"/usr/share/icons/hicolor/*/apps/*.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file "$png" | grep -q "PNG image data, ${size/x/ x }," || {
        echo "$png is not $size: $(file -b "$png")" >&2
        exit 1
    }
done
echo "install: $(wc -l <"$here/files.txt") files, all checks passed"
