#!/usr/bin/env bash
# Renders the main window with sample devices on every page, in every language, at scale
# factors 1 and 2, and the first screen on 1366x768 and 1920x1080 at 1, 1.5 and 2 (fit-*),
# into PNG files for people to look at, under Xvfb. Fails when a picture that
# res/css/dark.css names is missing or a colour pair falls below WCAG AA (scripts/contrast.py).
# Usage: scripts/screenshot.sh [OUTPUT_FOLDER]   (default: <build>/screenshots)
# With UVC_README_SHOT=1 it also writes docs/screenshot.png (the FW page in English at
# scale 1, reduced to 256 colours to stay small).
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$UVC_ROOT/scripts/deps.sh"

# Chinese needs a CJK font, or its texts show as boxes.
uvc_install_deps fonts-noto-cjk imagemagick
BUILD_DIR="${UVC_BUILD_DIR:-$UVC_ROOT/build}"
OUT="$(realpath -m "${1:-$BUILD_DIR/screenshots}")"

# Every url(...) of the sheet must name a file; "css:" is the sheet's own folder.
CSS_DIR="$UVC_ROOT/res/css"
broken=0
while read -r url; do
    file="$CSS_DIR/${url#css:}"
    if [ ! -f "$file" ]; then
        echo "dark.css names a missing picture: $url" >&2
        broken=1
    elif [ "${file%.png}" != "$file" ] && [ ! -f "${file%.png}@2x.png" ]; then
        echo "note: no @2x picture for $url (blurry at scale 2)" >&2
    fi
done < <(grep -o 'url([^)]*)' "$CSS_DIR/dark.css" | sed -e 's/^url(//' -e 's/)$//' \
             -e 's/^["'\'']//' -e 's/["'\'']$//' | sort -u)
[ "$broken" -eq 0 ] || exit 1

# The screenshot program is built with the tests; scripts/run.sh leaves them switched off.
cmake -S "$UVC_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUVC_BUILD_TESTS=ON \
    >/dev/null
cmake --build "$BUILD_DIR" --target uvc-screenshot -j"$(nproc)" >/dev/null
PROGRAM="$BUILD_DIR/tests/ui/uvc-screenshot"

# Runs a command on a private X screen of the given size (the window fits itself to the
# screen, so the pages are shot on one large enough for the whole window at scale 2).
on_screen() {
    local size="$1"; shift
    local fifo dir
    dir="$(mktemp -d)"
    fifo="$dir/display"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 "${size}x24" 3>"$fifo" 2>/dev/null &
    local xvfb=$!
    local display
    read -r display <"$fifo"
    local rc=0
    DISPLAY=":$display" XDG_RUNTIME_DIR="$dir" "$@" || rc=$?
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -rf "$dir"
    return "$rc"
}

shoot() {
    env -u QT_QPA_PLATFORM LC_ALL=C.UTF-8 QT_LOGGING_RULES="uvc.*=false" "$@" "$PROGRAM" "$OUT" \
        2> >(grep -v -e 'propagateSizeHints' -e 'XDG_RUNTIME_DIR' >&2)
}

mkdir -p "$OUT"
for scale in 1 2; do
    on_screen 2048x1400 shoot QT_SCALE_FACTOR="$scale"
done
# A new user's first screen on common screens: the window fits, the focus is on the first
# Update button.
for size in 1366x768 1920x1080; do
    for scale in 1 1.5 2; do
        on_screen "$size" shoot QT_SCALE_FACTOR="$scale" UVC_SHOT_FIT="fit-$size@${scale}x.png"
    done
done

# The colours against WCAG 2.1 AA, and that the screenshots show those colours.
python3 "$UVC_ROOT/scripts/contrast.py" "$OUT"
if [ "${UVC_README_SHOT:-0}" = 1 ]; then
    convert "$OUT/en-fw@1x.png" -strip -dither None -colors 256 "PNG8:$UVC_ROOT/docs/screenshot.png"
    echo "README screenshot: $UVC_ROOT/docs/screenshot.png"
fi
echo "Screenshots in $OUT"
