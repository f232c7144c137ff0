#!/usr/bin/env bash
# Starts xfwm4 with its compositor on $DISPLAY, in a D-Bus session of its own
# with xfconf, runs the program once xfwm4 manages the screen, and stops
# xfwm4 after it: a second window manager beside openbox, one that composites.
set -uo pipefail
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} || ${OSTREL_OWN_BUS:-} != 1 ]]; then
    OSTREL_OWN_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
log=$(mktemp)
xfwm4 --compositor=on --sm-client-disable >"$log" 2>&1 &
wm=$!
managing() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
for _ in $(seq 1 600); do
    managing && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
done
if ! managing; then
    echo "with-xfwm4.sh: xfwm4 did not start:" >&2
    cat "$log" >&2
    kill "$wm" 2>/dev/null
    rm -f "$log"
    exit 1
fi
rm -f "$log"
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
