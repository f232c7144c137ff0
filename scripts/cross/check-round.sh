#!/usr/bin/env bash
# Checks the round from the game under wine, with a window manager on the X
# server in DISPLAY, as far as wine can show it: Ctrl+Alt+F pressed while
# another wine program has the focus runs the round, the rings land on the
# finds in device pixels, clicks on a ring and beside it reach the wine window
# below, Ctrl+Alt+Shift+F takes the rings away. Then the probe, with the same
# Win32 calls and no Qt, shows what wine does not do (NOTE lines, not
# verdicts): a key pressed in an X program that is not wine's never reaches a
# wine program, and a click on a ring over such a program is lost.
# Wine's environment comes from the caller; DPI (96 unless given) is set as
# wine's LogPixels. Exits non-zero on any failure.
#   check-round.sh FINDER.exe PROBE.exe BACKGROUND WORK_FOLDER [DPI]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
finder=$1
probe=$2
background=$3
work=$4
dpi=${5:-96}
begin_checks "round at $dpi DPI"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# shellcheck source=desktop.sh
source "$here/desktop.sh"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
window_of() { # title [class]
    xwininfo -root -tree | grep -F "\"$1\": (\"${2:-}" | awk 'NR == 1 { print $1 }'
}
viewable() { # title
    local id
    id=$(window_of "$1")
    [[ -n $id ]] && xwininfo -id "$id" | grep -q 'IsViewable'
}
hidden() { ! viewable "$1"; }
focused() { [[ $(xdotool getwindowfocus getwindowname 2>/dev/null) == "$1" ]]; }
# A plain wine window at x y w h that reports clicks to $5.
target() {
    wine "$probe" target "$1" "$2" "$3" "$4" 120 >"$5" 2>&1 &
    pids+=($!)
    await grep -q shown "$5" && await viewable "probe target"
}
lines() { grep -c "$1" "$2" || true; }
colour() { # x y
    wine "$probe" pixels "$1,$2" 2>/dev/null | tr -d '\r' | awk '{ print $3 }'
}
red() { [[ $(colour "$1" "$2") == ff0000 ]]; }

cp "$background" background.png
desktop collectibles
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wine "$finder" >finder.log 2>&1 &
pids+=($!)
if ! await viewable "Ostrel Finder build 13-10-21"; then
    verdict FAIL "the finder did not start: $(cat finder.log)"
    exit 1
fi
# The game stands in as a wine window that holds the focus.
target 1500 700 300 300 first.log
xdotool mousemove 1650 850 click 1
await focused "probe target" || true
xdotool key ctrl+alt+f
rings="Finds on the desktop"
if await test -s results.dat && await viewable "$rings"; then
    verdict PASS "Ctrl+Alt+F pressed while another wine program has the focus runs the round ($(wc -l <results.dat) finds) and rings them"
else
    verdict FAIL "Ctrl+Alt+F pressed in another wine program: results.dat $(wc -c <results.dat 2>/dev/null || echo missing), rings $(viewable "$rings" && echo up || echo down)"
    exit 1
fi

# Finds on the tile grid of the desktop, in device pixels, away from the two
# windows; the ring passes circleSize / 2 = 20 pixels right of each.
finder_box=$(xwininfo -id "$(window_of "Ostrel Finder build 13-10-21")" |
    awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
         /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, x + w, y + h }')
tr -d '\r' <results.dat | awk -v box="$finder_box" '
    BEGIN { split(box, f, " ") }
    { x = $4; y = $5
      if (x > f[1] - 100 && x < f[3] + 100 && y > f[2] - 100 && y < f[4] + 100) next
      if (x > 1440 && y > 640) next
      print x, y }' >clear.txt
