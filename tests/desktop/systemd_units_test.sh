#!/usr/bin/env bash
# The user units of the unattended check: systemd-analyze verify (user manager, with the
# service's program pointed at a stand-in, since it checks that ExecStart exists) finds
# nothing, and the units say what the README promises: a daily check through the launcher,
# "nothing newer" (4) counted as success, never an update, installed but not enabled.
# Usage: systemd_units_test.sh SOURCE_DIR BUILD_DIR
set -u
. "$(dirname "$0")/rows.sh"
SRC=$1/res/desktop
BUILD=$2
SERVICE=$SRC/uvc-updater-check.service
TIMER=$SRC/uvc-updater-check.timer

row "systemd-analyze verify finds nothing"
units=$UVC_TMP/units
mkdir -p "$units" "$UVC_TMP/home" "$UVC_TMP/config"
mkdir -m 0700 "$UVC_TMP/run"
printf '#!/bin/sh\nexit 0\n' >"$UVC_TMP/uvc-updater-cli"
chmod +x "$UVC_TMP/uvc-updater-cli"
sed "s|^ExecStart=/usr/bin/uvc-updater-cli |ExecStart=$UVC_TMP/uvc-updater-cli |" "$SERVICE" \
    >"$units/uvc-updater-check.service"
cp "$TIMER" "$units/"
out=$(cd "$units" && HOME=$UVC_TMP/home XDG_CONFIG_HOME=$UVC_TMP/config XDG_RUNTIME_DIR=$UVC_TMP/run \
      systemd-analyze --user --man=no verify "$units/uvc-updater-check.service" \
      "$units/uvc-updater-check.timer" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "exit $rc: $out"
[ -z "$out" ] || fail "says: $out"

# unit | a line it must have
while IFS='|' read -r name unit line; do
    row "$name"
    grep -qxF -- "$line" "$SRC/$unit" || fail "no line '$line' in $unit"
done <<'ROWS'
checks through the launcher on PATH|uvc-updater-check.service|ExecStart=/usr/bin/uvc-updater-cli --check --json
nothing newer is success|uvc-updater-check.service|SuccessExitStatus=4
runs once per start|uvc-updater-check.service|Type=oneshot
output to the journal|uvc-updater-check.service|StandardOutput=journal
no privileges to gain|uvc-updater-check.service|NoNewPrivileges=yes
daily|uvc-updater-check.timer|OnCalendar=daily
a missed day is made up|uvc-updater-check.timer|Persistent=true
enabled by a user into timers.target|uvc-updater-check.timer|WantedBy=timers.target
ROWS

row "the timer starts the check"
unit=$(sed -n 's/^Unit=//p' "$TIMER")
expect_eq "${unit:-uvc-updater-check.service}" "uvc-updater-check.service" "the unit the timer starts"

row "spread over the hour"
grep -Eq '^RandomizedDelaySec=[1-9]' "$TIMER" || fail "no RandomizedDelaySec"

row "never an update"
! grep -Eq -- '--update|^ExecStart(Pre|Post)?=.*(sh|bash) ' "$SERVICE" || fail "the service may update"
expect_eq "$(grep -c '^ExecStart' "$SERVICE")" 1 "ExecStart lines"

row "the service is started by the timer only"
! grep -q '^\[Install\]' "$SERVICE" || fail "the service can be enabled on its own"

row "installed for the user manager"
prefix=$UVC_TMP/usr
cmake --install "$BUILD" --prefix "$prefix" --component system >/dev/null 2>&1 || fail "install"
for unit in uvc-updater-check.service uvc-updater-check.timer; do
    cmp -s "$SRC/$unit" "$prefix/lib/systemd/user/$unit" || fail "$unit not at lib/systemd/user"
done

finish
