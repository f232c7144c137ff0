#!/usr/bin/env bash
# Renders the icon's PNG sizes and the Windows .ico from the SVG. The results
# are committed, so builds need neither tool; run this after changing the SVG
# (needs librsvg2-bin and icoutils).
set -euo pipefail
dir=$(cd "$(dirname "$0")/../packaging/icons" && pwd)
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$dir/ostrel-finder.svg" -o "$dir/ostrel-finder-$size.png"
done
# Windows wants the 256 px image PNG-compressed and the small ones as bitmaps.
icotool --create --output="$dir/ostrel-finder.ico" \
    "$dir"/ostrel-finder-{16,24,32,48}.png --raw="$dir/ostrel-finder-256.png"
