#!/usr/bin/env bash
# The command line against the staged demo, without staging it again: the demo's program,
# data folder (settings, history, downloads) and simulated cameras. When the demo's window
# has ended (and its update server with it), the server is started again on the same port
# for this one command.
#   scripts/demo-cli.sh --list | --check | --update <serial|all> | --history [--json]
# UVC_BUILD_DIR   build folder (default build/)
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(realpath -m "${UVC_BUILD_DIR:-$UVC_ROOT/build}")"
STAGE="$BUILD_DIR/stage"
SERVER="$BUILD_DIR/server/uvc-update-server"
DEMO="$BUILD_DIR/demo"

if [ ! -x "$DEMO/app/uvc-updater-cli" ] || [ ! -s "$DEMO/server.out" ]; then
    echo "demo-cli: no staged demo in $DEMO; start one first with scripts/demo.sh" >&2
    exit 1
fi
# shellcheck source=scripts/demo-stage.sh
source "$UVC_ROOT/scripts/demo-stage.sh"

URL="$(sed -n 's/^listening on //p' "$DEMO/server.out")"
PORT="${URL##*:}"
SERVER_PID=""
cleanup() {
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Bash's /dev/tcp: is anything answering on the demo's port?
if ! (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    echo "demo-cli: starting the demo's update server again on $URL" >&2
    uvc_demo_server "$PORT"
fi

export UVC_DATA_DIR="$DEMO/data"
export UVC_SIM_CONFIG="$DEMO/sim/devices.json"
status=0
"$DEMO/app/uvc-updater-cli" "$@" || status=$?
exit "$status"
