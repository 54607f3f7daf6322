#!/usr/bin/env bash
# Installs what is missing, builds, stages the application folder and starts the program.
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$UVC_ROOT/scripts/deps.sh"

uvc_install_deps
BUILD_DIR="${UVC_BUILD_DIR:-$UVC_ROOT/build}"
uvc_build "$BUILD_DIR" -DUVC_BUILD_TESTS=OFF -DUVC_BUILD_BENCH=OFF

exec "$BUILD_DIR/stage/uvc-updater" "$@"
