#!/usr/bin/env bash
# scripts/install.sh --user and --uninstall with HOME in a temporary folder.
#   tst_userinstall.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
SOURCE_DIR="$1" BUILD_DIR="$2" VERSION="$3"
INSTALL="$SOURCE_DIR/scripts/install.sh"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
passed=0 failed=0 failures=()

fail() { echo "    FAIL: $*"; return 1; }

# Runs the script as a user whose HOME is $1, with a PATH without ~/.local/bin unless $3.
run_install() {
    local home="$1" mode="$2" path=/usr/sbin:/usr/bin:/sbin:/bin
    [ "${3:-}" = on-path ] && path="$home/.local/bin:$path"
    env -i HOME="$home" PATH="$path" LANG=C.UTF-8 UVC_BUILD_DIR="$BUILD_DIR" \
        XDG_DATA_HOME="${XDG_DATA:-$home/.local/share}" bash "$INSTALL" "$mode"
}

left_under() { find "$1" -mindepth 1 -print; }

case_install_run_uninstall() {
    local home="$TMP/a/home" out
    mkdir -p "$home"
    out="$(XDG_DATA="$TMP/a/xdg" run_install "$home" --user 2>&1)" || fail "install: $out" || return 1
    [ -L "$home/.local/bin/uvc-updater" ] || fail "no launcher ~/.local/bin/uvc-updater" || return 1
    [ -L "$home/.local/bin/uvc-updater-cli" ] || fail "no launcher ~/.local/bin/uvc-updater-cli" || return 1
    [ -x "$home/.local/opt/uvc-updater/uvc-updater" ] || fail "no program in ~/.local/opt/uvc-updater" || return 1
    [ ! -e "$home/.local/opt/uvc-updater/res/runtime/libSDK_x86.so" ] ||
        fail "the device simulator was installed as the SDK" || return 1
    [ ! -e "$home/.local/opt/uvc-updater/configs/install.ini" ] ||
        fail "a per-user install says the package manager updates it" || return 1
    out="$(env -i HOME="$home" XDG_DATA_HOME="$TMP/a/xdg" XDG_CONFIG_HOME="$TMP/a/config" \
        LANG=C.UTF-8 "$home/.local/bin/uvc-updater" --version 2>&1)" ||
        fail "the launcher --version failed: $out" || return 1
    [ "$out" = "uvc-updater $VERSION" ] || fail "the launcher said '$out'" || return 1
    out="$(run_install "$home" --uninstall 2>&1)" || fail "uninstall: $out" || return 1
    [ -z "$(left_under "$home/.local")" ] || fail "left under ~/.local: $(left_under "$home/.local")" || return 1
    [ -d "$TMP/a/xdg/uvc-updater/uvc-updater" ] || fail "the data folder went" || return 1
}

case_data_folder_stays() {
    local home="$TMP/b/home" out data
    mkdir -p "$home"
    run_install "$home" --user >/dev/null 2>&1 || fail "install" || return 1
    data="$home/.local/share/uvc-updater/uvc-updater"
    mkdir -p -m 700 "$data" && echo kept >"$data/settings-of-the-user"
    out="$(run_install "$home" --uninstall 2>&1)" || fail "uninstall: $out" || return 1
    [ "$(cat "$data/settings-of-the-user" 2>/dev/null)" = kept ] || fail "the data folder went" || return 1
    [ "$(left_under "$home/.local" | sort | tr '\n' ' ')" = "$home/.local/share $home/.local/share/uvc-updater $data $data/settings-of-the-user " ] ||
        fail "left beside the data folder: $(left_under "$home/.local")" || return 1
    echo "$out" | grep -q "data folder" || fail "uninstall did not say the data folder stays: $out" || return 1
}

# The desktop entry starts the launcher by its name where ~/.local/bin is on PATH, else by
# its path, quoted as desktop entries quote (a space in HOME).
case_desktop_entry_exec() {
    local home="$TMP/c/my home" entry
    mkdir -p "$home"
    run_install "$home" --user >/dev/null 2>&1 || fail "install" || return 1
    entry="$home/.local/share/applications/uvc-updater.desktop"
    if [ -f "$entry" ]; then
        grep -qxF "Exec=\"$home/.local/bin/uvc-updater\"" "$entry" ||
            fail "Exec off PATH: $(grep '^Exec=' "$entry")" || return 1
        run_install "$home" --uninstall >/dev/null 2>&1 || fail "uninstall" || return 1
        run_install "$home" --user on-path >/dev/null 2>&1 || fail "install on PATH" || return 1
        grep -qx "Exec=uvc-updater" "$entry" || fail "Exec on PATH: $(grep '^Exec=' "$entry")" || return 1
    else
        echo "    (this tree installs no desktop entry)"
    fi
    run_install "$home" --uninstall >/dev/null 2>&1 || fail "uninstall" || return 1
    [ -z "$(left_under "$home/.local")" ] || fail "left under ~/.local: $(left_under "$home/.local")" || return 1
}

