# shellcheck shell=bash
# Sourced by demo.sh and the start-up benchmark. uvc_demo_stage lays out a fresh demo under
# $DEMO (app/ a copy of $STAGE, release/ what is published, www/ the served catalogs and
# files as uvc-publish wrote them, data/, sim/) and starts the update server $SERVER on a
# free 127.0.0.1 port: SERVER_PID and URL are set. The caller stops the server.
# Everything served is signed with the build's demo key (build/demo-key/, made by the
# build, never in the tree), whose public part the demo's application folder trusts.
# uvc_demo_server PORT starts the server on the staged www/ again (demo-cli.sh, when the demo
# window has ended and took its server along): SERVER_PID and URL are set.
#   DEMO=... STAGE=... SERVER=... uvc_demo_stage
uvc_demo_say() { echo "demo: $*"; }

uvc_demo_server() {
local port="$1"
export UVC_DEMO_PASSWORD="demo-password"
"$SERVER" --folder "$DEMO/www" --port "$port" --config "$DEMO/app/configs/server.ini" \
    --user demo --password-env UVC_DEMO_PASSWORD --require-cookie \
    >"$DEMO/server.out" 2>"$DEMO/server.err" &
SERVER_PID=$!
URL=""
for _ in $(seq 100); do
    URL="$(sed -n 's/^listening on //p' "$DEMO/server.out")"
    [ -n "$URL" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$URL" ]; then
    echo "demo: the update server did not start:" >&2
    cat "$DEMO/server.err" >&2
    exit 1
fi
}

uvc_demo_stage() {
APP="$DEMO/app"
WWW="$DEMO/www"
DATA="$DEMO/data"
SIM="$DEMO/sim"
RELEASE="$DEMO/release"
BUILD_OF_STAGE="$(dirname "$STAGE")"
PUBLISH="$BUILD_OF_STAGE/publish/uvc-publish"
DEMO_KEY="$BUILD_OF_STAGE/demo-key/demo-key.pem"
for need in "$PUBLISH" "$DEMO_KEY" "$BUILD_OF_STAGE/demo-key/demo.pem" \
    "$STAGE/res/runtime/upgrade"; do
    if [ ! -e "$need" ]; then
        echo "demo: $need is missing; build first (scripts/run.sh does)" >&2
        exit 1
    fi
done
SEVEN_ZIP="$(command -v 7zz || command -v 7z || true)"
[ -n "$SEVEN_ZIP" ] || SEVEN_ZIP="$STAGE/tools/7z"

# Every start begins fresh: nothing downloaded yet, cameras at their old versions.
uvc_demo_say "staging a fresh demo in $DEMO"
rm -rf "$DEMO"
mkdir -p "$APP" "$WWW" "$DATA" "$SIM" "$RELEASE"
# The program finds configs/, res/ and tools/ beside itself, so the demo gets its own copy.
uvc_demo_say "copying the application folder to $APP"
cp -a "$STAGE/." "$APP/"

# --- the update server -----------------------------------------------------------------
uvc_demo_say "starting the update server on a free 127.0.0.1 port"
USER_NAME="demo"
uvc_demo_server 0
uvc_demo_say "update server on $URL"

# --- cameras and firmware ----------------------------------------------------------------
# Versions follow the cards' "V<major>.<minor>" rule, so the cards can compare them.
uvc_demo_say "making firmware for 3 simulated cameras (one as a .7z archive)"
image() { printf 'UVCSIMFW %s %s\nDemo firmware image for %s.\n' "$1" "$2" "$1"; }
image "UVC Demo Camera A" "V1.2.0" >"$RELEASE/demo-cam-a-V1.2.0.img"
image "UVC Demo Camera B" "V2.2.0" >"$RELEASE/demo-cam-b-V2.2.0.img"
# Camera B's catalog also lists the version it has and an older one: "Install another
# version…" on its card (or --update DEMO-0002 --version V2.0.0 --allow-older) tries them.
image "UVC Demo Camera B" "V2.1.0" >"$RELEASE/demo-cam-b-V2.1.0.img"
image "UVC Demo Camera B" "V2.0.0" >"$RELEASE/demo-cam-b-V2.0.0.img"
mkdir -p "$DEMO/pack"
image "UVC Demo Camera C" "V3.1.0" >"$DEMO/pack/demo-cam-c.img"
(cd "$DEMO/pack" && "$SEVEN_ZIP" a -bso0 -bsp0 "$RELEASE/demo-cam-c.7z" demo-cam-c.img)
rm -rf "$DEMO/pack"

cat >"$SIM/devices.json" <<EOF
{
    "devices": [
        { "serial": "DEMO-0001", "name": "UVC Demo Camera A", "version": "V1.2.0",
          "vid": 11183, "pid": 8193 },
        { "serial": "DEMO-0002", "name": "UVC Demo Camera B", "version": "V2.1.0",
          "vid": 11183, "pid": 8194, "burnMs": 5000 },
        { "serial": "DEMO-0003", "name": "UVC Demo Camera C", "version": "V3.0.5",
          "vid": 11183, "pid": 8195, "burnMs": 7000 }
    ]
}
EOF

# The shipped catalog only knows camera A, so what the cards offer after the start-up check
# came from the server, which offers all three. uvc-publish names the file with the first 16
# hex digits of its SHA-256.
CAM_A_FILE="demo-cam-a-V1.2.0-$(sha256sum <"$RELEASE/demo-cam-a-V1.2.0.img" | cut -c1-16).img"
cat >"$APP/configs/fw.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<firmware>
    <url>$URL/uvc/fw.xml</url>
    <file>
        <device>UVC Demo Camera A</device>
        <version>V1.2.0</version>
        <path>$CAM_A_FILE</path>
        <url>$URL/uvc/firmware/$CAM_A_FILE</url>
    </file>
</firmware>
EOF

# The installed program's own catalog: what it is (product and channel, which the signed
# catalogs must name), where to fetch from, the login, version 1.0.0.
cat >"$APP/configs/app.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<application>
    <product>uvc-updater</product>
    <channel>stable</channel>
    <url>$URL/uvc/app.xml</url>
    <account usr="$USER_NAME" pw="$UVC_DEMO_PASSWORD">$URL/login</account>
    <file>
        <os>linux</os>
        <version>1.0.0</version>
        <path>uvc-updater-1.0.0.7z</path>
        <url>$URL/uvc/app/uvc-updater-1.0.0.7z</url>
    </file>
</application>
EOF

# --- signing and publishing ---------------------------------------------------------------
# The demo trusts the build's demo key; its updater is signed with it, and the server offers
# version 2.0.0 of the program, packed and signed with it.
uvc_demo_say "signing the demo's updater and packing version 2.0.0 of the program (the slow part)"
mkdir -p "$APP/configs/trusted-keys"
cp "$BUILD_OF_STAGE/demo-key/demo.pem" "$APP/configs/trusted-keys/demo.pem"
openssl pkeyutl -sign -inkey "$DEMO_KEY" -rawin -in "$APP/res/runtime/upgrade" \
    -out "$APP/res/runtime/upgrade.sig"
mkdir -p "$DEMO/pack"
"$(dirname "${BASH_SOURCE[0]}")/package.sh" --key "$DEMO_KEY" --from "$APP" \
    --version 2.0.0 --out "$DEMO/pack/uvc-updater-2.0.0.7z" >/dev/null
mv "$DEMO/pack/uvc-updater-2.0.0.7z" "$RELEASE/"
rm -rf "$DEMO/pack"

# Release notes for camera B and the program ("What's new" on the card and the settings page,
# --check --notes): text in the description, the German ones from a file beside it.
mkdir -p "$RELEASE/notes"
cat >"$RELEASE/notes/cam-b-de.txt" <<'EOF'
Schärferes Bild bei wenig Licht.
Startet nach dem Einstecken schneller.
EOF
cat >"$RELEASE/publish.json" <<EOF
{
    "firmware": [
        { "file": "demo-cam-a-V1.2.0.img", "device": "UVC Demo Camera A", "version": "V1.2.0" },
        { "file": "demo-cam-b-V2.2.0.img", "device": "UVC Demo Camera B", "version": "V2.2.0",
          "notes": { "en": "Sharper picture in low light.\\nStarts faster after plugging in.",
                     "de": { "file": "notes/cam-b-de.txt" },
                     "zh": "弱光下画面更清晰。\\n插入后启动更快。" } },
        { "file": "demo-cam-b-V2.1.0.img", "device": "UVC Demo Camera B", "version": "V2.1.0" },
        { "file": "demo-cam-b-V2.0.0.img", "device": "UVC Demo Camera B", "version": "V2.0.0" },
        { "file": "demo-cam-c.7z", "device": "UVC Demo Camera C", "version": "V3.1.0",
          "image": "demo-cam-c.img" }
    ],
    "packages": [
        { "file": "uvc-updater-2.0.0.7z", "os": "linux", "version": "2.0.0",
          "notes": { "en": "Release notes for each update (What's new).",
                     "de": "Versionshinweise zu jedem Update (Neuigkeiten).",
                     "zh": "每个更新都附有版本说明（更新内容）。" } }
    ]
}
EOF
uvc_demo_say "publishing signed catalogs, firmware and package to $WWW/uvc"
"$PUBLISH" --input "$RELEASE" --output "$WWW/uvc" --base-url "$URL/uvc" --key "$DEMO_KEY" \
    --product uvc-updater --channel stable >/dev/null
}
