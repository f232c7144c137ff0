#!/usr/bin/env bash
# Starts the installed finder on the X server in DISPLAY and checks that it
# runs from there and that its window carries the icon at the sizes title
# bars and task bars pick.
#   check-window-icon.sh PROGRAM BACKGROUND
set -euo pipefail
program=$1
work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
# A readable background, so no instructions box comes first.
cp "$2" "$work/background.png"
cd "$work"
"$program" &
pid=$!

window=
for _ in $(seq 200); do
    window=$(xwininfo -root -tree | awk '/\("ostrel-finder" "ostrel-finder"\)/ && !found++ { print $1 }')
    [[ -n $window ]] && break
    kill -0 "$pid" 2>/dev/null || { echo "the finder ended before showing its window" >&2; exit 1; }
    sleep 0.1
done
[[ -n $window ]] || { echo "no finder window appeared" >&2; exit 1; }

sizes=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u)
for size in 16 32 48; do
    if ! grep -qx "Icon ($size x $size)" <<<"$sizes"; then
        echo "the window has no ${size}x${size} icon; it has: ${sizes:-none}" >&2
        exit 1
    fi
done
echo "the window carries the icon at 16, 32 and 48 px"
