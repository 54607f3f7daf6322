#!/usr/bin/env bash
# Builds and signs an application package: NAME.7z holding one folder named like the
# archive up to its first dot (the program finds the unpacked package there), with a
# complete application folder, its signed updater, a signed manifest of every file
# (manifest.sha256, as sha256sum writes it) and NAME.7z.sig beside the archive.
#   scripts/package.sh --key KEY.pem --out DIR/NAME.7z [--from APP_FOLDER] [--version V]
# --key      Ed25519 private key (PEM), e.g. from: openssl genpkey -algorithm ed25519
# --out      the archive to write; its signature goes to the same path + .sig
# --from     an application folder to package (default: build the tree and take build/stage)
# --version  the version the packaged program reports as installed (configs/app.xml)
# UVC_BUILD_DIR  build folder used without --from (default build/)
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KEY="" OUT="" FROM="" VERSION=""
while [ $# -gt 0 ]; do
    case "$1" in
    --key) KEY="$2"; shift 2 ;;
    --out) OUT="$2"; shift 2 ;;
    --from) FROM="$2"; shift 2 ;;
    --version) VERSION="$2"; shift 2 ;;
    *) echo "package: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$KEY" ] || [ -z "$OUT" ]; then
    echo "usage: package.sh --key KEY.pem --out DIR/NAME.7z [--from APP_FOLDER] [--version V]" >&2
    exit 2
fi
[ -r "$KEY" ] || { echo "package: cannot read the key $KEY" >&2; exit 1; }
case "$OUT" in *.7z) ;; *) echo "package: $OUT must end in .7z" >&2; exit 2 ;; esac
SEVEN_ZIP="$(command -v 7zz || command -v 7z || true)"
[ -n "$SEVEN_ZIP" ] || { echo "package: 7-Zip is missing (package 7zip)" >&2; exit 1; }

if [ -z "$FROM" ]; then
    BUILD_DIR="${UVC_BUILD_DIR:-$UVC_ROOT/build}"
    [ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S "$UVC_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$BUILD_DIR" --target uvc-updater uvc-updater-cli upgrade SDK_x86 stage -j2
    FROM="$BUILD_DIR/stage"
fi
for need in uvc-updater res/runtime/upgrade configs/app.xml; do
    [ -e "$FROM/$need" ] || { echo "package: $FROM/$need is missing" >&2; exit 1; }
done

sign() { openssl pkeyutl -sign -inkey "$KEY" -rawin -in "$1" -out "$1.sig"; }

OUT_DIR="$(mkdir -p "$(dirname "$OUT")" && cd "$(dirname "$OUT")" && pwd)"
ARCHIVE="$OUT_DIR/$(basename "$OUT")"
NAME="$(basename "$OUT")"
NAME="${NAME%%.*}"
[ -n "$NAME" ] || { echo "package: $OUT has no name before its first dot" >&2; exit 2; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
PKG="$WORK/$NAME"
mkdir -p "$PKG"
# tools/7z links to this machine's 7-Zip: the installed folder keeps its own.
(cd "$FROM" && find . -type f ! -name manifest.sha256 ! -name manifest.sha256.sig -print0 |
    while IFS= read -r -d '' file; do
        mkdir -p "$PKG/$(dirname "$file")"
        cp -p "$file" "$PKG/$file"
    done)
if [ -n "$VERSION" ]; then
    sed -i "0,/<version>[^<]*<\/version>/s//<version>$VERSION<\/version>/" "$PKG/configs/app.xml"
fi
# The packaged program trusts the key its package was signed with, for the next update.
mkdir -p "$PKG/configs/trusted-keys"
openssl pkey -in "$KEY" -pubout -out "$PKG/configs/trusted-keys/release.pem"
sign "$PKG/res/runtime/upgrade"
(cd "$PKG" && find . -type f ! -name manifest.sha256 ! -name manifest.sha256.sig -printf '%P\0' |
    LC_ALL=C sort -z | xargs -0 sha256sum >"$WORK/manifest.sha256")
mv "$WORK/manifest.sha256" "$PKG/manifest.sha256"
sign "$PKG/manifest.sha256"
rm -f "$ARCHIVE" "$ARCHIVE.sig"
(cd "$WORK" && "$SEVEN_ZIP" a -bso0 -bsp0 "$ARCHIVE" "$NAME")
sign "$ARCHIVE"
echo "package: $ARCHIVE ($(wc -l <"$PKG/manifest.sha256") files), signature $ARCHIVE.sig"
