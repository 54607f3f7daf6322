#!/usr/bin/env bash
# `uvc-updater-cli --list --json` with the demo's three simulated cameras, process start to
# exit, against a bare Qt console program (bare_console: one JSON line) in the same run;
# medians of 21 interleaved runs each, no display. Goal: within 1.3 of the bare program.
#   bench_cli.sh [build folder]    (or UVC_BUILD_DIR)
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-${UVC_BUILD_DIR:-$UVC_ROOT/build}}" && pwd)"
STAGE="$BUILD/stage"
SERVER="$BUILD/server/uvc-update-server"
BARE="$BUILD/bench/bare_console"
for exe in "$STAGE/uvc-updater-cli" "$SERVER" "$BARE"; do
    if [ ! -x "$exe" ]; then
        echo "bench_cli: $exe is missing; build uvc-updater-cli, stage, uvc-update-server and bare_console" >&2
        exit 1
    fi
done

DEMO="$BUILD/bench-cli"
# shellcheck source=scripts/demo-stage.sh
source "$UVC_ROOT/scripts/demo-stage.sh"
SERVER_PID=""
cleanup() {
    if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

uvc_demo_stage >/dev/null
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QT_LOGGING_RULES
export UVC_DATA_DIR="$DATA"
export UVC_SIM_CONFIG="$SIM/devices.json"

now_ns() { date +%s%N; }
median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

cameras=$("$APP/uvc-updater-cli" --list --json | grep -o '"serial"' | wc -l)
if [ "$cameras" -ne 3 ]; then
    echo "bench_cli: --list --json found $cameras cameras, not 3" >&2
    exit 1
fi

ours=()
bare=()
for run in $(seq 21); do
    start=$(now_ns)
    "$APP/uvc-updater-cli" --list --json >/dev/null
    ours+=($(( ($(now_ns) - start) / 1000000 )))
    start=$(now_ns)
    "$BARE" >/dev/null
    bare+=($(( ($(now_ns) - start) / 1000000 )))
    echo "run $run: uvc-updater-cli --list --json ${ours[-1]} ms, bare_console ${bare[-1]} ms"
done
med_ours=$(median "${ours[@]}")
med_bare=$(median "${bare[@]}")
ratio=$(awk -v a="$med_ours" -v b="$med_bare" 'BEGIN { printf "%.2f", (b > 0 ? a / b : a) }')
echo "--list --json with 3 cameras, start to exit, medians of 21: uvc-updater-cli ${med_ours} ms, bare_console ${med_bare} ms, ratio ${ratio} (goal <= 1.30)"
awk -v r="$ratio" 'BEGIN { exit (r <= 1.3) ? 0 : 1 }' || echo "bench_cli: above the goal" >&2
# Always the last line and always this form, so that runs can be compared.
echo "bench_cli ratio=${ratio}"
