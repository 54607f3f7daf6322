#!/usr/bin/env bash
# The Debian package on this machine: made from the build tree, checked by lintian,
# installed by apt, run by a throwaway user who is not root (with the device simulator put
# in place of the SDK for this test only), then purged, leaving nothing behind.
#   tst_debpackage.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
SOURCE_DIR="$1" BUILD_DIR="$2" VERSION="$3"
APP=/opt/uvc-updater
# An installation made by this test carries this file, so that a later run may take it away.
MARK="$APP/.installed-by-tst_debpackage"
TEST_USER=uvcpkgtest
TEST_USER_NOTE="uvc-updater package test"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a Debian package needs root."
    exit 77
fi
for tool in apt-get dpkg-query dpkg-deb lintian useradd userdel runuser timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing; scripts/deps.sh installs what the tests need."
        exit 1
    fi
done

TMP="$(mktemp -d)"
chmod 711 "$TMP"
user_made=0 we_installed=0
passed=0 failed=0

check() {
    local what="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAIL: $what"
    fi
}

package_state() { dpkg-query -W -f='${db:Status-Abbrev}' uvc-updater 2>/dev/null | tr -d ' '; }
is_installed() { case "$(package_state)" in "" | un | pn) return 1 ;; *) return 0 ;; esac; }
not_installed() { ! is_installed; }

purge_ours() {
    rm -f "$APP/res/runtime/libSDK_x86.so" "$MARK"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q uvc-updater >"$TMP/purge.log" 2>&1
}

cleanup() {
    if [ $user_made -eq 1 ]; then
        userdel "$TEST_USER" >/dev/null 2>&1 || echo "FAIL: could not remove the user $TEST_USER."
    fi
    if { [ $we_installed -eq 1 ] || [ -f "$MARK" ]; } && is_installed; then
        purge_ours || { echo "FAIL: could not purge the package:"; cat "$TMP/purge.log"; }
    fi
    rm -rf "$TMP"
}
trap cleanup EXIT

# Never replace an installation that someone else made.
if is_installed || [ -e "$APP" ]; then
    if [ -f "$MARK" ]; then
        echo "An earlier run of this test left its package installed: purging it first."
        purge_ours || { cat "$TMP/purge.log"; echo "FAIL: could not purge it."; exit 1; }
    else
        echo "FAIL: a package named uvc-updater (or a folder $APP) is on this machine already and was not installed by this test; it is left as it is. Remove it (apt-get purge uvc-updater) to run this test."
        exit 1
    fi
fi
if getent passwd "$TEST_USER" >/dev/null; then
    if [ "$(getent passwd "$TEST_USER" | cut -d: -f5)" = "$TEST_USER_NOTE" ]; then
        userdel "$TEST_USER" >/dev/null 2>&1
    else
        echo "FAIL: a user named $TEST_USER exists and was not made by this test; it is left as it is."
        exit 1
    fi
fi

# The package, made as scripts/package-deb.sh makes it.
if ! deb="$(bash "$SOURCE_DIR/scripts/package-deb.sh" "$BUILD_DIR" --out "$TMP/deb" 2>"$TMP/package.log")"; then
    cat "$TMP/package.log"
    echo "FAIL: scripts/package-deb.sh could not make the package."
    exit 1
fi
chmod 644 "$deb"
chmod 755 "$TMP/deb"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
field() { dpkg-deb -f "$deb" "$1"; }
check "named uvc-updater" test "$(field Package)" = uvc-updater
check "version $VERSION" test "$(field Version)" = "$VERSION"
check "architecture of dpkg" test "$(field Architecture)" = "$(dpkg --print-architecture)"
depends="$(field Depends)"
for need in 7zip libqt5sql5-sqlite libqt5gui5 libqt5core5a libqt5network5 libssl3; do
    check "depends on $need" grep -Eq "(^|, )$need( |,|$)" <<<"$depends"
done
check "no device simulator in the package" \
    bash -c "! dpkg-deb -c '$deb' | grep -Eq 'libSDK_x86|sim-devices'"

lintian --fail-on error,warning "$deb" >"$TMP/lintian.log" 2>&1
lintian_result=$?
grep -v "running with root privileges" "$TMP/lintian.log"
check "lintian: no error or warning" test $lintian_result -eq 0

# Installed as a user installs a downloaded package, with no network. The folders of the
# package that are there before (/opt, /usr/bin, ...) are the machine's, not the package's.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | while IFS= read -r path; do
    [ -n "$path" ] && [ -e "$path" ] && echo "$path"
done >"$TMP/there-before"
we_installed=1
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$TMP/install.log" 2>&1; then
    cat "$TMP/install.log"
    echo "FAIL: apt-get install $deb failed."
    exit 1
fi
touch "$MARK"
check "launcher /usr/bin/uvc-updater leads to $APP/uvc-updater" \
    test "$(readlink -f /usr/bin/uvc-updater)" = "$APP/uvc-updater"
