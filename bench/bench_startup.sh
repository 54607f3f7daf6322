#!/usr/bin/env bash
# Start-up of uvc-updater against a bare Qt widgets program (bare_window: one empty window),
# in the same run, under a private Xvfb, with the demo's update server and cameras:
#  - process start to window shown (the first map of a window with the process's id, seen
#    by window_shown the same way for both), medians of 11 interleaved runs each;
#  - resident memory (VmRSS) after the start-up check, against the bare program after its
#    window is shown, medians of 5;
#  - a scan of 100 simulated cameras end to end: the scan run, and process start to the
#    start-up check's end (the cards are built before that line), each minus the same with
#    no camera, medians of 5 interleaved runs.
# Goals: start-up within 1.2 of the bare program; memory within 1.3 of it plus the loaded
# data (the bytes of the configs and res folders). The start-up's spread: the ratio of each
# run to the bare run beside it, lowest, median and highest, and the processor time of the
# main threads (less stretched than the wall time on a loaded machine).
# UVC_START_TIMES=1 uvc-updater prints where its own start-up time goes.
#   bench_startup.sh [build folder]    (or UVC_BUILD_DIR)
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-${UVC_BUILD_DIR:-$UVC_ROOT/build}}" && pwd)"
STAGE="$BUILD/stage"
SERVER="$BUILD/server/uvc-update-server"
BARE="$BUILD/bench/bare_window"
SHOWN="$BUILD/bench/window_shown"
for exe in "$STAGE/uvc-updater" "$SERVER" "$BARE" "$SHOWN"; do
    if [ ! -x "$exe" ]; then
        echo "bench_startup: $exe is missing; build uvc-updater, uvc-update-server, bare_window and window_shown" >&2
        exit 1
    fi
done
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "bench_startup: $tool is missing" >&2; exit 1; }
done

DEMO="$BUILD/bench-startup"
# shellcheck source=scripts/demo-stage.sh
source "$UVC_ROOT/scripts/demo-stage.sh"
SERVER_PID=""
XVFB_PID=""
RUN_PID=""
cleanup() {
    local pid
    for pid in "$RUN_PID" "$SERVER_PID" "$XVFB_PID"; do
        if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

uvc_demo_stage >/dev/null
Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x1024x24 5>"$DEMO/xvfb.display" \
    >"$DEMO/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do
    [ -s "$DEMO/xvfb.display" ] && break
    sleep 0.1
done
[ -s "$DEMO/xvfb.display" ] || { echo "bench_startup: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$DEMO/xvfb.display")"
export DISPLAY
unset QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$DEMO/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
export UVC_DATA_DIR="$DATA"
export UVC_SIM_CONFIG="$SIM/devices.json"
# Seconds since process start before every line, for the scan's times; the message lines
# that a normal start keeps off stderr are what the times are read from.
export QT_MESSAGE_PATTERN="%{time process} %{message}"
export QT_LOGGING_RULES="uvc.messages.info=true"

now_ns() { date +%s%N; }

stop_run() {
    kill "$RUN_PID" 2>/dev/null || true
    wait "$RUN_PID" 2>/dev/null || true
    RUN_PID=""
}

# Milliseconds from start to the first map of the process's window (window_shown ends it),
# then the milliseconds its main thread had been on the processor.
shown_ms() {
    "$SHOWN" --cpu "$@" 2>/dev/null
}

# Waits until the file holds the text (at most 60 s).
wait_text() {
    local i
    for i in $(seq 6000); do
        grep -qF "$2" "$1" 2>/dev/null && return 0
        kill -0 "$RUN_PID" 2>/dev/null || break
        sleep 0.01
    done
    echo "bench_startup: no '$2' in $1" >&2
    tail -n 20 "$1" >&2
    exit 1
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# --- start-up to window shown --------------------------------------------------------------
ours=()
bare=()
cpu_ours=()
cpu_bare=()
run_ratios=()
for run in $(seq 11); do
    read -r wall cpu <<<"$(shown_ms "$APP/uvc-updater")"
    ours+=("$wall")
    cpu_ours+=("$cpu")
    read -r wall cpu <<<"$(shown_ms "$BARE")"
    bare+=("$wall")
    cpu_bare+=("$cpu")
    run_ratios+=("$(awk -v a="${ours[-1]}" -v b="${bare[-1]}" 'BEGIN { printf "%.2f", a / b }')")
    echo "shown  run $run: uvc-updater ${ours[-1]} ms, bare_window ${bare[-1]} ms" \
        "(processor ${cpu_ours[-1]} and ${cpu_bare[-1]} ms)"
done
med_ours=$(median "${ours[@]}")
med_bare=$(median "${bare[@]}")
spread() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "min %s median %s max %s", v[1], v[int((NR + 1) / 2)], v[NR] }'
}
shown_ratio=$(awk -v a="$med_ours" -v b="$med_bare" 'BEGIN { printf "%.2f", a / b }')
if [ -z "$med_ours" ] || [ -z "$med_bare" ]; then
    echo "bench_startup: no start-up times" >&2
    exit 1
fi

