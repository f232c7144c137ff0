#!/usr/bin/env bash
# Runs a test program on a private Xvfb screen, so capture is tested against a
# real X server at the depth and size given.
#   run-xvfb.sh WIDTHxHEIGHTxDEPTH program [arguments...]
# OSTREL_XVFB_ARGS adds options of the server's own (-extension MIT-SHM).
set -euo pipefail
screen=$1
shift
export QT_QPA_PLATFORM=xcb
if ! command -v xvfb-run >/dev/null; then
    # Without a display the program skips its tests and says why.
    echo "run-xvfb.sh: xvfb-run is not installed (scripts/install-deps.sh installs it)" >&2
    exec env -u DISPLAY "$@"
fi
# -a finds a free display number, retrying when another run takes the same one.
exec xvfb-run -a -s "-screen 0 $screen -nolisten tcp ${OSTREL_XVFB_ARGS:-}" "$@"
