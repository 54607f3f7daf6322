#!/usr/bin/env bash
# Builds the benchmarks in release form, runs every benchmark executable of the build's bench
# folder and every bench/*.sh script, and ends with the figures the project has goals for,
# each with its goal and "met" or "missed".
#   scripts/bench.sh [extra Google Benchmark arguments]
# UVC_BENCH_BUILD_DIR picks the build folder (default build-bench). Fails when a benchmark
# fails or aborts, or when a figure is missing from its output; a missed goal is reported,
# not failed. Ratios are taken against a peer in the same run (Google Benchmark's repetitions
# interleaved at random, medians), so a busy machine slows both sides alike.
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$UVC_ROOT/scripts/deps.sh"
uvc_install_deps python3
BUILD_DIR="${UVC_BENCH_BUILD_DIR:-$UVC_ROOT/build-bench}"

cmake -S "$UVC_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DUVC_BUILD_BENCH=ON \
    -DUVC_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
export UVC_BUILD_DIR="$BUILD_DIR"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
status=0
failed=()

echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for exe in "$BUILD_DIR"/bench/*; do
    [ -f "$exe" ] && [ -x "$exe" ] || continue
    name="$(basename "$exe")"
    case "$name" in
        bench_*) ;;
        *) continue ;;
    esac
    # Google Benchmark executables; other programs in the folder are helpers of the scripts.
    grep -q "benchmark/benchmark.h" "$UVC_ROOT/bench/$name.cpp" 2>/dev/null || continue
    echo "== $name"
    if ! "$exe" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
        --benchmark_out="$OUT/$name.json" --benchmark_out_format=json "$@"; then
        status=1
        failed+=("$name")
    fi
done
for script in "$UVC_ROOT"/bench/*.sh; do
    [ -f "$script" ] || continue
    name="$(basename "$script" .sh)"
    echo "== $name"
    if ! bash "$script" 2>&1 | tee "$OUT/$name.log"; then
        status=1
        failed+=("$name")
    fi
done
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"

# The figures: one line each, with the goal and met/missed; a missing figure fails the run.
python3 - "$OUT" <<'EOF' || status=1
import json, os, re, sys

out = sys.argv[1]
missing = []


def bench(name):
    """Median cpu and real times (ms) of each benchmark of a Google Benchmark JSON output."""
    path = os.path.join(out, name + ".json")
    medians = {}
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return medians
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            k = scale[b.get("time_unit", "ns")]
            medians[b["run_name"]] = (b["cpu_time"] * k, b["real_time"] * k)
    return medians


def log_match(name, pattern):
    try:
        with open(os.path.join(out, name + ".log")) as f:
            text = f.read()
    except OSError:
        return None
    found = re.findall(pattern, text)
    return found[-1] if found else None


def report(what, value, goal_text, met, unit="", detail=""):
    if value is None or value is False:
        missing.append(what.strip())
        print(f"{what}: no figure (goal {goal_text}) MISSING")
        return
    print(f"{what}: {value:.2f}{unit}{detail} (goal {goal_text}) {'met' if met(value) else 'missed'}")


r = log_match("bench_download", r"bench_download ratio=([0-9.]+)")
report("download 256 MB, ours against curl, medians of 9", r and float(r), ">= 0.95",
       lambda v: v >= 0.95)

r = log_match("bench_startup", r"start-up to window shown, medians of 11: .*ratio ([0-9.]+)")
report("start-up to the window shown, against a bare Qt window, medians of 11",
       r and float(r), "<= 1.2", lambda v: v <= 1.2)

views = bench("bench_views")
full = views.get("showDevices200/styled:1/full:1")
first = views.get("showDevices200/styled:1/full:0")
report("200 cards built, styled and laid out (median real time)", full and full[1], "< 100 ms",
       lambda v: v < 100, " ms")
report("  of which the first screen of cards", first and first[1], "none of its own",
       lambda v: True, " ms")

value = bench("bench_value")
ours = value.get("BM_AArrayFromJson1MB")
peer = value.get("BM_QJsonDocumentFromJson1MB")
report("fromJson of 1 MB against QJsonDocument (CPU, medians of 9)",
       ours and peer and ours[0] / peer[0], "<= 1.5", lambda v: v <= 1.5)
xml = value.get("BM_AArrayFromXmlFileLargestCatalog")
dom = value.get("BM_QDomSetContentLargestCatalog")
report("XML reader on the largest catalog the bounds admit (8 MB), CPU", xml and xml[0],
       "runs to its end", lambda v: True, " ms",
       f", {xml[0] / dom[0]:.2f} times QDomDocument's parse" if xml and dom else "")
real = value.get("BM_AArrayFromXmlFileRealCatalog")
report("  a catalog of 2000 devices x 5 versions with notes in 3 languages, read (CPU)",
       real and real[0], "runs to its end", lambda v: True, " ms")

if missing:
    print("bench: no figure for: " + "; ".join(missing), file=sys.stderr)
    sys.exit(1)
EOF
if [ ${#failed[@]} -gt 0 ]; then
    echo "bench: failed or aborted: ${failed[*]}" >&2
fi
exit $status
