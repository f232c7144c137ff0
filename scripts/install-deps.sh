#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only when one
# of them is missing, so a ready machine skips this in a fraction of a second.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools libgl-dev libdeflate-dev libisal-dev zlib1g-dev libxcb-shm0-dev
    libbenchmark-dev python3-png
    xvfb xauth x11-utils x11-apps fonts-dejavu-core openbox xdotool libxcb1-dev
    dbus-daemon
    sway swaybg grim xwayland qt6-wayland pipewire libwayland-dev libwayland-bin
    xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk
    help2man desktop-file-utils appstream man-db lintian
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
