#!/usr/bin/env bash
# The bash completion, sourced in a fresh bash with a stand-in uvc-updater-cli on PATH:
# option prefixes, the serials of --list --json after --update (plus "all"), quiet when the
# list fails, and every option the real program's --help prints.
# Usage: completion_test.sh COMPLETION_FILE PROGRAM
set -u
. "$(dirname "$0")/rows.sh"
COMPLETION=$1
PROGRAM=$2
export UVC_DATA_DIR=$UVC_TMP/data

# Stand-ins: "cameras" answers as --list --json does with two cameras, "busy" as when the
# window holds the cameras.
mkdir -p "$UVC_TMP/cameras" "$UVC_TMP/busy"
cat >"$UVC_TMP/cameras/uvc-updater-cli" <<'STUB'
#!/bin/sh
[ "$1 $2" = "--list --json" ] || exit 2
echo '{"command":"list","devices":[{"name":"Cam A","pid":4097,"serial":"SIM-0001","version":"1.0.0","vid":11183},{"name":"Cam B","pid":4098,"serial":"XZ 7","version":"2.3.1","vid":11183}],"event":"result","exit-code":0}'
STUB
cat >"$UVC_TMP/busy/uvc-updater-cli" <<'STUB'
#!/bin/sh
echo "uvc-updater: the window holds the cameras" >&2
echo '{"command":"list","event":"result","exit-code":3}'
exit 3
STUB
mkdir -p "$UVC_TMP/hangs"
printf '#!/bin/sh\nexec sleep 600\n' >"$UVC_TMP/hangs/uvc-updater-cli"
chmod +x "$UVC_TMP/cameras/uvc-updater-cli" "$UVC_TMP/busy/uvc-updater-cli" "$UVC_TMP/hangs/uvc-updater-cli"

# complete STUB_FOLDER WORD...: the last word is the one being completed; prints COMPREPLY
# sorted, one per line, and what the completion wrote on stderr after a line "--stderr--".
complete_words() {
    local stubs=$1
    shift
    PATH="$UVC_TMP/$stubs:$PATH" bash --norc --noprofile -c '
        . "$1" || exit 9
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        func=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        [ -n "$func" ] || exit 8
        "$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>"$TMPDIR_ROW/stderr"
        printf "%s\n" "${COMPREPLY[@]}" | sort
        echo --stderr--
        cat "$TMPDIR_ROW/stderr"
    ' completion "$COMPLETION" "$@"
}
export TMPDIR_ROW=$UVC_TMP

# name | stand-ins | words (the last one completed; "" is an empty word) | expected, space-separated
while IFS='|' read -r name stubs words expected; do
    row "$name"
    eval "set -- $words"
    got=$(complete_words "$stubs" "$@" 2>&1)
    answer=$(printf '%s\n' "$got" | sed '/^--stderr--$/,$d' | tr '\n' ' ' | sed 's/ $//')
    stderr=$(printf '%s\n' "$got" | sed '1,/^--stderr--$/d')
    expect_eq "$answer" "$expected" "COMPREPLY"
    [ -z "$stderr" ] || fail "the completion wrote: $stderr"
done <<'ROWS'
option prefix|cameras|uvc-updater --up|--update
option prefix of several|cameras|uvc-updater --h|--help --history
tray option for the window only|cameras|uvc-updater-cli --sys|
serials and all after --update|cameras|uvc-updater --update ""|SIM-0001 XZ\ 7 all
serial prefix after --update|cameras|uvc-updater --update SI|SIM-0001
all after --update|cameras|uvc-updater --update a|all
the command line program too|cameras|uvc-updater-cli --update ""|SIM-0001 XZ\ 7 all
busy list is quiet|busy|uvc-updater --update ""|all
a list that hangs is given up|hangs|uvc-updater --update ""|all
after a command only its modifiers|cameras|uvc-updater --list ""|--json --verbose
a modifier given is not offered again|cameras|uvc-updater --check --json ""|--from --notes --verbose
--notes after --check, not offered again|cameras|uvc-updater --check --notes ""|--from --json --verbose
the update's modifiers|cameras|uvc-updater --update all ""|--allow-older --force --from --json --verbose --version
ROWS

# Every option the program's --help prints is offered for "-" (the completion cannot fall
# behind the program).
row "every option of --help"
offered=" $(complete_words cameras uvc-updater - 2>&1 | sed '/^--stderr--$/,$d' | tr '\n' ' ') "
for option in $("$PROGRAM" --help 2>&1 | grep -Eo '(^|[ ,])--[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u); do
    [[ $offered == *" $option "* ]] || fail "$option is not offered (offered:$offered)"
done

finish
