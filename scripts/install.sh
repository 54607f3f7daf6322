#!/usr/bin/env bash
# Installs the program for the current user, without root, or takes that installation away.
#   scripts/install.sh --user        build if needed, install into ~/.local
#   scripts/install.sh --uninstall   remove what --user installed
# --user puts the application folder at ~/.local/opt/uvc-updater, the launchers
# uvc-updater and uvc-updater-cli in ~/.local/bin, the desktop entry, icons, man pages and
# completion under ~/.local/share, and the list of what it installed in
# ~/.local/share/uvc-updater/install_manifest.txt, which --uninstall reads. Neither touches
# the user's data folder (settings, history, downloads).
# UVC_BUILD_DIR  the build tree (default build/; configured with Release when new)
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() { echo "usage: install.sh --user | --uninstall" >&2; exit 2; }
[ $# -eq 1 ] || usage
[ -n "${HOME:-}" ] && [ -d "$HOME" ] || { echo "install: HOME is not a folder." >&2; exit 1; }
PREFIX="$HOME/.local"
MANIFEST="$PREFIX/share/uvc-updater/install_manifest.txt"
STAGE=""
trap 'if [ -n "$STAGE" ]; then rm -rf "$STAGE" "$STAGE.log"; fi' EXIT

# A path of the installation: below PREFIX, spelt plainly, and every folder on the way
# there that exists is a folder, not a link, so that nothing outside PREFIX is ever written
# or removed through a link someone put in the way.
reached_plainly() {
    local path="$1" rest at
    case "$path" in "$PREFIX"/?*) ;; *) return 1 ;; esac
    case "$path/" in */../* | */./* | *//*) return 1 ;; esac
    [ -d "$PREFIX" ] && [ ! -L "$PREFIX" ] || return 1
    rest="${path#"$PREFIX"/}"
    at="$PREFIX"
    while [ "${rest#*/}" != "$rest" ]; do
        at="$at/${rest%%/*}"
        rest="${rest#*/}"
        [ -L "$at" ] && return 1
        [ -e "$at" ] || return 0
        [ -d "$at" ] || return 1
    done
}

