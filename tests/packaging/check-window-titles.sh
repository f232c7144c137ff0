#!/usr/bin/env bash
# Starts the installed finder on the X server in DISPLAY without a background
# and checks the titles the window manager shows: the instructions box says
# "Ostrel Finder", the window behind it its exact title and nothing more.
#   check-window-titles.sh PROGRAM
set -euo pipefail
program=$1
work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
"$program" &
pid=$!

# The finder's shown top-level windows, as "id title" lines, the title as X11
# clients read it.
windows() {
    xwininfo -root -tree | awk '/\("ostrel-finder" "ostrel-finder"\)/ { print $1 }' |
        while read -r window; do
            xwininfo -id "$window" | grep -q 'Map State: IsViewable' || continue
            echo "$window $(xprop -id "$window" _NET_WM_NAME |
                sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')"
        done
}
await_title() { # title
    for _ in $(seq 200); do
        seen=$(windows)
        grep -q " $1\$" <<<"$seen" && return 0
        kill -0 "$pid" 2>/dev/null || { echo "the finder ended before showing \"$1\"" >&2; exit 1; }
        sleep 0.1
    done
    echo "no window titled \"$1\"; the finder's windows: ${seen:-none}" >&2
    exit 1
}

# The instructions box comes first; the window shows once it is closed.
await_title "Ostrel Finder"
box=$(awk '$0 ~ / Ostrel Finder$/ { print $1; exit }' <<<"$seen")
# The box may be gone before the key's release reaches it.
xdotool key --window "$box" Return 2>/dev/null || true
await_title "Ostrel Finder build 13-10-21"
echo "the instructions box and the window carry their exact titles"
