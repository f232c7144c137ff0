#!/usr/bin/env bash
# Installs what is missing, builds, and starts the finder in the current folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: the finder window needs a desktop session (set DISPLAY)."
    exit 1
fi
exec "$root/build/src/ostrel-finder" "$@"
