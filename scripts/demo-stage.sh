# shellcheck shell=bash
# Sourced by demo.sh and the start-up benchmark. uvc_demo_stage lays out a fresh demo under
# $DEMO (app/ a copy of $STAGE, www/ the served catalogs and firmware, data/, sim/) and
# starts the update server $SERVER on a free 127.0.0.1 port: SERVER_PID and URL are set.
# The caller stops the server.
#   DEMO=... STAGE=... SERVER=... uvc_demo_stage
uvc_demo_stage() {
APP="$DEMO/app"
WWW="$DEMO/www"
DATA="$DEMO/data"
SIM="$DEMO/sim"
SEVEN_ZIP="$(command -v 7zz || command -v 7z || true)"
[ -n "$SEVEN_ZIP" ] || SEVEN_ZIP="$STAGE/tools/7z"

# Every start begins fresh: nothing downloaded yet, cameras at their old versions.
rm -rf "$DEMO"
mkdir -p "$APP" "$WWW/uvc/firmware" "$DATA" "$SIM"
# The program finds configs/, res/ and tools/ beside itself, so the demo gets its own copy.
cp -a "$STAGE/." "$APP/"

# --- the update server -----------------------------------------------------------------
USER_NAME="demo"
export UVC_DEMO_PASSWORD="demo-password"
"$SERVER" --folder "$WWW" --port 0 --config "$APP/configs/server.ini" --user "$USER_NAME" \
    --password-env UVC_DEMO_PASSWORD --require-cookie >"$DEMO/server.out" 2>"$DEMO/server.err" &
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

# --- cameras and firmware ----------------------------------------------------------------
# Versions follow the cards' "V<major>.<minor>" rule, so the cards can compare them.
image() { printf 'UVCSIMFW %s %s\nDemo firmware image for %s.\n' "$1" "$2" "$1"; }
image "UVC Demo Camera B" "V2.2.0" >"$WWW/uvc/firmware/demo-cam-b-V2.2.0.img"
mkdir -p "$DEMO/pack"
image "UVC Demo Camera C" "V3.1.0" >"$DEMO/pack/demo-cam-c.img"
(cd "$DEMO/pack" && "$SEVEN_ZIP" a -bso0 -bsp0 "$WWW/uvc/firmware/demo-cam-c.7z" demo-cam-c.img)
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

fw_entry() {
    cat <<EOF
    <file>
        <device>$1</device>
        <version>$2</version>
        <path>$3</path>
        <url>$URL/uvc/firmware/$3</url>
    </file>
EOF
}
# The server's catalog offers all three; the shipped one only knows camera A, so what the
# cards offer after the start-up check came from the server.
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<firmware>'
    echo "    <url>$URL/uvc/fw.xml</url>"
    fw_entry "UVC Demo Camera A" "V1.2.0" "demo-cam-a-V1.2.0.img"
    fw_entry "UVC Demo Camera B" "V2.2.0" "demo-cam-b-V2.2.0.img"
    fw_entry "UVC Demo Camera C" "V3.1.0" "demo-cam-c.7z"
    echo '</firmware>'
} >"$WWW/uvc/fw.xml"
image "UVC Demo Camera A" "V1.2.0" >"$WWW/uvc/firmware/demo-cam-a-V1.2.0.img"
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<firmware>'
    echo "    <url>$URL/uvc/fw.xml</url>"
    fw_entry "UVC Demo Camera A" "V1.2.0" "demo-cam-a-V1.2.0.img"
    echo '</firmware>'
} >"$APP/configs/fw.xml"

# app_catalog VERSION FILE
app_catalog() {
    cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<application>
    <url>$URL/uvc/app.xml</url>
    <account usr="$USER_NAME" pw="$UVC_DEMO_PASSWORD">$URL/login</account>
    <file>
        <os>linux</os>
        <version>$1</version>
        <path>$2</path>
        <url>$URL/uvc/app/$2</url>
    </file>
</application>
EOF
}
app_catalog 1.0.0 uvc-updater-1.0.0.7z >"$APP/configs/app.xml"
app_catalog 1.0.0 uvc-updater-1.0.0.7z >"$WWW/uvc/app.xml"

# --- the application update --------------------------------------------------------------
# A key made for this demo only (never kept in the tree): the demo trusts its public part,
# its updater is signed with it, and the server offers version 2.0.0 signed with it.
if [ -x "$APP/res/runtime/upgrade" ] && command -v openssl >/dev/null; then
    KEYS="$DEMO/keys"
    mkdir -p "$KEYS" "$APP/configs/trusted-keys"
    chmod 0700 "$KEYS"
    openssl genpkey -algorithm ed25519 -out "$KEYS/demo-key.pem"
    openssl pkey -in "$KEYS/demo-key.pem" -pubout -out "$APP/configs/trusted-keys/demo.pem"
    openssl pkeyutl -sign -inkey "$KEYS/demo-key.pem" -rawin -in "$APP/res/runtime/upgrade" \
        -out "$APP/res/runtime/upgrade.sig"
    "$(dirname "${BASH_SOURCE[0]}")/package.sh" --key "$KEYS/demo-key.pem" --from "$APP" \
        --version 2.0.0 --out "$WWW/uvc/app/uvc-updater-2.0.0.7z" >/dev/null
    app_catalog 2.0.0 uvc-updater-2.0.0.7z >"$WWW/uvc/app.xml"
    # With a trusted key the program takes only catalogs signed with it that say when they
    # were made.
    GENERATED="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
    for catalog in "$WWW/uvc/app.xml" "$WWW/uvc/fw.xml"; do
        sed -i "s#^<\(application\|firmware\)>\$#&\n    <generated>$GENERATED</generated>#" "$catalog"
        openssl pkeyutl -sign -inkey "$KEYS/demo-key.pem" -rawin -in "$catalog" -out "$catalog.sig"
    done
fi
}
