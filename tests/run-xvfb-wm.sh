#!/usr/bin/env bash
# Like run-xvfb.sh, with openbox managing the windows as on a player's desktop:
# frames, placement and focus are the window manager's, not the program's.
#   run-xvfb-wm.sh WIDTHxHEIGHTxDEPTH program [arguments...]
set -euo pipefail
screen=$1
shift
export QT_QPA_PLATFORM=xcb
if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null \
    || ! command -v xprop >/dev/null; then
    echo "run-xvfb-wm.sh: Xvfb, openbox or xprop is not installed" \
        "(scripts/install-deps.sh installs them)" >&2
    exec env -u DISPLAY "$@"
fi
here=$(dirname "$0")
exec bash "$here/run-xvfb.sh" "$screen" bash "$here/with-openbox.sh" "$@"
