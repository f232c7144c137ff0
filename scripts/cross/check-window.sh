#!/usr/bin/env bash
# Drives the Windows finder under wine on the X server in DISPLAY as a player
# would: the instructions box at the first start, Take Screen of a plain
# desktop, Save as BG, Take Screen of the desktop with collectibles on it,
# Find Objects. results.dat must hold what the Linux detector finds on the
# same two grabs. Prints one verdict line per step; exits non-zero on any
# failure. Wine's environment (WINEPREFIX and so on) comes from the caller.
# A Linux finder is driven the same way, with its own line ends. DPI (96
# unless given) is wine's LogPixels, set in the prefix for this finder: the
# window keeps its size in the toolkit's units, and captures and finds stay
# in device pixels.
#   check-window.sh FINDER[.exe] LINUX_BUILD WORK_FOLDER [DPI]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
finder=$1
linux=$2
work=$3
dpi=${4:-96}
at=
[[ $dpi == 96 ]] || at=" at $dpi DPI"
begin_checks "${finder##*/}$at"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# shellcheck source=desktop.sh
source "$here/desktop.sh"
# Toolkit units to device pixels.
device() { echo $((($1 * dpi + 48) / 96)); }
if [[ $finder == *.exe ]]; then
    class=ostrel-finder.exe
    line_end=$'\r'
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wine "$finder" >finder.log 2>&1 &
else
    class=ostrel-finder
    line_end=
    QT_SCALE_FACTOR=$(awk -v dpi="$dpi" 'BEGIN { print dpi / 96 }') "$finder" >finder.log 2>&1 &
fi
finder_pid=$!
trap 'kill $finder_pid 2>/dev/null || true' EXIT

# The X window of the finder's top-level window titled exactly $2.
find_window() { # variable title
    local id
    id=$(xwininfo -root -tree | grep -F "\"$2\": (\"$class\"" | awk 'NR == 1 { print $1 }')
    [[ -n $id ]] && printf -v "$1" '%s' "$id"
}
geometry() { # window -> WIDTHxHEIGHT
    xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}
click() { # window x y, in the window's client area in toolkit units
    xdotool mousemove --window "$1" "$(device "$2")" "$(device "$3")" click 1
}

box=
window=
# The instructions box comes first; the window shows once it is closed.
# Keys go where the pointer is (no window manager here), after a click that
# wine takes for activating the box.
# A key that comes before wine has activated the box goes nowhere, and with
# no window manager nothing shows when it has: the player's click and Return
# go again while the box stays.
box_gone() { ! xwininfo -id "$box" 2>/dev/null | grep -q IsViewable; }
if await find_window box "Ostrel Finder"; then
    for _ in $(seq 10); do
        # The box may go between the look and the click.
        xdotool mousemove --window "$box" 10 10 click 1 2>/dev/null || true
        xdotool key Return
        for _ in $(seq 20); do
            box_gone && break 2
            sleep 0.1
        done
    done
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
if [[ $compact == "$(device 100)x$(device 50)" ]]; then
    verdict PASS "the window opens at $compact, 100x50 in the toolkit's units"
else
    verdict FAIL "the window opens at $compact, not $(device 100)x$(device 50)"
fi

# Both button rows sit 5 to 28 pixels below the menu bar, of 0 to 21 pixels.
large() { (($(geometry "$window" | cut -dx -f1) >= $(device 600))); }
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
screen=$(xdpyinfo | awk '/dimensions:/ && !seen++ { print $2 }')
# A PNG's width and height are the big-endian words at bytes 16 and 20.
picture=$(od -An -tu1 -j16 -N8 background.png |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
if [[ $picture == "$screen" ]]; then
    verdict PASS "Take Screen captures the screen in device pixels ($picture)"
else
    verdict FAIL "Take Screen captured $picture of a $screen screen"
fi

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
# The collectibles lie at 20 to 30 of every 64 desktop pixels; each find is
# named 5 pixels in from its cluster's corner.
off_grid=$(tr -d '\r' <results.dat | awk '$4 % 64 < 18 || $4 % 64 > 32 || $5 % 64 < 18 || $5 % 64 > 32' | wc -l)
if [[ -s results.dat && $off_grid -eq 0 ]]; then
    verdict PASS "every find in results.dat lies on a collectible of the desktop, in device pixels"
else
    verdict FAIL "$off_grid of $(wc -l <results.dat) finds in results.dat lie off the desktop's collectibles"
fi
all_passed
