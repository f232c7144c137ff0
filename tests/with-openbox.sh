#!/usr/bin/env bash
# Starts openbox on $DISPLAY, runs the program once openbox manages the
# screen, and stops openbox after it.
set -uo pipefail
# shellcheck source=wm-run.sh
source "$(dirname "$0")/wm-run.sh"
log=$(mktemp)
openbox --sm-disable --config-file "$(dirname "$0")/openbox-rc.xml" >"$log" 2>&1 &
run_managed openbox $! "$log" "$@"