off_grid=$(tr -d '\r' <results.dat | awk '{ if ($4 % 64 < 18 || $4 % 64 > 32 || $5 % 64 < 18 || $5 % 64 > 32) n++ }
    END { print n + 0 }')
# Wine draws the rings a few seconds after their window shows.
read -r x y <clear.txt || true
await red "$((x + 20))" "$y" || true
points=()
while read -r x y; do
    points+=("$((x + 20)),$y" "$x,$y")
done < <(head -40 clear.txt)
wine "$probe" pixels "${points[@]}" 2>/dev/null | tr -d '\r' >pixels.txt
red_rings=$(awk 'NR % 2 == 1 && $3 == "ff0000"' pixels.txt | wc -l)
clear_centres=$(awk 'NR % 2 == 0 && $3 != "ff0000"' pixels.txt | wc -l)
if [[ $off_grid -eq 0 && ${#points[@]} -gt 0 && $red_rings -eq $((${#points[@]} / 2)) &&
    $clear_centres -eq $red_rings ]]; then
    verdict PASS "every find lies on a collectible in device pixels, and $red_rings of $red_rings rings checked pass through their find's ring pixel, their centre clear"
else
    verdict FAIL "finds off the collectibles: $off_grid; rings on their ring pixel: $red_rings of $((${#points[@]} / 2)), centres clear: $clear_centres"
    head -6 pixels.txt | sed 's/^/    /'
fi

# A wine window under the rings gets the clicks on a ring and in its hole.
target 200 200 300 300 below.log
read -r x y < <(tr -d '\r' <results.dat | awk '$4 > 240 && $4 < 440 && $5 > 240 && $5 < 460 && !found++ { print $4, $5 }')
await red "$((x + 20))" "$y" || true
ring_still=$(colour "$((x + 20))" "$y")
xdotool mousemove "$((x + 20))" "$y" click 1
xdotool mousemove "$x" "$y" click 1
if [[ $ring_still == ff0000 ]] && await grep -q "click $((x + 20)) $y" below.log &&
    await grep -q "click $x $y" below.log; then
    verdict PASS "clicks on a ring pixel and inside the ring reach the wine window below"
else
    verdict FAIL "clicks over a wine window below the rings (ring pixel $ring_still): $(tr '\n' ' ' <below.log)"
fi
xdotool key ctrl+alt+shift+f
if await hidden "$rings"; then
    verdict PASS "Ctrl+Alt+Shift+F in another wine program takes the rings away"
else
    verdict FAIL "the rings stay up after Ctrl+Alt+Shift+F"
fi
kill "${pids[@]}" 2>/dev/null || true
await bash -c '! xwininfo -root -tree | grep -F "(\"ostrel-finder.exe\"" >/dev/null' || true

# What wine does not do, shown by the probe alone.
xev -geometry 300x200+600+300 -event keyboard -event button >xev.log 2>&1 &
pids+=($!)
wine "$probe" hotkey 60 >hotkey.log 2>&1 &
pids+=($!)
await grep -q registered hotkey.log || true
await viewable "Event Tester" || true
xdotool mousemove 750 420 click 1
await focused "Event Tester" || true
xdotool key ctrl+alt+f
sleep 1
echo "NOTE wine: Ctrl+Alt+F pressed in an X program that is not wine's: $(lines KeyPress xev.log) key presses reach it, $(lines '^hotkey' hotkey.log) WM_HOTKEY the probe's RegisterHotKey"
wine "$probe" overlay 550 350 400 100 60 >overlay.log 2>&1 &
pids+=($!)
await grep -q shown overlay.log || true
await viewable "probe overlay" || true
before=$(lines ButtonPress xev.log)
xdotool mousemove 750 355 click 1
sleep 1
on_frame=$(($(lines ButtonPress xev.log) - before))
xdotool mousemove 750 400 click 1
sleep 1
beside=$(($(lines ButtonPress xev.log) - before - on_frame))
echo "NOTE wine: over an X program that is not wine's, a click on the probe's layered, transparent window reaches it $on_frame time(s) of 1, a click beside the window's shape $beside of 1"
all_passed
