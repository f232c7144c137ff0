#!/usr/bin/env bash
# By hand, not part of the test command: the round's keys on a real KDE
# Plasma 5.27, through its portal's global shortcuts.
#   kwin-keys-trial.sh ROOT FINDER
# ROOT is a Debian 12 root of its own (a copy made with debootstrap) with
# kwin-wayland, xdg-desktop-portal-kde, libkf5globalaccel-bin, qtwayland5,
# qt6-wayland, qdbus-qt5, dbus, plasma-wayland-protocols, libwayland-dev
# and gcc, so that the machine's own tests never see KDE (without the QML
# modules of plasma-workspace, kirigami2 and QtQuick's controls and
# layouts, KDE's portal aborts on its screenshot dialog at the round's
# capture, and its shortcuts go with it); FINDER is a built
# ostrel-finder. Run as root: it mounts /proc, /sys and /dev in ROOT for the
# run, and runs kwin_wayland --virtual as an unprivileged user on a session
# bus of its own. kwin_wayland's binary carries a file capability that exec
# refuses in a container; a copy without it runs, and keeps its name, which
# kwin's own platform plugin asks for. The keys go in through kwin's fake
# input protocol (fakekey.c beside this script), as from a keyboard, and
# dbus-monitor shows what the portal said. One verdict line a step.
set -uo pipefail
root=${1:?usage: kwin-keys-trial.sh ROOT FINDER}
finder=${2:?usage: kwin-keys-trial.sh ROOT FINDER}
here=$(cd "$(dirname "$0")" && pwd)
user=ostrelkde
[[ $(id -u) -eq 0 ]] || { echo "kwin-keys-trial.sh: run as root (it enters ROOT)" >&2; exit 2; }
[[ -x $root/usr/bin/kwin_wayland ]] || { echo "kwin-keys-trial.sh: no kwin_wayland in $root" >&2; exit 2; }

mounted=()
for point in proc sys dev; do
    if ! mountpoint -q "$root/$point"; then
        case $point in
        proc) mount -t proc proc "$root/proc" ;;
        *) mount --rbind "/$point" "$root/$point" && mount --make-rslave "$root/$point" ;;
        esac && mounted=("$root/$point" "${mounted[@]}")
    fi
done
trap 'for point in "${mounted[@]}"; do umount -R "$point"; done' EXIT

chroot "$root" id "$user" >/dev/null 2>&1 || chroot "$root" useradd -m "$user"
trial=$root/opt/ostrel-trial
rm -rf "$trial" && mkdir -p "$trial/work"
cp "$root/usr/bin/kwin_wayland" "$trial/kwin_wayland"
cp "$finder" "$trial/ostrel-finder"
# A background, so that no box with the instructions holds the start.
cp "$here/../data/sample/background.png" "$trial/work/"
cp "$here/kwin/fakekey.c" "$trial/"
chroot "$root" bash -c 'cd /opt/ostrel-trial &&
    wayland-scanner client-header /usr/share/plasma-wayland-protocols/fake-input.xml fake-input-client-protocol.h &&
    wayland-scanner private-code /usr/share/plasma-wayland-protocols/fake-input.xml fake-input-protocol.c &&
    gcc -O2 -o fakekey fakekey.c fake-input-protocol.c -lwayland-client' || exit 1

cat >"$trial/session.sh" <<'INSIDE'
#!/bin/bash
# As the user, inside dbus-run-session.
trial=/opt/ostrel-trial
export XDG_RUNTIME_DIR=$trial/run HOME=$trial/home
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
dbus-monitor --session >"$trial/monitor.log" 2>&1 &
monitor=$!
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 setsid "$trial/kwin_wayland" --virtual --xwayland \
    --socket wayland-trial --width 1280 --height 800 >"$trial/kwin.log" 2>&1 &
kwin=$!
for _ in $(seq 50); do [[ -S $XDG_RUNTIME_DIR/wayland-trial ]] && break; sleep 0.2; done
export WAYLAND_DISPLAY=wayland-trial QT_QPA_PLATFORM=wayland
dbus-update-activation-environment WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE KDE_FULL_SESSION KDE_SESSION_VERSION XDG_RUNTIME_DIR
echo "version: $(timeout 20 qdbus org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get org.freedesktop.portal.GlobalShortcuts version 2>&1 | tail -1)"
cd "$trial/work"
"$trial/ostrel-finder" >"$trial/finder.log" 2>&1 &
finder=$!
sleep 5
echo "names: $(timeout 10 qdbus org.kde.kglobalaccel /component/ostrel_finder \
    org.kde.kglobalaccel.Component.shortcutNames 2>&1 | tr '\n' ' ')"
# evdev codes: 29 Ctrl, 56 Alt, 42 Shift, 33 F. The rings' key first: the
# round's capture may take the screenshot portal down.
"$trial/fakekey" 29 56 42 33 && echo "pressed Ctrl+Alt+Shift+F"
sleep 2
"$trial/fakekey" 29 56 33 && echo "pressed Ctrl+Alt+F"
sleep 4
kill "$finder" "$kwin"
wait "$finder" "$kwin" 2>/dev/null
kill "$monitor"
INSIDE
chmod 755 "$trial/session.sh"
chroot "$root" chown -R "$user:$user" /opt/ostrel-trial
out=$(timeout 120 chroot "$root" setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i PATH=/usr/bin:/bin dbus-run-session -- /opt/ostrel-trial/session.sh 2>"$trial/session.err")

# check STATUS PASS-TEXT FAIL-TEXT: one verdict line from the status of the
# check before it.
failed=0
check() {
    if [[ $1 -eq 0 ]]; then
        echo "PASS: $2"
    else
        echo "FAIL: $3"
        failed=1
    fi
}
monitor=$trial/monitor.log
version=$(sed -n 's/^version: //p' <<<"$out")
[[ $version =~ ^[0-9]+$ ]]
check $? "the portal offers GlobalShortcuts, version $version" \
    "the portal offers no GlobalShortcuts ($version)"
# The triggers the desktop gave, from the first answer that names them.
given=$(grep -A1 '"trigger_description"' "$monitor" | sed -n 's/.*string "\(.*\)"$/\1/p' \
    | grep -v trigger_description | head -2 | tr '\n' ' ')
binds=$(grep -c 'interface=org.freedesktop.portal.GlobalShortcuts; member=BindShortcuts' "$monitor")
[[ -n $given ]]
check $? "bound with the session, without a dialog: ${given}(BindShortcuts called $binds times)" \
    "no trigger bound; see $monitor"
activated=$(grep -A2 'interface=org.freedesktop.portal.GlobalShortcuts; member=Activated' \
    "$monitor" | sed -n 's/^ *string "\(.*\)"$/\1/p' | tr '\n' ' ')
[[ $activated == "clear-rings round " ]]
check $? "the keys arrived as Activated: $activated" "Activated: '$activated'"
grep -q 'interface=org.freedesktop.portal.Screenshot; member=Screenshot' "$monitor"
check $? "the round's key started the round: the finder asked the portal for a screenshot" \
    "no screenshot asked for after the round's key"
echo "logs: $trial/{monitor,kwin,finder}.log, $trial/session.err"
exit "$failed"