# Exec quoting of the desktop entry format, then its escaping of backslashes.
desktop_exec_arg() {
    local arg="$1"
    case "$arg" in
    *[[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`]*)
        arg="${arg//\\/\\\\}"
        arg="${arg//\"/\\\"}"
        arg="${arg//\$/\\\$}"
        arg="${arg//\`/\\\`}"
        arg="\"$arg\""
        ;;
    esac
    printf '%s' "${arg//\\/\\\\}"
}

uninstall() {
    local kind path kept=0
    local -a files=() folders=() dirs=() caches=()
    if [ -L "$MANIFEST" ] || [ ! -f "$MANIFEST" ]; then
        echo "install: there is no per-user installation to remove ($MANIFEST is missing)." >&2
        return 1
    fi
    while IFS=' ' read -r kind path; do
        case "$kind" in
        file) files+=("$path") ;;
        folder) folders+=("$path") ;;
        dir) dirs+=("$path") ;;
        cache) caches+=("$path") ;;
        esac
    done <"$MANIFEST"

    for path in "${files[@]}"; do
        if ! reached_plainly "$path"; then
            echo "install: left $path alone: it is not below $PREFIX or is reached through a link." >&2
            kept=1
        elif [ -L "$path" ] || [ -f "$path" ]; then
            rm -f -- "$path"
        elif [ -e "$path" ]; then
            echo "install: left $path alone: it is no longer a file." >&2
            kept=1
        fi
    done
    # The application folder goes whole: a self-update may have changed what is in it.
    for path in "${folders[@]}"; do
        if ! reached_plainly "$path" || [ -L "$path" ]; then
            echo "install: left $path alone: it is not below $PREFIX or is a link." >&2
            kept=1
        elif [ -d "$path" ]; then
            rm -rf --one-file-system -- "$path"
        fi
    done
    rm -f -- "$MANIFEST"
    refresh_caches
    # Caches that the installation made, where nothing else is left for them to list.
    for path in "${caches[@]}"; do
        reached_plainly "$path" && [ -f "$path" ] && [ ! -L "$path" ] || continue
        if [ -z "$(find "$(dirname "$path")" -mindepth 1 ! -type d ! -path "$path" -print -quit)" ]; then
            rm -f -- "$path"
        fi
    done
    # Folders the installation made, deepest first, when empty.
    while IFS= read -r path; do
        [ -n "$path" ] || continue
        reached_plainly "$path" && [ -d "$path" ] && [ ! -L "$path" ] && rmdir -- "$path" 2>/dev/null || true
    done < <(printf '%s\n' "${dirs[@]}" | awk '{ print gsub("/", "/") " " $0 }' | sort -rn | cut -d' ' -f2-)
    if [ $kept -ne 0 ]; then
        echo "install: removed the rest of the per-user installation; the paths above were left as they are." >&2
        return 1
    fi
    echo "Removed the per-user installation from $PREFIX."
    echo "Your data folder (settings, history, downloads) stays: ${XDG_DATA_HOME:-$HOME/.local/share}/uvc-updater/uvc-updater"
}

refresh_caches() {
    local apps="$PREFIX/share/applications" icons="$PREFIX/share/icons/hicolor"
    if command -v update-desktop-database >/dev/null && [ -d "$apps" ] && [ ! -L "$apps" ]; then
        update-desktop-database -q "$apps" || true
    fi
    if command -v gtk-update-icon-cache >/dev/null && [ -d "$icons" ] && [ ! -L "$icons" ]; then
        gtk-update-icon-cache -q -f -t "$icons" 2>/dev/null || true
    fi
}

install_user() {
    local build="${UVC_BUILD_DIR:-$UVC_ROOT/build}" rel path app entry bin_on_path=0
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$UVC_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$build" --target installable -j"$(nproc)" >/dev/null
    app="$(sed -n 's/^UVC_INSTALL_APP_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
    case "$app" in /*) echo "install: the build sets an absolute application folder ($app); a per-user install needs one below the prefix." >&2; return 1 ;; esac
    app="$PREFIX/${app%/}"

    # A second install replaces the first one whole.
    if [ -e "$MANIFEST" ] && ! uninstall >/dev/null; then
        echo "install: the earlier per-user installation could not be removed whole; nothing was installed." >&2
        return 1
    fi

    # Laid out in a scratch folder first: that gives the list of what goes where, and
    # which folders the installation makes, before anything is put in place.
    STAGE="$(mktemp -d)"
    for component in app desktop; do
        DESTDIR="$STAGE" cmake --install "$build" --prefix "$PREFIX" --component "$component" \
            >"$STAGE.log" 2>&1 || { cat "$STAGE.log" >&2; rm -f "$STAGE.log"; return 1; }
    done
    rm -f "$STAGE.log"
    entry="$STAGE$PREFIX/share/applications/uvc-updater.desktop"
    case ":$PATH:" in *":$PREFIX/bin:"* | *":$PREFIX/bin/:"*) bin_on_path=1 ;; esac
    if [ $bin_on_path -eq 0 ] && [ -f "$entry" ]; then
        local exec
        exec="$(desktop_exec_arg "$PREFIX/bin/uvc-updater")"
        while IFS= read -r line; do
            case "$line" in
            "Exec=uvc-updater") line="Exec=$exec" ;;
            "Exec=uvc-updater "*) line="Exec=$exec ${line#Exec=uvc-updater }" ;;
            esac
            printf '%s\n' "$line"
        done <"$entry" >"$entry.new"
        mv "$entry.new" "$entry"
    fi

    mkdir -p "$STAGE/list"
    {
        echo "folder $app"
        (cd "$STAGE$PREFIX" && find . ! -type d) | while IFS= read -r rel; do
            path="$PREFIX/${rel#./}"
            case "$path" in "$app"/*) ;; *) echo "file $path" ;; esac
        done
        echo "file $MANIFEST"
        echo "cache $PREFIX/share/applications/mimeinfo.cache"
        echo "cache $PREFIX/share/icons/hicolor/icon-theme.cache"
        # The folders this installation makes: those on the way to each path that are not there yet.
        {
            (cd "$STAGE$PREFIX" && find . ! -type d) | while IFS= read -r rel; do
                echo "$PREFIX/${rel#./}"
            done
            echo "$MANIFEST"
        } | while IFS= read -r path; do
            path="$(dirname "$path")"
            while [ "$path" != "$PREFIX" ] && [ "$path" != / ]; do
                case "$path" in "$app"/*) ;; *) [ -e "$path" ] || [ -L "$path" ] || echo "dir $path" ;; esac
                path="$(dirname "$path")"
            done
        done | sort -u
    } | while IFS=' ' read -r kind path; do
        # A cache that is there already belongs to the user's other programs.
        [ "$kind" = cache ] && { [ -e "$path" ] || [ -L "$path" ]; } && continue
        echo "$kind $path"
    done >"$STAGE/list/manifest"
    # Every path goes where the list says, or nothing is put in place.
    mkdir -p "$PREFIX"
    while IFS=' ' read -r kind path; do
        if ! reached_plainly "$path" || { [ "$kind" != dir ] && [ -d "$path" ] && [ ! -L "$path" ]; }; then
            echo "install: $path is reached through a link, or is a folder that an earlier --user did not make; move it away and try again (nothing was installed)." >&2
            return 1
        fi
    done <"$STAGE/list/manifest"

    # The list first, so that --uninstall also clears an installation cut short.
    mkdir -p "$(dirname "$MANIFEST")"
    cp "$STAGE/list/manifest" "$MANIFEST"
    (cd "$STAGE$PREFIX" && find . -mindepth 1 -type d) | while IFS= read -r rel; do
        mkdir -p "$PREFIX/${rel#./}"
    done
    (cd "$STAGE$PREFIX" && find . ! -type d) | while IFS= read -r rel; do
        cp -P --preserve=mode,timestamps,links -- "$STAGE$PREFIX/${rel#./}" "$PREFIX/${rel#./}"
    done
    refresh_caches

    echo "Installed for $(id -un) in $PREFIX:"
    echo "  $app  (the program, configs/, res/, tools/7z)"
    echo "  $PREFIX/bin/uvc-updater, $PREFIX/bin/uvc-updater-cli"
    [ -f "$PREFIX/share/applications/uvc-updater.desktop" ] &&
        echo "  $PREFIX/share/applications/uvc-updater.desktop, icons, man pages, completion"
    echo "  the list of these files: $MANIFEST (scripts/install.sh --uninstall removes them)"
    [ $bin_on_path -eq 1 ] ||
        echo "$PREFIX/bin is not on your PATH: the desktop entry starts $PREFIX/bin/uvc-updater; add the folder to PATH for the commands."
    echo "Put the camera SDK library at $app/res/runtime/libSDK_x86.so."
    local rule="$PREFIX/share/uvc-updater/70-uvc-updater.rules"
    if [ -f "$rule" ]; then
        echo "To use the cameras without root, install the udev rule once (see \"Device access\" in the README):"
        echo "  sudo install -m 644 $(printf '%q' "$rule") /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=usb"
    fi
}

case "$1" in
--user) install_user ;;
--uninstall) uninstall ;;
*) usage ;;
esac
