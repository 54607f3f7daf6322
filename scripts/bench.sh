#!/usr/bin/env bash
# Builds the benchmarks in release form and runs every benchmark executable of the build's
# bench folder, then every bench/*.sh script.
#   scripts/bench.sh [extra Google Benchmark arguments]
# UVC_BENCH_BUILD_DIR picks the build folder (default build-bench).
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$UVC_ROOT/scripts/deps.sh"
uvc_install_deps
BUILD_DIR="${UVC_BENCH_BUILD_DIR:-$UVC_ROOT/build-bench}"

cmake -S "$UVC_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DUVC_BUILD_BENCH=ON \
    -DUVC_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
export UVC_BUILD_DIR="$BUILD_DIR"
status=0
for exe in "$BUILD_DIR"/bench/*; do
    [ -f "$exe" ] && [ -x "$exe" ] || continue
    case "$(basename "$exe")" in
        bench_*) ;;
        *) continue ;;
    esac
    # Google Benchmark executables; other programs in the folder are helpers of the scripts.
    if grep -q "benchmark/benchmark.h" "$UVC_ROOT/bench/$(basename "$exe").cpp" 2>/dev/null; then
        echo "== $(basename "$exe")"
        "$exe" "$@" || status=1
    fi
done
for script in "$UVC_ROOT"/bench/*.sh; do
    [ -f "$script" ] || continue
    echo "== $(basename "$script")"
    bash "$script" || status=1
done
exit $status
