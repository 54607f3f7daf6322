# Sourced by the desktop file tests: each check belongs to a named row; the script fails
# when any row failed and names every one.
uvc_failed=0
uvc_row=""
row() { uvc_row=$1; }
fail() {
    echo "FAIL [$uvc_row]: $*" >&2
    uvc_failed=$((uvc_failed + 1))
}
expect_eq() { # expect_eq ACTUAL EXPECTED WHAT
    [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"
}
finish() {
    if [ "$uvc_failed" -ne 0 ]; then
        echo "$uvc_failed check(s) failed" >&2
        exit 1
    fi
    echo "all rows passed"
}
export LC_ALL=C
# A folder of this run only, removed at the end.
UVC_TMP=$(mktemp -d "${TMPDIR:-/tmp}/uvc-desktop-test.XXXXXX")
trap 'rm -rf "$UVC_TMP"' EXIT
