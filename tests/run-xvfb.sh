#!/usr/bin/env bash
# Runs a test program on a private Xvfb screen, so capture is tested against a
# real X server at the depth and size given.
#   run-xvfb.sh WIDTHxHEIGHTxDEPTH program [arguments...]
# OSTREL_XVFB_ARGS adds options of the server's own (-extension MIT-SHM).
set -euo pipefail
screen=$1
shift
export QT_QPA_PLATFORM=xcb
if ! command -v Xvfb >/dev/null; then
    # Without a display the program skips its tests and says why.
    echo "run-xvfb.sh: Xvfb is not installed (scripts/install-deps.sh installs it)" >&2
    exec env -u DISPLAY "$@"
fi
# The server takes a free display number itself and names it once it accepts
# clients, so tests started side by side never race for one number, as two
# runs of xvfb-run -a can.
work=$(mktemp -d)
# shellcheck disable=SC2086 # the extra options are words of their own
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset ${OSTREL_XVFB_ARGS:-} \
    3>"$work/display" >"$work/log" 2>&1 &
server=$!
stop() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT
for _ in $(seq 1 600); do
    grep -q '[0-9]' "$work/display" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '[0-9]' "$work/display"; then
    echo "run-xvfb.sh: Xvfb did not start:" >&2
    cat "$work/log" >&2
    exit 1
fi
DISPLAY=:$(tr -dc 0-9 <"$work/display")
export DISPLAY
unset WAYLAND_DISPLAY XAUTHORITY
status=0
"$@" || status=$?
exit $status
