#!/usr/bin/env bash
# The AppStream metainfo validates, alone and installed beside the desktop entry, and says
# what the installation has: its launchable, the binaries, a screenshot of docs/, the
# program's version as the newest release.
# Usage: metainfo_test.sh SOURCE_DIR BUILD_DIR CLI_PROGRAM
set -u
. "$(dirname "$0")/rows.sh"
SOURCE=$1
BUILD=$2
CLI=$3
META=$SOURCE/res/desktop/io.github.uvc_updater.UvcUpdater.metainfo.xml
export UVC_DATA_DIR=$UVC_TMP/data

row "validator is clean"
out=$(appstreamcli validate --no-net "$META" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "appstreamcli validate exit $rc: $out"
# Without --pedantic only a success line: no error, warning or info.
if printf '%s\n' "$out" | grep -Eq '^ *[EWI]: '; then fail "appstreamcli says: $out"; fi

row "installed tree is valid"
prefix=$UVC_TMP/usr
if cmake --install "$BUILD" --prefix "$prefix" --component desktop >"$UVC_TMP/install.log" 2>&1; then
    out=$(appstreamcli validate-tree --no-net "$prefix" 2>&1)
    rc=$?
    [ $rc -eq 0 ] || fail "appstreamcli validate-tree exit $rc: $out"
    if printf '%s\n' "$out" | grep -Eq '^ *[EWI]: '; then fail "appstreamcli says: $out"; fi
else
    fail "cmake --install failed: $(cat "$UVC_TMP/install.log")"
fi

row "launchable is the installed desktop entry"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$META")
expect_eq "$launchable" "uvc-updater.desktop" "launchable"
[ -f "$prefix/share/applications/$launchable" ] || fail "no share/applications/$launchable installed"

row "provides both programs"
binaries=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$META" | sort | tr '\n' ' ')
expect_eq "$binaries" "uvc-updater uvc-updater-cli " "binaries"

row "screenshot is a picture of docs"
shot=$(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">.*/\(docs/[^<]*\)</image>.*|\3 \1x\2|p' "$META" | head -1)
file=${shot% *}
[ -n "$shot" ] || fail "no source image with width and height under docs/"
if [ -n "$shot" ]; then
    [ -f "$SOURCE/$file" ] || fail "$file is not in the source tree"
    size=$(printf '%sx%s' "$(od -An -tu4 --endian=big -j16 -N4 "$SOURCE/$file" | tr -d ' ')" \
                          "$(od -An -tu4 --endian=big -j20 -N4 "$SOURCE/$file" | tr -d ' ')")
    expect_eq "${shot#* }" "$size" "size given for $file"
fi

row "newest release is the program's version"
version=$("$CLI" --version 2>/dev/null | grep -Eo '[0-9]+\.[0-9]+\.[0-9]+' | head -1)
newest=$(sed -n 's|.*<release version="\([^"]*\)" date="[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}".*|\1|p' "$META" | head -1)
[ -n "$version" ] || fail "no version from $CLI --version"
expect_eq "$newest" "$version" "newest dated release"

row "content rating"
grep -q '<content_rating type="oars-1.1"' "$META" || fail "no OARS 1.1 content rating"

finish
