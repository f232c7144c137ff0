#!/usr/bin/env bash
# Installs what is missing, builds, and starts the finder in the current folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: the finder window needs a desktop session (set DISPLAY)."
    echo "Meanwhile, the command-line detector on the sample pair in data/sample:"
    marked="${TMPDIR:-/tmp}/ostrel-sample-marked.png"
    "$root/build/src/ostrel-detect" --marked "$marked" \
        "$root/data/sample/screen.png" "$root/data/sample/background.png"
    echo "The capture with a red circle around each find: $marked"
    exit 0
fi
exec "$root/build/src/ostrel-finder" "$@"
