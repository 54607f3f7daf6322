#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate and says what the installation promises;
# the icon is in the hicolor theme at every size, each PNG as large as its folder says.
# Usage: desktop_entry_test.sh RES_DESKTOP_DIR
set -u
. "$(dirname "$0")/rows.sh"
SRC=$1
ENTRY=$SRC/uvc-updater.desktop

row "validator is clean"
out=$(desktop-file-validate "$ENTRY" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "desktop-file-validate exit $rc"
[ -z "$out" ] || fail "desktop-file-validate says: $out"

# key=value lines the installation relies on (the launcher's name, the icon's name, the
# window's WM_CLASS as xprop shows it, the menu's categories).
while IFS='|' read -r name line; do
    row "$name"
    grep -qxF -- "$line" "$ENTRY" || fail "no line '$line'"
done <<'ROWS'
runs the launcher on PATH|Exec=uvc-updater
icon from the theme|Icon=uvc-updater
name|Name=UVC Updater
hardware settings category|Categories=Settings;HardwareSettings;
window class matches|StartupWMClass=uvc-updater
an application|Type=Application
not in a terminal|Terminal=false
ROWS

for key in 'Name[de]' 'Name[zh_CN]' 'Comment[de]' 'Comment[zh_CN]' 'GenericName[de]' \
           'GenericName[zh_CN]' 'Keywords[de]' 'Keywords[zh_CN]' Comment GenericName Keywords; do
    row "translated $key"
    grep -q "^$(printf '%s' "$key" | sed 's/[][]/\\&/g')=..*" "$ENTRY" || fail "no $key"
done

# The width and height of a PNG, from its IHDR chunk.
png_size() {
    local sig
    sig=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
    [ "$sig" = 89504e470d0a1a0a ] || { echo "not-a-png"; return; }
    echo "$(od -An -tu4 --endian=big -j16 -N4 "$1" | tr -d ' ')x$(od -An -tu4 --endian=big -j20 -N4 "$1" | tr -d ' ')"
}
for size in 16 22 24 32 48 64 128 256; do
    row "icon ${size}x${size}"
    png=$SRC/icons/hicolor/${size}x${size}/apps/uvc-updater.png
    if [ -f "$png" ]; then
        expect_eq "$(png_size "$png")" "${size}x${size}" "size of $png"
    else
        fail "missing $png"
    fi
done
row "scalable icon"
grep -q '<svg' "$SRC/icons/hicolor/scalable/apps/uvc-updater.svg" 2>/dev/null \
    || fail "no SVG at icons/hicolor/scalable/apps/uvc-updater.svg"

finish
