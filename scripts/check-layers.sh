#!/usr/bin/env bash
# Fails when a layer reaches up: a source that includes a header of a layer above its own,
# a library that links one above it, or the core or the command line linking Qt Gui/Widgets.
#   check-layers.sh [configured build folder]   (without one, only the includes are checked)
set -euo pipefail
UVC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Made absolute: the checks below run from the source folder.
BUILD="${1:+$(realpath -m "$1")}"

# Which folders each folder may use, itself included. Programs (main.cpp), tests and
# benchmarks sit above everything and are not checked.
declare -A MAY_USE=(
    [value]="value"
    [platform]="platform value"
    [model]="model platform value"
    [net]="net platform value"
    [workers]="workers model net platform value"
    [app]="app workers model net platform value"
    [cli]="cli app workers model net platform value"
    [ui/controls]="ui/controls platform value"
    [ui/views]="ui/views ui/controls app workers model net platform value"
    [ui/front]="ui/front ui/views ui/controls app workers model net platform value"
    [updater]="updater platform value"
    [publish]="publish workers model net platform value"
    [server]="server"
    [sdk-sim]="sdk-sim"
)
# The library each folder builds into.
declare -A LIBRARY_OF=(
    [uvc_value]=value [uvc_platform]=platform [uvc_model]=model [uvc_net]=net
    [uvc_workers]=workers [uvc_app]=app [uvc_cli]=cli [uvc_ui]=ui/front
    [uvc_upgrade]=updater [uvc_publish]=publish [uvc_server]=server
)
# What runs without a desktop: none of these may reach a GUI library, directly or not.
HEADLESS="uvc_value uvc_platform uvc_model uvc_net uvc_workers uvc_app uvc_cli uvc-updater-cli"
GUI_LIBRARIES="Qt5::Gui Qt5::Widgets X11::X11"

failures=0
fail() {
    echo "check-layers: $*" >&2
    failures=$((failures + 1))
}

# Header name -> the folder that holds it (forms: generated ui_X.h belongs with X.ui).
declare -A FOLDER_OF
cd "$UVC_ROOT"
for folder in "${!MAY_USE[@]}"; do
    [ -d "$folder" ] || continue
    for header in "$folder"/*.h "$folder"/*.ui; do
        [ -e "$header" ] || continue
        name=$(basename "$header")
        case "$name" in *.ui) name="ui_${name%.ui}.h" ;; esac
        FOLDER_OF[$name]=$folder
    done
done

for folder in "${!MAY_USE[@]}"; do
    [ -d "$folder" ] || continue
    allowed=" ${MAY_USE[$folder]} "
    for source in "$folder"/*.h "$folder"/*.cpp; do
        [ -e "$source" ] || continue
        while IFS= read -r name; do
            owner="${FOLDER_OF[$name]:-}"
            [ -n "$owner" ] || continue
            case "$allowed" in
            *" $owner "*) ;;
            *) fail "$source includes $name of $owner/, a layer above $folder/" ;;
            esac
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$source" |
            xargs -r -n1 basename)
    done
done

if [ -n "$BUILD" ]; then
    graph_dir=$(mktemp -d)
    trap 'rm -rf "$graph_dir"' EXIT
    (cd "$BUILD" && cmake --graphviz="$graph_dir/deps.dot" . >/dev/null)
    # "from to" per direct link, from the edges' comments: "node1" -> "node2" // a -> b
    sed -n 's|.*// \([^ ]*\) -> \([^ ]*\)$|\1 \2|p' "$graph_dir/deps.dot" | sort -u > "$graph_dir/edges"

    while read -r from to; do
        from_folder="${LIBRARY_OF[$from]:-}"
        to_folder="${LIBRARY_OF[$to]:-}"
        [ -n "$from_folder" ] && [ -n "$to_folder" ] || continue
        case " ${MAY_USE[$from_folder]} " in
        *" $to_folder "*) ;;
        *) fail "$from links $to, a layer above it" ;;
        esac
    done < "$graph_dir/edges"

    for target in $HEADLESS; do
        grep -q "^$target " "$graph_dir/edges" || continue
        # Everything the target reaches, breadth first over the link edges.
        reached=" $target "
        queue="$target"
        while [ -n "$queue" ]; do
            next=""
            for node in $queue; do
                for dep in $(awk -v n="$node" '$1 == n { print $2 }' "$graph_dir/edges"); do
                    case "$reached" in *" $dep "*) continue ;; esac
                    reached="$reached$dep "
                    next="$next $dep"
                done
            done
            queue="$next"
        done
        for gui in $GUI_LIBRARIES; do
            case "$reached" in
            *" $gui "*) fail "$target reaches $gui: what runs without a desktop must not" ;;
            esac
        done
    done
fi

if [ "$failures" -gt 0 ]; then
    echo "check-layers: $failures upward uses; see the layer table in README.md" >&2
    exit 1
fi
echo "check-layers: every layer uses only those below it"
