#!/usr/bin/env bash
# Starts openbox on $DISPLAY, runs the program once openbox manages the
# screen, and stops openbox after it.
set -uo pipefail
openbox --sm-disable --config-file /dev/null >/dev/null 2>&1 &
wm=$!
# openbox names itself on the root window once it manages the screen.
for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "with-openbox.sh: openbox did not start" >&2
    kill "$wm" 2>/dev/null
    exit 1
fi
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
