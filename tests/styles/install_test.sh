#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks that the result
# is a working program: layout, the bin/ link, the read-me beside the real
# binary, the desktop entry, the icons, the man pages and the Debian documents.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PROBE
set -euo pipefail
build=$1 source=$2 probe=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
    cat "$prefix.log" >&2; rm -f "$prefix.log"; echo "FAIL: cmake --install" >&2; exit 1; }
rm -f "$prefix.log"

for file in lib/quenlow/quenlow bin/quenlow-convert; do
    [ -f "$prefix/$file" ] && [ -x "$prefix/$file" ] || fail "$file is not an installed program"
done
for file in lib/quenlow/quenlow.txt share/applications/quenlow.desktop \
            share/icons/hicolor/scalable/apps/quenlow.svg share/doc/quenlow/copyright \
            share/metainfo/invalid.quenlow.quenlow.metainfo.xml; do
    [ -f "$prefix/$file" ] || fail "$file is missing"
done

# Man pages and the changelog go in gzipped, as Debian wants them, without a
# time stamp in the header, so that two builds give the same package.
for pair in share/man/man1/quenlow-convert.1.gz:cli/quenlow-convert.1 \
            share/man/man1/quenlow.1.gz:resources/quenlow.1 \
            share/doc/quenlow/changelog.gz:resources/changelog; do
    gz=$prefix/${pair%%:*} original=$source/${pair#*:}
    if gzip -dc "$gz" 2>/dev/null | cmp -s - "$original"; then
        [ "$(od -An -tx1 -j4 -N4 "$gz" | tr -d ' \n')" = 00000000 ] || fail "${pair%%:*} carries a time stamp"
    else
        fail "${pair%%:*} is missing or is not ${pair#*:} gzipped"
    fi
    [ ! -e "${gz%.gz}" ] || fail "${pair%%:*} is also installed uncompressed"
done
if command -v man >/dev/null; then
    for page in quenlow quenlow-convert; do
        [ "$(MANPATH=$prefix/share/man man -w "$page" 2>/dev/null)" = "$prefix/share/man/man1/$page.1.gz" ] \
            || fail "man does not find $page in the prefix"
    done
fi

# The copyright file carries the licence of LICENSE word for word.
copyright=$prefix/share/doc/quenlow/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "copyright file is not in the machine-readable format"
awk 'on && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next }
     on { exit }
     prev == "" && $0 == "License: Expat" { on = 1 }
     { prev = $0 }' "$copyright" \
    | cmp -s - <(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE") \
    || fail "licence text in the copyright file differs from LICENSE"
for size in 16 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/quenlow.png
    cmp -s "$icon" "$source/resources/icons/${size}x${size}/quenlow.png" || fail "icon $size is missing or differs"
done
cmp -s "$prefix/share/bash-completion/completions/quenlow-convert" "$source/resources/quenlow-convert.bash" \
    || fail "the bash completion is missing or differs from its source"
cmp -s "$prefix/lib/quenlow/quenlow.txt" "$source/resources/quenlow.txt" || fail "read-me differs from its source"

# bin/quenlow is a relative link, so the tree can move as a whole.
if [ -L "$prefix/bin/quenlow" ]; then
    case $(readlink "$prefix/bin/quenlow") in /*) fail "bin/quenlow links to an absolute path" ;; esac
    [ "$(readlink -f "$prefix/bin/quenlow")" = "$(readlink -f "$prefix/lib/quenlow/quenlow")" ] \
        || fail "bin/quenlow does not lead to lib/quenlow/quenlow"
else
    fail "bin/quenlow is not a link"
fi

# Started through a link in bin/, a Qt program sees its real path, and the
# read-me is that path with ".txt". The probe stands in for the window.
cp "$probe" "$prefix/lib/quenlow/probe"
ln -s ../lib/quenlow/probe "$prefix/bin/probe"
seen=$("$prefix/bin/probe")
[ "$seen" = "$(readlink -f "$prefix/lib/quenlow/probe")" ] || fail "program path through the link is $seen"
[ -f "$(dirname "$seen")/quenlow.txt" ] || fail "no read-me beside $seen"

desktop-file-validate "$prefix/share/applications/quenlow.desktop" || fail "desktop entry is not valid"
grep -qx 'Exec=quenlow %f' "$prefix/share/applications/quenlow.desktop" || fail "desktop entry does not start quenlow with the file"
grep -qx 'MimeType=text/html;application/xhtml+xml;text/plain;' "$prefix/share/applications/quenlow.desktop" \
    || fail "desktop entry does not offer to open pages"
grep -qx 'Icon=quenlow' "$prefix/share/applications/quenlow.desktop" || fail "desktop entry has no quenlow icon"
metainfo=$prefix/share/metainfo/invalid.quenlow.quenlow.metainfo.xml
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$prefix/share/applications/$launchable" ] || fail "the metainfo launches '$launchable', which is not installed"
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" >/dev/null || fail "the metainfo is not valid"
    # A distributor's build with a screenshot address set.
    appstreamcli validate --no-net "$build/resources/with-screenshot.metainfo.xml" >/dev/null \
        || fail "the metainfo with a screenshot is not valid"
fi
grep -q '<image>https://quenlow.invalid/screenshot.png</image>' "$build/resources/with-screenshot.metainfo.xml" \
    || fail "a screenshot address set does not reach the metainfo"
! grep -q '<screenshots>' "$metainfo" || fail "the metainfo names a screenshot although no address was set"

# The installed programs run from the prefix: the converter answers, and the
# window is still up after a few seconds (it stays until closed).
"$prefix/bin/quenlow-convert" --version | grep -q '1\.2' || fail "installed quenlow-convert --version"
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/quenlow" >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "installed quenlow ended at start with status $status"

[ "$failures" -eq 0 ] && echo "installed layout ok"
exit "$failures"
