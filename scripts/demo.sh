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
# Absolute: the staging works from other folders too.
BUILD_DIR="$(realpath -m "${UVC_BUILD_DIR:-$UVC_ROOT/build}")"
STAGE="$BUILD_DIR/stage"
SERVER="$BUILD_DIR/server/uvc-update-server"
DEMO="$BUILD_DIR/demo"
LOG="$DEMO/program.log"

for exe in "$STAGE/uvc-updater" "$STAGE/uvc-updater-cli" "$SERVER" "$STAGE/res/runtime/libSDK_x86.so"; do
    if [ ! -e "$exe" ]; then
        echo "demo: $exe is missing; build first (scripts/run.sh does)" >&2
        exit 1
    fi
done
# shellcheck source=scripts/demo-stage.sh
source "$UVC_ROOT/scripts/demo-stage.sh"

SERVER_PID=""
XVFB_PID=""
APP_PID=""
cleanup() {
    local pid
    for pid in "$APP_PID" "$SERVER_PID" "$XVFB_PID"; do
        if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# After the application update the updater starts the new version: the demo's server (and
# Xvfb) stay up for as long as that one runs.
follow_update() {
    local restarted="" proc
    [ "$1" -eq 0 ] && grep -qF "started for" "$LOG" || return 0
    for _ in $(seq 600); do
        for proc in /proc/[0-9]*; do
            if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$APP/uvc-updater" ]; then
                restarted="${proc#/proc/}"
            fi
        done
        [ -n "$restarted" ] && break
        sleep 0.1
    done
    if [ -z "$restarted" ]; then
        echo "demo: the update did not restart the program; see $DATA/upgrade.log" >&2
        return 0
    fi
    echo "demo: updated; the new version runs as pid $restarted (updater log: $DATA/upgrade.log)"
    while kill -0 "$restarted" 2>/dev/null; do sleep 1; done
}
trap 'exit 130' INT TERM

uvc_demo_stage

export UVC_DATA_DIR="$DATA"
export UVC_SIM_CONFIG="$SIM/devices.json"
export QT_LOGGING_RULES="${QT_LOGGING_RULES:-uvc.app.debug=true}"

READY="Demo ready: 3 simulated cameras, update server on $URL"
uvc_demo_say "application folder $APP, data folder $DATA"
uvc_demo_say "the program's messages go to $LOG;" \
    "commands against this demo: scripts/demo-cli.sh --list (see the README)"

if [ -n "${DISPLAY:-}" ]; then
    echo "$READY"
    uvc_demo_say "the window opens now; end it from its tray menu (Exit) to stop the demo"
    "$APP/uvc-updater" "$@" 2>"$LOG" &
    APP_PID=$!
    status=0
    wait "$APP_PID" || status=$?
    APP_PID=""
    follow_update "$status"
    # One instance per user: a second start only wakes the first and leaves at once.
    if [ "$status" -eq 0 ] && ! grep -qF "start task" "$LOG"; then
        echo "demo: another uvc-updater of yours is running; it was brought to the front" \
            "instead (end it from its tray menu, Exit, and start the demo again)"
    fi
    exit "$status"
fi

# --- no display: Xvfb and a screenshot ----------------------------------------------------
uvc_demo_say "no display (\$DISPLAY is empty); running the program under Xvfb"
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
DISPLAY=":$(head -n1 "$DEMO/xvfb.display")"
export DISPLAY
# A private runtime folder: the demo's channel names never meet another running copy.
export XDG_RUNTIME_DIR="$DEMO/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

uvc_demo_say "starting the program; waiting for its start-up check"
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
if grep -qF "Task finish(type: '1', ret: '1')" "$LOG"; then
    echo "$READY"
else
    uvc_demo_say "the program is up, but its start-up check failed; see $LOG"
fi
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
    status=0
    wait "$APP_PID" || status=$?
    APP_PID=""
    follow_update "$status"
fi