check "launcher /usr/bin/uvc-updater-cli leads to $APP/uvc-updater-cli" \
    test "$(readlink -f /usr/bin/uvc-updater-cli)" = "$APP/uvc-updater-cli"
# The program's sentences send the user to the README's Install and Device access.
check "the README is installed, with its Install and Device access sections" \
    test "$(zgrep -cE '^## (Install|Device access)$' /usr/share/doc/uvc-updater/README.md.gz)" = 2
check "tools/7z leads to an installed 7-Zip" test -x "$(readlink -f "$APP/tools/7z")"
check "configs/install.ini leaves updates to the package manager" \
    test "$(cat "$APP/configs/install.ini")" = "$(printf '[Install]\nupdates=package-manager')"
check "$APP belongs to root and only root may write to it" \
    test -z "$(find "$APP" ! -type l \( ! -user root -o -perm /022 \) -print -quit)"

# The simulator stands in for the SDK, with two cameras of this test.
install -m 644 "$BUILD_DIR/stage/res/runtime/libSDK_x86.so" "$APP/res/runtime/libSDK_x86.so"
mkdir -m 755 "$TMP/sim"
cat >"$TMP/sim/devices.json" <<'EOF'
{ "devices": [
    { "serial": "PKGTEST-0001", "name": "Package Camera One", "version": "3.1.4", "vid": 11183, "pid": 4097 },
    { "serial": "PKGTEST-0002", "name": "Package Camera Two", "version": "2.7.1", "vid": 11183, "pid": 4098 }
] }
EOF
chmod 644 "$TMP/sim/devices.json"
find "$APP" -printf '%p %y %s %m %U %T@\n' | sort >"$TMP/opt-before"

HOME_DIR="$TMP/home"
useradd --no-create-home --home-dir "$HOME_DIR" --shell /bin/sh --user-group \
    --comment "$TEST_USER_NOTE" "$TEST_USER" || { echo "FAIL: useradd $TEST_USER failed."; exit 1; }
user_made=1
mkdir -m 700 "$HOME_DIR" "$HOME_DIR/run"
chown -R "$TEST_USER:" "$HOME_DIR"
as_user() {
    timeout 60 runuser -u "$TEST_USER" -- env -i HOME="$HOME_DIR" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        XDG_DATA_HOME="$HOME_DIR/.local/share" XDG_CONFIG_HOME="$HOME_DIR/.config" \
        XDG_CACHE_HOME="$HOME_DIR/.cache" XDG_RUNTIME_DIR="$HOME_DIR/run" \
        UVC_SIM_CONFIG="$TMP/sim/devices.json" "$@"
}
check "uvc-updater on the user's PATH is /usr/bin/uvc-updater" \
    test "$(as_user sh -c 'command -v uvc-updater')" = /usr/bin/uvc-updater
out="$(as_user uvc-updater --version 2>&1)"
echo "uvc-updater --version: $out"
check "uvc-updater --version says uvc-updater $VERSION" test "$out" = "uvc-updater $VERSION"
out="$(as_user uvc-updater --list 2>&1)"
list_result=$?
echo "uvc-updater --list:"
echo "$out"
check "uvc-updater --list succeeds" test $list_result -eq 0
for camera in "PKGTEST-0001 +Package Camera One +3\.1\.4" "PKGTEST-0002 +Package Camera Two +2\.7\.1"; do
    check "uvc-updater --list shows ${camera%% *}" grep -Eq "^$camera" <<<"$out"
done
out="$(as_user uvc-updater-cli --list 2>&1)"
check "uvc-updater-cli --list shows both cameras" \
    test "$(grep -Ec '^PKGTEST-000[12] ' <<<"$out")" -eq 2
data="$HOME_DIR/.local/share/uvc-updater/uvc-updater"
check "the data folder $data is the user's, mode 700" \
    test "$(stat -c '%a %U' "$data" 2>&1)" = "700 $TEST_USER"
find "$APP" -printf '%p %y %s %m %U %T@\n' | sort >"$TMP/opt-after"
check "nothing written into $APP" diff "$TMP/opt-before" "$TMP/opt-after"

# Purged: nothing of the package stays.
userdel "$TEST_USER" >/dev/null 2>&1 && user_made=0
dpkg -L uvc-updater >"$TMP/package-files"
if ! purge_ours; then
    cat "$TMP/purge.log"
    echo "FAIL: apt-get purge uvc-updater failed."
    exit 1
fi
check "the package is gone from dpkg" not_installed
check "$APP is gone" test ! -e "$APP"
left=""
while IFS= read -r path; do
    [ "$path" = "/." ] && continue
    if [ -e "$path" ] || [ -L "$path" ]; then
        grep -qxF "$path" "$TMP/there-before" || left="$left $path"
    fi
done <"$TMP/package-files"
check "no file or folder of the package is left" test -z "${left// /}"
[ -z "${left// /}" ] || echo "left:$left"
check "nothing named uvc-updater in /etc, /opt, /usr (but /usr/local)" test -z \
    "$(find /etc /opt /usr -xdev -path /usr/local -prune -o -name '*uvc-updater*' -print 2>/dev/null)"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
