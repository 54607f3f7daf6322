#!/usr/bin/env bash
# Renders the pictures of the dark theme from their SVG sources in res/css/image-src into
# res/css/image: every PNG at 1x and as name@2x.png (Qt picks the @2x file on high-DPI
# screens), the tray icon as a multi-size .ico and the waiting animation as a GIF; and the
# application icon of the hicolor theme into res/desktop/icons.
# The rendered files are committed, so a build never needs the renderer.
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$UVC_ROOT/scripts/deps.sh"
uvc_install_deps librsvg2-bin imagemagick

SRC="$UVC_ROOT/res/css/image-src"
OUT="$UVC_ROOT/res/css/image"
# The waiting animation has no alpha channel worth the name (GIF), so it is drawn on the
# colour of the main area in dark.css.
MAIN_BG="#34353a"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$OUT"

png() { # png SOURCE.svg NAME: NAME.png and NAME@2x.png
    rsvg-convert -z 1 -o "$OUT/$2.png" "$1"
    rsvg-convert -z 2 -o "$OUT/$2@2x.png" "$1"
}

for name in logo logo-mark page-fw page-setting page-info \
            title-min title-max title-restore title-close \
            status-success status-fail combo-arrow poweroff \
            device device-hd device-4k; do
    png "$SRC/$name.svg" "$name"
done

# Title bar icon: the logo mark at the size the title bar shows it.
# Without the tile behind it, and cropped to the lens, so it reads at 22 px.
grep -v '<rect' "$SRC/logo-mark.svg" | sed 's/viewBox="0 0 64 64"/viewBox="7 7 50 50"/' \
    > "$TMP/header-icon.svg"
rsvg-convert -w 22 -h 22 -o "$OUT/header-icon.png" "$TMP/header-icon.svg"
rsvg-convert -w 44 -h 44 -o "$OUT/header-icon@2x.png" "$TMP/header-icon.svg"

# Page icons of the checked page: the same drawing in the accent colour.
for name in page-fw page-setting page-info; do
    sed 's/#C9C8D2/#E2BBFB/g' "$SRC/$name.svg" > "$TMP/$name-active.svg"
    png "$TMP/$name-active.svg" "$name-active"
done
# Hovered page icons: a little lighter than at rest.
for name in page-fw page-setting page-info; do
    sed 's/#C9C8D2/#F2F0F7/g' "$SRC/$name.svg" > "$TMP/$name-hover.svg"
    png "$TMP/$name-hover.svg" "$name-hover"
done

# Tray icon: the logo mark at every size a tray or task bar asks for.
icons=()
for s in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$s" -h "$s" -o "$TMP/tray-$s.png" "$SRC/logo-mark.svg"
    icons+=("$TMP/tray-$s.png")
done
convert "${icons[@]}" "$OUT/upgrade_window.ico"

# Waiting animation: twelve frames, each turned by one dot (30 degrees); one colour table
# for all frames and no dithering, which would speckle the dots.
frames=()
for i in $(seq 0 11); do
    angle=$((i * 30))
    sed "s/rotate(0 125 125)/rotate($angle 125 125)/" "$SRC/waiting.svg" > "$TMP/wait-$i.svg"
    rsvg-convert -b "$MAIN_BG" -o "$TMP/wait-$(printf %02d "$i").png" "$TMP/wait-$i.svg"
    frames+=("$TMP/wait-$(printf %02d "$i").png")
done
convert -delay 8 -loop 0 -dither None "${frames[@]}" +remap -layers OptimizeFrame "$OUT/waiting.gif"

# Application icon in the hicolor theme: the logo mark as SVG and as PNG at the theme's sizes.
# At 16, 22 and 24 px the mark's thin ring and small arrow blur, so those sizes come from
# drawings on their own pixel grid (22 px is the 24 px drawing without its outer pixel).
ICONS="$UVC_ROOT/res/desktop/icons/hicolor"
ICON_SRC="$UVC_ROOT/res/desktop/icon-src"
mkdir -p "$ICONS/scalable/apps"
cp "$SRC/logo-mark.svg" "$ICONS/scalable/apps/uvc-updater.svg"
for s in 16 22 24 32 48 64 128 256; do
    mkdir -p "$ICONS/${s}x${s}/apps"
    case $s in
        16) icon_svg="$ICON_SRC/uvc-updater-16.svg" ;;
        22) sed 's/viewBox="0 0 24 24"/viewBox="1 1 22 22"/' "$ICON_SRC/uvc-updater-24.svg" \
                > "$TMP/uvc-updater-22.svg"
            icon_svg="$TMP/uvc-updater-22.svg" ;;
        24) icon_svg="$ICON_SRC/uvc-updater-24.svg" ;;
        *) icon_svg="$SRC/logo-mark.svg" ;;
    esac
    rsvg-convert -w "$s" -h "$s" -o "$ICONS/${s}x${s}/apps/uvc-updater.png" "$icon_svg"
done

echo "Rendered into $OUT and $ICONS"
