# shellcheck shell=bash
# Sourced by the with-*.sh scripts once they have started a window manager:
# `run_managed NAME PID LOG PROGRAM...` waits until the window manager NAME,
# process PID writing to the file LOG, manages the screen, runs the program,
# stops the window manager after it and exits with the program's status.
managing() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
run_managed() {
    local name=$1 wm=$2 log=$3
    shift 3
    # A window manager names itself on the root window once it manages the
    # screen; on a loaded machine that can take many seconds.
    for _ in $(seq 1 600); do
        managing && break
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.1
    done
    if ! managing; then
        echo "with-$name.sh: $name did not start:" >&2
        cat "$log" >&2
        kill "$wm" 2>/dev/null
        rm -f "$log"
        exit 1
    fi
    rm -f "$log"
    "$@"
    local status=$?
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    exit $status
}
