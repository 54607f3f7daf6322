#!/usr/bin/env bash
# The man page renders without a warning, has the sections a reader looks for, names every
# option each program's --help prints and every exit code it lists; uvc-updater-cli(1) is
# the same page.
# Usage: man_page_test.sh PAGE CLI_LINK README PROGRAM...
set -u
. "$(dirname "$0")/rows.sh"
PAGE=$1
CLI_LINK=$2
README=$3
shift 3
export UVC_DATA_DIR=$UVC_TMP/data

row "man renders without warnings"
MANWIDTH=80 man --warnings -l "$PAGE" >"$UVC_TMP/page.txt" 2>"$UVC_TMP/man.err"
rc=$?
[ $rc -eq 0 ] || fail "man exit $rc"
[ ! -s "$UVC_TMP/man.err" ] || fail "man says: $(cat "$UVC_TMP/man.err")"
row "groff finds nothing to warn about"
err=$(groff -man -ww -z "$PAGE" 2>&1)
[ -z "$err" ] || fail "groff says: $err"

# The text as a reader sees it, on lines long enough not to break an option.
MANWIDTH=250 man -E ascii -l "$PAGE" 2>/dev/null | col -bx >"$UVC_TMP/wide.txt"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
    row "section $section"
    grep -qx "$section" "$UVC_TMP/wide.txt" || fail "no section $section"
done

# The text of one section: from its heading to the next.
section_text() {
    awk -v name="$1" '/^[A-Z][A-Z ]*$/ { inside = ($0 == name); next } inside' "$UVC_TMP/wide.txt"
}

for program in "$@"; do
    help=$("$program" --help 2>&1)
    [ -n "$help" ] || { row "$(basename "$program") --help"; fail "no help text"; continue; }
    for option in $(printf '%s\n' "$help" | grep -Eo '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u); do
        row "$(basename "$program") option $option"
        section_text OPTIONS | grep -Eq -- "(^|[^A-Za-z-])$option([^A-Za-z-]|$)" \
            || fail "OPTIONS does not name $option"
    done
    for code in $(printf '%s\n' "$help" | sed -n 's/^ *\([0-9]\)  .*/\1/p'); do
        row "$(basename "$program") exit code $code"
        section_text "EXIT STATUS" | grep -Eq "^ *$code *($| )" || fail "EXIT STATUS does not list $code"
    done
done

# The options the README's command line section names (up to its next heading), Qt's own
# among them.
for option in $(awk '/^#+ /{ inside = ($0 == "## The command line") } inside' "$README" |
                grep -Eo '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z-]*' | sed 's/^[^-]*//' | sort -u); do
    row "README option $option"
    grep -Eq -- "(^|[^A-Za-z-])$option([^A-Za-z-]|$)" "$UVC_TMP/wide.txt" || fail "the page does not name $option"
done
row "README has a command line section"
grep -qx "## The command line" "$README" || fail "no section '## The command line' in $README"

row "uvc-updater-cli page is the same page"
if [ -L "$CLI_LINK" ]; then
    expect_eq "$(readlink "$CLI_LINK")" "uvc-updater.1.gz" "link target"
    cmp -s "$(dirname "$CLI_LINK")/uvc-updater.1.gz" <(gzip -c -9 -n "$PAGE") \
        || fail "uvc-updater.1.gz is not the page compressed"
else
    fail "$CLI_LINK is not a link"
fi

finish
