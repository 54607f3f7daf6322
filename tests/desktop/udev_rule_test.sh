#!/usr/bin/env bash
# The udev rule made from configs/usb.ini: every line parses as udev rule syntax (known keys,
# operators that fit them, balanced quotes), each gives the seat's user access to one vendor's
# USB devices, and the ids are exactly the shipped configs/usb.ini's. The generator refuses a
# malformed file with a sentence, which stops the configure step.
# (udevadm 252 has no "verify", and "udevadm test" needs a device in /sys.)
# Usage: udev_rule_test.sh SOURCE_DIR BUILD_DIR
set -u
. "$(dirname "$0")/rows.sh"
SOURCE=$1
BUILD=$2
RULE=$BUILD/desktop/70-uvc-updater.rules
GENERATOR=$SOURCE/cmake/UvcUdevRule.cmake

# Checks one rule file's syntax; prints one complaint per line.
rule_syntax() {
    awk '
    function complain(msg) { printf "line %d: %s\n", NR, msg }
    /^[ \t]*(#|$)/ { next }
    {
        line = $0; matches = 0; assigns = 0
        while (length(line) > 0) {
            sub(/^[ \t]+/, "", line)
            if (!match(line, /^[A-Z_]+(\{[A-Za-z0-9_.\/-]+\})?/)) { complain("no key at: " line); next }
            key = substr(line, 1, RLENGTH); line = substr(line, RLENGTH + 1)
            name = key; sub(/\{.*/, "", name)
            if (!match(line, /^(==|!=|\+=|-=|:=|=)/)) { complain("no operator after " key); next }
            op = substr(line, 1, RLENGTH); line = substr(line, RLENGTH + 1)
            if (!match(line, /^"[^"]*"/)) { complain("value of " key " is not one quoted string"); next }
            line = substr(line, RLENGTH + 1)
            if (name ~ /^(ATTR|ATTRS|ENV)$/ && key !~ /\{/) complain(name " needs {name}")
            if (name !~ /^(ATTR|ATTRS|ENV)$/ && key ~ /\{/) complain(name " takes no {name}")
            if (name ~ /^(ACTION|DEVPATH|KERNEL|KERNELS|SUBSYSTEM|SUBSYSTEMS|DRIVER|DRIVERS|ATTRS|TAGS)$/) {
                if (op != "==" && op != "!=") complain(key " is a match key, not " op)
                matches++
            } else if (name ~ /^(TAG|MODE|GROUP|OWNER|SYMLINK|RUN)$/) {
                if (op == "==" || op == "!=") complain(key " is an assignment, not " op)
                assigns++
            } else if (name ~ /^(ATTR|ENV)$/) {
                if (op == "==" || op == "!=") matches++; else assigns++
            } else complain("unknown key " name)
            sub(/^[ \t]*/, "", line)
            if (length(line) == 0) break
            if (substr(line, 1, 1) != ",") { complain("no comma before: " line); next }
            line = substr(line, 2)
            if (line ~ /^[ \t]*$/) { complain("a comma ends the line"); next }
        }
        if (matches == 0) complain("matches every device")
        if (assigns == 0) complain("does nothing")
    }' "$1"
}

# The vendor ids of an ini file, lower case, sorted: read here the way the file reads.
ini_ids() {
    awk '/^[ \t]*[;#]/ { next }
         /^[ \t]*\[/ { section = $0; gsub(/[ \t\[\]]/, "", section); next }
         section == "Usb" && /^[ \t]*vendorIds[ \t]*=/ { sub(/^[^=]*=/, ""); print }' "$1" |
        tr ',' '\n' | tr -d ' \t' | tr 'A-F' 'a-f' | sed '/^$/d' | sort -u | tr '\n' ' '
}
rule_ids() {
    sed -n 's/.*ATTRS{idVendor}=="\([^"]*\)".*/\1/p' "$1" | sort -u | tr '\n' ' '
}

row "the rule parses"
[ -f "$RULE" ] || fail "no $RULE"
complaints=$(rule_syntax "$RULE")
[ -z "$complaints" ] || fail "$complaints"

row "the parser catches broken lines"
printf '%s\n' 'SUBSYSTEM=="usb", ATTRS{idVendor}=="2baf, TAG+="uaccess"' \
              'SUBSYSTEM=="usb" ATTRS{idVendor}=="2baf", TAG+="uaccess"' \
              'SUBSYSTM=="usb", TAG+="uaccess"' 'SUBSYSTEM=="usb", TAG=="uaccess"' \
              'ATTRS=="x", TAG+="uaccess"' >"$UVC_TMP/broken.rules"
expect_eq "$(rule_syntax "$UVC_TMP/broken.rules" | cut -d: -f1 | sort -u | tr '\n' ' ')" \
    "line 1 line 2 line 3 line 4 line 5 " "lines complained about"

row "ids are the shipped configs/usb.ini's"
expected=$(ini_ids "$SOURCE/configs/usb.ini")
[ -n "$expected" ] || fail "no ids in configs/usb.ini"
expect_eq "$(rule_ids "$RULE")" "$expected" "ids in the rule"

row "every line tags a USB device for the seat"
while IFS= read -r line; do
    case $line in ''|'#'*) continue ;; esac
    [[ $line == *'SUBSYSTEM=="usb"'* && $line == *'TAG+="uaccess"'* ]] || fail "line: $line"
done <"$RULE"

row "installed for udev and for a per-user install"
prefix=$UVC_TMP/usr
cmake --install "$BUILD" --prefix "$prefix" --component system >/dev/null 2>&1 || fail "install system"
cmake --install "$BUILD" --prefix "$prefix" --component desktop >/dev/null 2>&1 || fail "install desktop"
cmp -s "$RULE" "$prefix/lib/udev/rules.d/70-uvc-updater.rules" || fail "not at lib/udev/rules.d"
cmp -s "$RULE" "$prefix/share/uvc-updater/70-uvc-updater.rules" || fail "not at share/uvc-updater"

# The generator on other files. name | usb.ini content (printf format) | ids, or "refused"
while IFS='|' read -r name content expected; do
    row "$name"
    dir=$UVC_TMP/gen-$RANDOM$RANDOM
    mkdir -p "$dir"
    [ "$content" = "(none)" ] || printf "$content" >"$dir/usb.ini"
    cmake -DUSB_INI="$dir/usb.ini" -DRULE="$dir/out.rules" -P "$GENERATOR" >"$dir/log" 2>&1
    rc=$?
    if [ "$expected" = refused ]; then
        [ $rc -ne 0 ] || fail "accepted"
        [ ! -e "$dir/out.rules" ] || fail "wrote a rule"
        grep -q "usb.ini" "$dir/log" || fail "the message does not name the file: $(cat "$dir/log")"
    else
        [ $rc -eq 0 ] || fail "refused: $(cat "$dir/log")"
        expect_eq "$(rule_ids "$dir/out.rules")" "$expected" "ids"
        [ -z "$(rule_syntax "$dir/out.rules")" ] || fail "$(rule_syntax "$dir/out.rules")"
    fi
done <<'ROWS'
several ids in any case with spaces|[Usb]\nvendorIds= 2BAF , 046d\n|046d 2baf 
the same id twice is one line|[Usb]\nvendorIds=2baf,2BAF\n|2baf 
comments and other sections are skipped|; vendorIds=1111\n[Other]\nvendorIds=2222\n[Usb]\n# vendorIds=3333\nvendorIds=2baf\n|2baf 
not hex|[Usb]\nvendorIds=2bag\n|refused
five digits|[Usb]\nvendorIds=12345\n|refused
three digits|[Usb]\nvendorIds=baf\n|refused
a quote|[Usb]\nvendorIds=2b"f\n|refused
empty|[Usb]\nvendorIds=\n|refused
trailing comma|[Usb]\nvendorIds=2baf,\n|refused
vendor zero|[Usb]\nvendorIds=0000\n|refused
set twice|[Usb]\nvendorIds=2baf\nvendorIds=046d\n|refused
no Usb section|[Other]\nvendorIds=2baf\n|refused
no file|(none)|refused
ROWS

row "a bad id stops the configure step"
mkdir -p "$UVC_TMP/project"
printf '[Usb]\nvendorIds=2bag\n' >"$UVC_TMP/project/usb.ini"
cat >"$UVC_TMP/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(rule NONE)
include("$GENERATOR")
uvc_udev_rule("\${CMAKE_SOURCE_DIR}/usb.ini" "\${CMAKE_BINARY_DIR}/70-uvc-updater.rules")
CMAKE
if cmake -S "$UVC_TMP/project" -B "$UVC_TMP/project/build" >"$UVC_TMP/project.log" 2>&1; then
    fail "configured"
else
    tr -s '\n ' '  ' <"$UVC_TMP/project.log" | grep -q '"2bag" in vendorIds is not a USB vendor id' \
        || fail "no sentence naming the id: $(cat "$UVC_TMP/project.log")"
fi

finish
