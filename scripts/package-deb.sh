#!/usr/bin/env bash
# Builds the Debian package uvc-updater_VERSION_ARCH.deb with CPack.
#   scripts/package-deb.sh [BUILD_DIR] [--out DIR]
# BUILD_DIR  the build tree (default build/, or UVC_BUILD_DIR; configured with Release when new)
# --out      the folder the .deb goes to (default: BUILD_DIR/deb)
# The same as `cmake --build BUILD_DIR --target package`, which builds every target first.
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="" OUT=""
while [ $# -gt 0 ]; do
    case "$1" in
    --out) [ $# -ge 2 ] || { echo "package-deb: --out needs a folder" >&2; exit 2; }
        OUT="$2"; shift 2 ;;
    -*) echo "usage: package-deb.sh [BUILD_DIR] [--out DIR]" >&2; exit 2 ;;
    *) [ -z "$BUILD_DIR" ] || { echo "usage: package-deb.sh [BUILD_DIR] [--out DIR]" >&2; exit 2; }
        BUILD_DIR="$1"; shift ;;
    esac
done
BUILD_DIR="${BUILD_DIR:-${UVC_BUILD_DIR:-$UVC_ROOT/build}}"
for tool in dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null ||
        { echo "package-deb: $tool is missing: install the Debian package dpkg-dev." >&2; exit 1; }
done
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$UVC_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# CPack's scratch folder stays out of OUT, so that OUT holds the package alone.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cmake --build "$BUILD_DIR" --target installable -j"$(nproc)" >"$WORK/build.log" 2>&1 ||
    { cat "$WORK/build.log" >&2; echo "package-deb: the build failed." >&2; exit 1; }
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"
OUT="${OUT:-$BUILD_DIR/deb}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
(cd "$BUILD_DIR" && cpack --config CPackConfig.cmake -B "$WORK" -D CPACK_OUTPUT_FILE_PREFIX="$WORK/deb" >"$WORK/cpack.log" 2>&1) ||
    { cat "$WORK/cpack.log" >&2; echo "package-deb: CPack could not make the package." >&2; exit 1; }
set -- "$WORK"/deb/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "package-deb: CPack made no single .deb in $WORK" >&2; exit 1; }
mv -f "$1" "$OUT/"
echo "$OUT/$(basename "$1")"
