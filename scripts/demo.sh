#!/usr/bin/env bash
# The demo, after a build: a fresh application folder and data folder under the build tree,
# the reference update server on a free 127.0.0.1 port serving catalogs and firmware, and
# three simulated cameras (one up to date, one offered a plain image, one a .7z archive).
#   scripts/demo.sh [program arguments]
# UVC_BUILD_DIR   build folder (default build/)
# UVC_DEMO_KEEP=1 without a display: keep the program running under Xvfb after the screenshot
# Without $DISPLAY the program runs under Xvfb; the script waits for the start-up check,
# writes a screenshot and prints its path.
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${UVC_BUILD_DIR:-$UVC_ROOT/build}"
STAGE="$BUILD_DIR/stage"
SERVER="$BUILD_DIR/server/uvc-update-server"
DEMO="$BUILD_DIR/demo"
APP="$DEMO/app"
WWW="$DEMO/www"
DATA="$DEMO/data"
SIM="$DEMO/sim"
LOG="$DEMO/program.log"

for exe in "$STAGE/uvc-updater" "$SERVER" "$STAGE/res/runtime/libSDK_x86.so"; do
    if [ ! -e "$exe" ]; then
        echo "demo: $exe is missing; build first (scripts/run.sh does)" >&2
        exit 1
    fi
done
SEVEN_ZIP="$(command -v 7zz || command -v 7z || true)"
[ -n "$SEVEN_ZIP" ] || SEVEN_ZIP="$STAGE/tools/7z"

SERVER_PID=""
XVFB_PID=""
APP_PID=""
cleanup() {
    local pid
    for pid in "$APP_PID" "$SERVER_PID" "$XVFB_PID"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Every start begins fresh: nothing downloaded yet, cameras at their old versions.
rm -rf "$DEMO"
mkdir -p "$APP" "$WWW/uvc/firmware" "$DATA" "$SIM"
# The program finds configs/, res/ and tools/ beside itself, so the demo gets its own copy.
cp -a "$STAGE/." "$APP/"

# --- the update server -----------------------------------------------------------------
USER_NAME="demo"
export UVC_DEMO_PASSWORD="demo-password"
"$SERVER" --folder "$WWW" --port 0 --config "$APP/configs/server.ini" --user "$USER_NAME" \
    --password-env UVC_DEMO_PASSWORD --require-cookie >"$DEMO/server.out" 2>"$DEMO/server.err" &
SERVER_PID=$!
URL=""
for _ in $(seq 100); do
    URL="$(sed -n 's/^listening on //p' "$DEMO/server.out")"
    [ -n "$URL" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$URL" ]; then
    echo "demo: the update server did not start:" >&2
    cat "$DEMO/server.err" >&2
    exit 1
fi

# --- cameras and firmware ----------------------------------------------------------------
# Versions follow the cards' "V<major>.<minor>" rule, so the cards can compare them.
image() { printf 'UVCSIMFW %s %s\nDemo firmware image for %s.\n' "$1" "$2" "$1"; }
image "UVC Demo Camera B" "V2.2.0" >"$WWW/uvc/firmware/demo-cam-b-V2.2.0.img"
mkdir -p "$DEMO/pack"
image "UVC Demo Camera C" "V3.1.0" >"$DEMO/pack/demo-cam-c.img"
(cd "$DEMO/pack" && "$SEVEN_ZIP" a -bso0 -bsp0 "$WWW/uvc/firmware/demo-cam-c.7z" demo-cam-c.img)
rm -rf "$DEMO/pack"

cat >"$SIM/devices.json" <<EOF
{
    "devices": [
        { "serial": "DEMO-0001", "name": "UVC Demo Camera A", "version": "V1.2.0",
          "vid": 11183, "pid": 8193 },
        { "serial": "DEMO-0002", "name": "UVC Demo Camera B", "version": "V2.1.0",
          "vid": 11183, "pid": 8194, "burnMs": 5000 },
        { "serial": "DEMO-0003", "name": "UVC Demo Camera C", "version": "V3.0.5",
          "vid": 11183, "pid": 8195, "burnMs": 7000 }
    ]
}
EOF

fw_entry() {
    cat <<EOF
    <file>
        <device>$1</device>
        <version>$2</version>
        <path>$3</path>
        <url>$URL/uvc/firmware/$3</url>
    </file>
EOF
}
# The server's catalog offers all three; the shipped one only knows camera A, so what the
# cards offer after the start-up check came from the server.
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<firmware>'
    echo "    <url>$URL/uvc/fw.xml</url>"
    fw_entry "UVC Demo Camera A" "V1.2.0" "demo-cam-a-V1.2.0.img"
    fw_entry "UVC Demo Camera B" "V2.2.0" "demo-cam-b-V2.2.0.img"
    fw_entry "UVC Demo Camera C" "V3.1.0" "demo-cam-c.7z"
    echo '</firmware>'
} >"$WWW/uvc/fw.xml"
image "UVC Demo Camera A" "V1.2.0" >"$WWW/uvc/firmware/demo-cam-a-V1.2.0.img"
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<firmware>'
    echo "    <url>$URL/uvc/fw.xml</url>"
    fw_entry "UVC Demo Camera A" "V1.2.0" "demo-cam-a-V1.2.0.img"
    echo '</firmware>'
} >"$APP/configs/fw.xml"