# --- memory after the start-up check -----------------------------------------------------------
rss_ours=()
rss_bare=()
for run in $(seq 5); do
    "$APP/uvc-updater" 2>"$DEMO/run.log" &
    RUN_PID=$!
    wait_text "$DEMO/run.log" "Task finish(type: '1'"
    sleep 0.5
    rss_ours+=("$(rss_kb "$RUN_PID")")
    stop_run
    "$BARE" &
    RUN_PID=$!
    until xdotool search --onlyvisible --pid "$RUN_PID" >/dev/null 2>&1; do sleep 0.01; done
    sleep 0.5
    rss_bare+=("$(rss_kb "$RUN_PID")")
    stop_run
    echo "memory run $run: uvc-updater ${rss_ours[-1]} kB, bare_window ${rss_bare[-1]} kB"
done
med_rss_ours=$(median "${rss_ours[@]}")
med_rss_bare=$(median "${rss_bare[@]}")
loaded_kb=$(($(du -sb "$APP/configs" "$APP/res" | awk '{ s += $1 } END { print s }') / 1024))
mem_ratio=$(awk -v a="$med_rss_ours" -v b="$med_rss_bare" 'BEGIN { printf "%.2f", a / b }')
mem_goal_kb=$(awk -v b="$med_rss_bare" -v l="$loaded_kb" 'BEGIN { printf "%d", 1.3 * b + l }')

# --- a scan of 100 cameras -------------------------------------------------------------------
write_cameras() {
    local n=$1 file=$2 i names
    names=("UVC Demo Camera A" "UVC Demo Camera B" "UVC Demo Camera C")
    {
        echo '{ "devices": ['
        for ((i = 1; i <= n; i++)); do
            printf '  { "serial": "BENCH-%04d", "name": "%s", "version": "V1.0.0", "vid": 11183, "pid": %d }' \
                "$i" "${names[$((i % 3))]}" $((20480 + i))
            [ "$i" -lt "$n" ] && echo ',' || echo
        done
        echo '] }'
    } >"$file"
}
# Times (s since process start) of the scan's end and of the check's end, and the scan's
# own length, from one run with the given config.
scan_times() {
    UVC_SIM_CONFIG="$1" "$APP/uvc-updater" 2>"$DEMO/scan.log" &
    RUN_PID=$!
    wait_text "$DEMO/scan.log" "Task finish(type: '1'"
    stop_run
    local start scan finish
    start=$(grep -F "start task: '1'" "$DEMO/scan.log" | awk '{ print $1 }' | head -n1)
    scan=$(grep -F "thread finish(type: '2'" "$DEMO/scan.log" | awk '{ print $1 }' | head -n1)
    finish=$(grep -F "Task finish(type: '1'" "$DEMO/scan.log" | awk '{ print $1 }' | head -n1)
    echo "$start $scan $finish"
}
write_cameras 100 "$SIM/cams100.json"
write_cameras 0 "$SIM/cams0.json"
scan100=()
scan0=()
end100=()
end0=()
for run in $(seq 5); do
    read -r s1 c1 f1 <<<"$(scan_times "$SIM/cams100.json")"
    read -r s0 c0 f0 <<<"$(scan_times "$SIM/cams0.json")"
    scan100+=("$(awk -v a="$s1" -v b="$c1" 'BEGIN { printf "%d", (b - a) * 1000 }')")
    scan0+=("$(awk -v a="$s0" -v b="$c0" 'BEGIN { printf "%d", (b - a) * 1000 }')")
    end100+=("$(awk -v f="$f1" 'BEGIN { printf "%d", f * 1000 }')")
    end0+=("$(awk -v f="$f0" 'BEGIN { printf "%d", f * 1000 }')")
    echo "scan   run $run: 100 cameras scan ${scan100[-1]} ms, check ends at ${end100[-1]} ms;" \
        "0 cameras scan ${scan0[-1]} ms, check ends at ${end0[-1]} ms"
done
m_scan100=$(median "${scan100[@]}")
m_scan0=$(median "${scan0[@]}")
m_end100=$(median "${end100[@]}")
m_end0=$(median "${end0[@]}")

echo "start-up to window shown, medians of 11: uvc-updater ${med_ours} ms, bare_window ${med_bare} ms, ratio ${shown_ratio} (goal <= 1.20)"
echo "start-up spread, 11 runs: ratio to the bare run beside it $(spread "${run_ratios[@]}"); processor ms uvc-updater $(spread "${cpu_ours[@]}"), bare_window $(spread "${cpu_bare[@]}")"
echo "memory after the start-up check, medians of 5: uvc-updater ${med_rss_ours} kB, bare_window ${med_rss_bare} kB, ratio ${mem_ratio}; loaded data ${loaded_kb} kB; goal <= ${mem_goal_kb} kB (1.3 x bare + loaded data)"
echo "100 cameras, medians of 5: scan run ${m_scan100} ms (0 cameras ${m_scan0} ms, difference $((m_scan100 - m_scan0)) ms); process start to the check's end ${m_end100} ms (0 cameras ${m_end0} ms, difference $((m_end100 - m_end0)) ms)"
awk -v r="$shown_ratio" 'BEGIN { exit (r <= 1.2) ? 0 : 1 }' ||
    echo "bench_startup: start-up above the goal" >&2
[ "$med_rss_ours" -le "$mem_goal_kb" ] || echo "bench_startup: memory above the goal" >&2
