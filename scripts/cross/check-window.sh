#!/usr/bin/env bash
# Drives the Windows finder under wine on the X server in DISPLAY as a player
# would: the instructions box at the first start, Take Screen of a plain
# desktop, Save as BG, Take Screen of the desktop with collectibles on it,
# Find Objects. results.dat must hold what the Linux detector finds on the
# same two grabs. Prints one verdict line per step; exits non-zero on any
# failure. Wine's environment (WINEPREFIX and so on) comes from the caller.
# A Linux finder is driven the same way, with its own line ends.
#   check-window.sh FINDER[.exe] LINUX_BUILD WORK_FOLDER
set -euo pipefail
finder=$1
linux=$2
work=$3
failures=0
verdict() {
    echo "$1 ${finder##*/}: $2"
    [[ $1 == PASS ]] || failures=$((failures + 1))
}
# Waits up to 30 s for a condition, checking every tenth of a second.
await() {
    for _ in $(seq 300); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
map=#28783c
collectible=#28c83c
# The desktop as one 64 pixel tile repeated, in the map's colour, with a
# 10 pixel collectible in each tile from 20 to 30 when $1 says so.
desktop() {
    {
        echo "#define tile_width 64"
        echo "#define tile_height 64"
        echo "static unsigned char tile_bits[] = {"
        for row in $(seq 0 63); do
            for byte in $(seq 0 7); do
                bits=0
                if [[ $1 == collectibles ]] && ((row >= 20 && row < 30)); then
                    for bit in $(seq 0 7); do
                        column=$((byte * 8 + bit))
                        ((column >= 20 && column < 30)) && bits=$((bits | 1 << bit))
                    done
                fi
                printf '0x%02x,' "$bits"
            done
        done
        echo "};"
    } >tile.xbm
    xsetroot -bitmap tile.xbm -fg "$collectible" -bg "$map"
}
if [[ $finder == *.exe ]]; then
    class=ostrel-finder.exe
    line_end=$'\r'
    wine "$finder" >finder.log 2>&1 &
else
    class=ostrel-finder
    line_end=
    "$finder" >finder.log 2>&1 &
fi
finder_pid=$!
trap 'kill $finder_pid 2>/dev/null || true' EXIT

# The X window of the finder's top-level window titled exactly $2.
find_window() { # variable title
    local id
    id=$(xwininfo -root -tree | grep -F "\"$2\": (\"$class\"" | awk '{ print $1; exit }')
    [[ -n $id ]] && printf -v "$1" '%s' "$id"
}
geometry() { # window -> WIDTHxHEIGHT
    xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}
click() { # window x y, in the window's client pixels
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

box=
window=
# The instructions box comes first; the window shows once it is closed.
# Keys go where the pointer is (no window manager here), after a click that
# wine takes for activating the box.
if await find_window box "Ostrel Finder"; then
    xdotool mousemove --window "$box" 10 10 click 1
    xdotool key Return
fi
if [[ -n $box ]] && await find_window window "Ostrel Finder build 13-10-21"; then
    verdict PASS "the finder starts with the instructions box titled \"Ostrel Finder\", then the window titled \"Ostrel Finder build 13-10-21\""
else
    verdict FAIL "no instructions box or no window with the exact titles; the finder's windows: $(xwininfo -root -tree | grep -F "$class" | grep -v '(has no name)' || true)"
    exit 1
fi
# Set while the finder runs: an X server without clients may reset the desktop.
desktop plain
compact=$(geometry "$window")
if [[ $compact == 100x50 ]]; then
    verdict PASS "the window opens at 100x50"
else
    verdict FAIL "the window opens at $compact, not 100x50"
fi

# Both button rows sit 5 to 28 pixels below the menu bar, of 0 to 21 pixels.
large() { [[ $(geometry "$window") == 6[0-9][0-9]x* ]]; }
small() { ! large; }
click "$window" 47 27
if await large; then
    verdict PASS "Take Screen grows the window to $(geometry "$window")"
else
    verdict FAIL "Take Screen left the window at $(geometry "$window")"
    exit 1
fi
click "$window" 607 27
if await test -s background.png; then
    verdict PASS "Save as BG writes background.png"
else
    verdict FAIL "Save as BG wrote no background.png: $(cat finder.log)"
    exit 1
fi
cp background.png plain.png

desktop collectibles

# Pressed in the large window, Take Screen shrinks it, grabs, and grows it.
click "$window" 47 27
await small || true
await large || true
click "$window" 137 27
if await test -e results.dat; then
    verdict PASS "Find Objects writes results.dat ($(wc -l <results.dat) lines)"
else
    verdict FAIL "Find Objects wrote no results.dat"
    exit 1
fi
# Saving again stores the second grab, for the Linux detector to look at.
click "$window" 607 27
await bash -c '! cmp -s background.png plain.png' || true
"$linux/src/ostrel-detect" background.png plain.png >linux.dat 2>/dev/null || true
if [[ -s linux.dat ]] && cmp -s results.dat <(sed "s/\$/$line_end/" linux.dat); then
    verdict PASS "results.dat holds the $(wc -l <linux.dat) finds of the Linux detector on the same grabs, in the system's line ends"
else
    verdict FAIL "results.dat ($(wc -l <results.dat) lines) differs from the Linux detector's $(wc -l <linux.dat) finds on the same grabs"
fi
[[ $failures -eq 0 ]]
