#!/bin/sh
# Download throughput: a 256 MB file from uvc-update-server on a free loopback port,
# through CHttpThread::request and through curl, in the same run, interleaved.
# Nine runs each, compared by their medians: single runs vary with whatever else the
# machine does, and a median is not carried by one lucky run. The spread (min/median/max)
# of each side and of the run-by-run ratios tells an effect from noise.
#   bench_download.sh [build folder]    (or UVC_BUILD_DIR)
set -eu

BUILD=${1:-${UVC_BUILD_DIR:-build}}
SERVER=$BUILD/server/uvc-update-server
CLIENT=$BUILD/bench/bench_http_request
for exe in "$SERVER" "$CLIENT"; do
    if [ ! -x "$exe" ]; then
        echo "bench_download: $exe is missing; build uvc-update-server and bench_http_request" >&2
        exit 1
    fi
done
if ! command -v curl >/dev/null 2>&1; then
    echo "bench_download: curl is missing" >&2
    exit 1
fi

WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
    if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

SIZE=$((256 * 1024 * 1024))
mkdir -p "$WORK/served"
head -c "$SIZE" /dev/urandom > "$WORK/served/big.bin"

"$SERVER" --folder "$WORK/served" --port 0 > "$WORK/server.out" 2> "$WORK/server.err" &
SERVER_PID=$!
URL=
i=0
while [ $i -lt 100 ]; do
    URL=$(sed -n 's/^listening on //p' "$WORK/server.out")
    [ -n "$URL" ] && break
    i=$((i + 1))
    sleep 0.1
done
if [ -z "$URL" ]; then
    echo "bench_download: the server did not start" >&2
    cat "$WORK/server.err" >&2
    exit 1
fi

all_ours=
all_curl=
all_ratios=
signals=
for run in 1 2 3 4 5 6 7 8 9; do
    rm -f "$WORK/ours.bin" "$WORK/curl.bin"
    line=$("$CLIENT" "$URL/big.bin" "$WORK/ours.bin")
    echo "ours  run $run: $line"
    bytes=$(echo "$line" | sed -n 's/.*bytes=\([0-9]*\).*/\1/p')
    if [ "$bytes" != "$SIZE" ]; then
        echo "bench_download: our download is incomplete ($bytes of $SIZE bytes)" >&2
        exit 1
    fi
    mbps=$(echo "$line" | sed -n 's/.*mbps=\([0-9.]*\).*/\1/p')
    all_ours="$all_ours $mbps"
    signals="$signals $(echo "$line" | sed -n 's/.*signals_per_second=\([0-9]*\).*/\1/p')"
    rm -f "$WORK/ours.bin"

    out=$(curl -s -o "$WORK/curl.bin" -w '%{time_total} %{size_download}' "$URL/big.bin")
    seconds=${out% *}
    got=${out#* }
    if [ "$got" != "$SIZE" ]; then
        echo "bench_download: curl's download is incomplete ($got of $SIZE bytes)" >&2
        exit 1
    fi
    mbps=$(awk -v s="$seconds" -v n="$got" 'BEGIN { printf "%.1f", n / s / 1e6 }')
    echo "curl  run $run: bytes=$got seconds=$seconds mbps=$mbps"
    all_curl="$all_curl $mbps"
    ours_mbps=${all_ours##* }
    all_ratios="$all_ratios $(awk -v a="$ours_mbps" -v b="$mbps" 'BEGIN { printf "%.2f", a / b }')"
    rm -f "$WORK/curl.bin"
done

median() {
    printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
spread() {
    printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { printf "%s/%s/%s", v[1], v[int((NR + 1) / 2)], v[NR] }'
}
med_ours=$(median "$all_ours")
med_curl=$(median "$all_curl")
ratio=$(awk -v a="$med_ours" -v b="$med_curl" 'BEGIN { printf "%.2f", a / b }')
echo "min/median/max MB/s: ours $(spread "$all_ours"), curl $(spread "$all_curl"); run-by-run ratio $(spread "$all_ratios")"
echo "download 256 MB, medians of 9: ours ${med_ours} MB/s, curl ${med_curl} MB/s, ratio ${ratio} (goal >= 0.95); progress signals per second:${signals}"
awk -v r="$ratio" 'BEGIN { exit (r >= 0.95) ? 0 : 1 }' || echo "bench_download: below the goal" >&2
# Always the last line and always this form, so that runs can be compared.
echo "bench_download ratio=${ratio}"
