#!/usr/bin/env bash
# Starts openbox on $DISPLAY, runs the program once openbox manages the
# screen, and stops openbox after it.
set -uo pipefail
log=$(mktemp)
openbox --sm-disable --config-file /dev/null >"$log" 2>&1 &
wm=$!
managing() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
# openbox names itself on the root window once it manages the screen; on a
# loaded machine that can take many seconds.
for _ in $(seq 1 600); do
    managing && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
done
if ! managing; then
    echo "with-openbox.sh: openbox did not start:" >&2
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
