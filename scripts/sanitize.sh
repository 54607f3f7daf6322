#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in a
# build folder of their own and runs the whole test suite there.
#   scripts/sanitize.sh [--build-only | ctest arguments]
# A sanitizer report fails the test that caused it (a program the test starts is built the
# same way and ends with exit code 86). Left out, each for its reason:
# - the install and packaging tests (label "install"): they package and install the build,
#   and an instrumented package proves nothing about the real one;
# - tst_catalogmemory: it bounds the peak resident memory of a catalog load to 20 times the
#   file, and the sanitizer's shadow memory and quarantine are far above any such bound.
# Qt's own leaks are suppressed in tests/sanitize/lsan.supp, each with its reason.
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$UVC_ROOT/scripts/deps.sh"
uvc_install_deps
BUILD_DIR="${UVC_SANITIZE_BUILD_DIR:-$UVC_ROOT/build-sanitize}"
# -Og and line tables: reports keep their files and lines, and the build takes about half
# the time of -O1 with full debugging information.
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Og"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# No benchmarks: they measure speed, which an instrumented build does not have.
cmake -S "$UVC_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DUVC_BUILD_TESTS=ON \
    -DUVC_BUILD_BENCH=OFF "-DCMAKE_C_FLAGS=$FLAGS" "-DCMAKE_CXX_FLAGS=$FLAGS" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" "${launcher[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
if [ "${1:-}" = "--build-only" ]; then
    exit 0
fi

# Stacks of allocations are taken with the fast unwinder, which stops at the first Qt frame
# (Qt is built without frame pointers); the slow one costs ten times the CPU. A test whose
# suppression names a frame deep inside Qt runs with the slow one (SLOW_UNWIND).
SLOW_UNWIND='^tst_aarraydocs$'
ASAN_COMMON="detect_leaks=1:abort_on_error=0:exitcode=86:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$UVC_ROOT/tests/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
suite() {
    # Most tests wait on programs, servers and simulated cameras more than they compute.
    ctest --output-on-failure -j"${UVC_TEST_JOBS:-$(( $(nproc) * 2 ))}" --timeout 900 -LE install "$@"
}
status=0
# The slow ones beside the rest, their output after it.
slow_log="$(mktemp)"
trap 'rm -f "$slow_log"' EXIT
ASAN_OPTIONS="$ASAN_COMMON:fast_unwind_on_malloc=0" suite -R "$SLOW_UNWIND" "$@" >"$slow_log" 2>&1 &
slow=$!
ASAN_OPTIONS="$ASAN_COMMON:fast_unwind_on_malloc=1" \
    suite -E "^tst_catalogmemory\$|$SLOW_UNWIND" "$@" || status=1
wait "$slow" || status=1
cat "$slow_log"
exit $status
