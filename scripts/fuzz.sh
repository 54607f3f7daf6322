#!/usr/bin/env bash
# Builds the fuzz targets of the value tree's readers and the catalog lookups with clang
# (libFuzzer, ASan, UBSan) in a build folder of their own and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target]      (default 60, or UVC_FUZZ_SECONDS)
# Exits non-zero when a target crashes, leaks, hangs or runs out of memory; the input that
# did it lands in <build>/artifacts/<target>/.
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$UVC_ROOT/scripts/deps.sh"
uvc_install_deps clang libclang-rt-14-dev
SECONDS_PER_TARGET="${1:-${UVC_FUZZ_SECONDS:-60}}"
# Made absolute: the runs below name folders under it from wherever they are.
BUILD_DIR="$(realpath -m "${UVC_FUZZ_BUILD_DIR:-$UVC_ROOT/build-fuzz}")"
TARGETS=(fuzz_aarray_text fuzz_aarray_json fuzz_aarray_xml fuzz_catalog)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$UVC_ROOT/tests/fuzz" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang "${launcher[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" >"$BUILD_DIR/build.log" 2>&1 || {
    tail -40 "$BUILD_DIR/build.log"
    echo "!! the fuzz targets do not build; log: $BUILD_DIR/build.log"
    exit 1
}

export TMPDIR="$BUILD_DIR/tmp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$UVC_ROOT/tests/fuzz/lsan.supp:print_suppressions=0"
status=0
for target in "${TARGETS[@]}"; do
    corpus="$BUILD_DIR/corpus/$target"
    artifacts="$BUILD_DIR/artifacts/$target"
    log="$BUILD_DIR/$target.log"
    rm -rf "$TMPDIR"
    mkdir -p "$corpus" "$artifacts" "$TMPDIR"
    echo "== $target: ${SECONDS_PER_TARGET}s"
    # Qt is built without frame pointers: only the slow unwinder sees through it, which the
    # leak suppression for Qt's JSON parser needs.
    unwind=1
    [ "$target" = fuzz_aarray_json ] && unwind=0
    if ASAN_OPTIONS="fast_unwind_on_malloc=$unwind" "$BUILD_DIR/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" "$UVC_ROOT/tests/fuzz/corpus/$target" >"$log" 2>&1; then
        grep -E "^stat::number_of_executed_units|^Done" "$log" || true
    else
        status=1
        echo "!! $target failed; log: $log"
        grep -vE "^Error: (Parse error|Cannot read)" "$log" | tail -40
    fi
done
rm -rf "$TMPDIR"
exit $status
