#!/usr/bin/env bash
# Installs what is missing, builds, stages the application folder and starts the demo
# (scripts/demo.sh: the program against a local update server and simulated cameras).
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$UVC_ROOT/scripts/deps.sh"

# The demo speaks Chinese too: it needs a CJK font.
uvc_install_deps fonts-noto-cjk
BUILD_DIR="${UVC_BUILD_DIR:-$UVC_ROOT/build}"
uvc_build "$BUILD_DIR" -DUVC_BUILD_TESTS=OFF -DUVC_BUILD_BENCH=OFF

UVC_BUILD_DIR="$BUILD_DIR" exec "$UVC_ROOT/scripts/demo.sh" "$@"
