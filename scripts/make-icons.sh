#!/usr/bin/env bash
# Renders the icon's PNG sizes and the Windows .ico from the SVG. The results
# are committed, so builds need neither tool; run this after changing the SVG.
# It installs the two tools (librsvg2-bin, icoutils) when they are missing.
set -euo pipefail
dir=$(cd "$(dirname "$0")/../packaging/icons" && pwd)
if ! command -v rsvg-convert >/dev/null || ! command -v icotool >/dev/null; then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends librsvg2-bin icoutils >/dev/null
fi
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$dir/ostrel-finder.svg" -o "$dir/ostrel-finder-$size.png"
done
# Windows wants the 256 px image PNG-compressed and the small ones as bitmaps.
icotool --create --output="$dir/ostrel-finder.ico" \
    "$dir"/ostrel-finder-{16,24,32,48}.png --raw="$dir/ostrel-finder-256.png"