case_second_install_replaces_first() {
    local home="$TMP/d/home"
    mkdir -p "$home"
    run_install "$home" --user >/dev/null 2>&1 || fail "first install" || return 1
    echo stale >"$home/.local/opt/uvc-updater/left-by-an-update"
    run_install "$home" --user >/dev/null 2>&1 || fail "second install" || return 1
    [ ! -e "$home/.local/opt/uvc-updater/left-by-an-update" ] || fail "the old folder stayed" || return 1
    run_install "$home" --uninstall >/dev/null 2>&1 || fail "uninstall" || return 1
    [ -z "$(left_under "$home/.local")" ] || fail "left under ~/.local: $(left_under "$home/.local")" || return 1
}

# Links planted in ~/.local after the install: uninstall removes nothing outside ~/.local
# through them, says what it left, and ends with an error.
uninstall_with_planted() {
    local root="$1" plant="$2" home out
    home="$root/home"
    mkdir -p "$home" "$root/outside"
    run_install "$home" --user >/dev/null 2>&1 || fail "install" || return 1
    echo "not yours" >"$root/outside/uvc-updater"
    echo "not yours" >"$root/outside/victim"
    case "$plant" in
    bin-folder)
        rm -rf "$home/.local/bin"
        ln -s "$root/outside" "$home/.local/bin" ;;
    app-folder)
        rm -rf "$home/.local/opt/uvc-updater"
        ln -s "$root/outside" "$home/.local/opt/uvc-updater" ;;
    manifest-line)
        echo "file $root/outside/victim" >>"$home/.local/share/uvc-updater/install_manifest.txt" ;;
    manifest-dotdot)
        echo "file $home/.local/../../outside/victim" >>"$home/.local/share/uvc-updater/install_manifest.txt" ;;
    esac
    if out="$(run_install "$home" --uninstall 2>&1)"; then fail "uninstall succeeded: $out"; return 1; fi
    echo "$out" | grep -q "left .* alone" || fail "uninstall did not say what it left: $out" || return 1
    [ "$(cat "$root/outside/uvc-updater")" = "not yours" ] || fail "removed outside/uvc-updater" || return 1
    [ "$(cat "$root/outside/victim")" = "not yours" ] || fail "removed outside/victim" || return 1
}
case_uninstall_planted_bin_folder_link() { uninstall_with_planted "$TMP/e1" bin-folder; }
case_uninstall_planted_app_folder_link() { uninstall_with_planted "$TMP/e2" app-folder; }
case_uninstall_manifest_line_outside() { uninstall_with_planted "$TMP/e3" manifest-line; }
case_uninstall_manifest_line_dotdot() { uninstall_with_planted "$TMP/e4" manifest-dotdot; }

case_install_refuses_planted_link() {
    local home="$TMP/f/home" out
    mkdir -p "$home/.local" "$TMP/f/outside"
    ln -s "$TMP/f/outside" "$home/.local/bin"
    if out="$(run_install "$home" --user 2>&1)"; then fail "install succeeded: $out"; return 1; fi
    [ -z "$(ls -A "$TMP/f/outside")" ] || fail "wrote outside: $(ls -A "$TMP/f/outside")" || return 1
    [ ! -e "$home/.local/opt" ] || fail "installed the folder all the same" || return 1
}

case_uninstall_without_install() {
    local home="$TMP/g/home" out
    mkdir -p "$home"
    if out="$(run_install "$home" --uninstall 2>&1)"; then fail "uninstall succeeded: $out"; return 1; fi
    echo "$out" | grep -q "no per-user installation" || fail "said: $out" || return 1
}

for name in $(declare -F | awk '{ print $3 }' | grep '^case_'); do
    echo "--- ${name#case_}"
    if "$name"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        failures+=("${name#case_}")
    fi
done
[ $failed -eq 0 ] || echo "failed: ${failures[*]}"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
