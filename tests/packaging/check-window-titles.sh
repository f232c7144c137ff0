#!/usr/bin/env bash
# Starts the installed finder on the X server in DISPLAY and checks the
# titles the window manager shows: with a background, the window's exact
# title and nothing more; without one, the instructions box says "Ostrel
# Finder".
#   check-window-titles.sh PROGRAM BACKGROUND
set -euo pipefail
program=$1
background=$2
pid=
work=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; [[ -n $work ]] && rm -rf "$work"' EXIT

# The titles of the finder's shown top-level windows, as X11 clients read them.
titles() {
    xwininfo -root -tree | awk '/\("ostrel-finder" "ostrel-finder"\)/ { print $1 }' |
        while read -r window; do
            xwininfo -id "$window" | grep -q 'Map State: IsViewable' || continue
            xprop -id "$window" _NET_WM_NAME |
                sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
        done
}

expect_title() { # with|without-background title
    work=$(mktemp -d)
    [[ $1 == with-background ]] && cp "$background" "$work/background.png"
    (cd "$work" && exec "$program") &
    pid=$!
    local seen=
    for _ in $(seq 200); do
        seen=$(titles)
        [[ -n $seen ]] && break
        kill -0 "$pid" 2>/dev/null || { echo "the finder ended before showing a window" >&2; exit 1; }
        sleep 0.1
    done
    if [[ $seen != "$2" ]]; then
        echo "started $1, the finder shows: ${seen:-nothing}; expected only \"$2\"" >&2
        exit 1
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    rm -rf "$work"
    work=
}

expect_title with-background "Ostrel Finder build 13-10-21"
expect_title without-background "Ostrel Finder"
echo "the window and the instructions box carry their exact titles"
