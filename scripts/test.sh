#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$UVC_ROOT/scripts/deps.sh"

uvc_install_deps
BUILD_DIR="${UVC_BUILD_DIR:-$UVC_ROOT/build}"
uvc_build "$BUILD_DIR" -DUVC_BUILD_TESTS=ON -DUVC_BUILD_BENCH=ON

# An include or a link that reaches up a layer fails the run before any test does.
"$UVC_ROOT/scripts/check-layers.sh" "$BUILD_DIR"

# Every fuzz target built from today's code and run a few seconds over its regression
# corpus: a target that no longer builds, or crashes on a stored input, fails the run.
UVC_FUZZ_BUILD_DIR="${UVC_FUZZ_BUILD_DIR:-$BUILD_DIR-fuzz}" \
    "$UVC_ROOT/scripts/fuzz.sh" "${UVC_FUZZ_SECONDS:-5}"

export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
# Most tests wait on programs, servers and simulated cameras more than they compute: twice
# as many at once as there are cores.
ctest --output-on-failure -j"${UVC_TEST_JOBS:-$(( $(nproc) * 2 ))}" --timeout 600