app_catalog() {
    cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<application>
    <url>$URL/uvc/app.xml</url>
    <account usr="$USER_NAME" pw="$UVC_DEMO_PASSWORD">$URL/login</account>
    <file>
        <os>linux</os>
        <version>1.0.0</version>
        <path>uvc-updater-1.0.0.7z</path>
        <url>$URL/uvc/app/uvc-updater-1.0.0.7z</url>
    </file>
</application>
EOF
}
app_catalog >"$APP/configs/app.xml"
app_catalog >"$WWW/uvc/app.xml"

export UVC_DATA_DIR="$DATA"
export UVC_SIM_CONFIG="$SIM/devices.json"
export QT_LOGGING_RULES="${QT_LOGGING_RULES:-uvc.app.debug=true}"

echo "demo: update server $URL serving $WWW"
echo "demo: application folder $APP, data folder $DATA"

if [ -n "${DISPLAY:-}" ]; then
    "$APP/uvc-updater" "$@" 2> >(tee "$LOG" >&2) &
    APP_PID=$!
    status=0
    wait "$APP_PID" || status=$?
    APP_PID=""
    exit "$status"
fi

# --- no display: Xvfb and a screenshot ----------------------------------------------------
echo "demo: no display (\$DISPLAY is empty); running the program under Xvfb"
command -v Xvfb >/dev/null || { echo "demo: Xvfb is missing (package xvfb)" >&2; exit 1; }
Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x800x24 5>"$DEMO/xvfb.display" \
    >"$DEMO/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do
    [ -s "$DEMO/xvfb.display" ] && break
    sleep 0.1
done
if [ ! -s "$DEMO/xvfb.display" ]; then
    echo "demo: Xvfb did not start:" >&2
    cat "$DEMO/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$DEMO/xvfb.display")"
# A private runtime folder: the demo's channel names never meet another running copy.
export XDG_RUNTIME_DIR="$DEMO/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

"$APP/uvc-updater" "$@" 2>"$LOG" &
APP_PID=$!
finished=""
for _ in $(seq 600); do
    if grep -q "Task finish(type: '1'" "$LOG"; then
        finished=yes
        break
    fi
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$finished" ]; then
    echo "demo: the start-up check did not finish; the program's output:" >&2
    tail -n 40 "$LOG" >&2
    exit 1
fi
grep -F "Task finish(type: '1'" "$LOG" | tail -n1 | sed 's/^/demo: /'
sleep 1 # let the cards paint
SHOT="$DEMO/screenshot.png"
window="$(xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null | head -n1 || true)"
if [ -n "$window" ]; then
    import -window "$window" "$SHOT"
else
    import -window root "$SHOT"
fi
echo "demo: screenshot $SHOT"

if [ "${UVC_DEMO_KEEP:-0}" = 1 ]; then
    echo "demo: still running on DISPLAY=$DISPLAY (pid $APP_PID); Ctrl-C ends it"
    wait "$APP_PID" || true
    APP_PID=""
fi
