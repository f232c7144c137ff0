#!/usr/bin/env bash
# Starts xfwm4 with its compositor on $DISPLAY, in a D-Bus session of its own
# with xfconf, runs the program once xfwm4 manages the screen, and stops
# xfwm4 after it: a second window manager beside openbox, one that composites.
set -uo pipefail
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} || ${OSTREL_OWN_BUS:-} != 1 ]]; then
    OSTREL_OWN_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
# shellcheck source=wm-run.sh
source "$(dirname "$0")/wm-run.sh"
log=$(mktemp)
xfwm4 --compositor=on --sm-client-disable >"$log" 2>&1 &
run_managed xfwm4 $! "$log" "$@"
