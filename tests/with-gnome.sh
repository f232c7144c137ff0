#!/usr/bin/env bash
# Runs a program in a GNOME Wayland session, by hand, not in the test
# command (CI installs no GNOME): a headless gnome-shell with its Xwayland,
# xdg-desktop-portal with the GNOME portal, on session and system buses of
# its own, as nobody when run as root.
#   with-gnome.sh WIDTHxHEIGHT program [arguments...]
# Needs gnome-shell, xdg-desktop-portal-gnome and Xwayland installed. The
# program sees WAYLAND_DISPLAY, DISPLAY, DBUS_SESSION_BUS_ADDRESS and
# QT_QPA_PLATFORM (wayland unless OSTREL_GNOME_QPA says xcb), and can drive
# the shell with the function `shell_eval JAVASCRIPT` of `$OSTREL_GNOME_TOOLS`
# (sourced), which also paints the map (`paint_map FILE`), clicks at a
# point of the screen (`click X Y`) and stores the finder's screenshot
# permission (`allow_screenshots`), so that the shell's access dialog
# does not come. The session's environment is also written to
# $HOME/session.env for commands run beside it.
set -uo pipefail
output=$1
shift

for tool in gnome-shell dbus-daemon gdbus gsettings Xwayland /usr/libexec/xdg-desktop-portal \
    /usr/libexec/xdg-desktop-portal-gnome; do
    if ! command -v "$tool" >/dev/null; then
        echo "with-gnome.sh: $tool is not installed" >&2
        exit 1
    fi
done

# shellcheck source=player-session.sh
source "$(dirname "$0")/player-session.sh"
if [[ -z ${OSTREL_GNOME_INSIDE:-} ]]; then
    player_session OSTREL_GNOME_INSIDE shared "$output" "$@"
fi

cd "$HOME" || exit 1
export XDG_DATA_HOME=$HOME/.local/share
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
export QT_QPA_PLATFORM=${OSTREL_GNOME_QPA:-wayland}
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS
logs=$HOME/logs
mkdir -p "$logs" "$HOME/Pictures" "$XDG_CONFIG_HOME"
# The pictures folder as a player's desktop names it: the shell keeps every
# shot of the portal there.
# shellcheck disable=SC2016 # the file's own $HOME, as xdg-user-dirs writes it
echo 'XDG_PICTURES_DIR="$HOME/Pictures"' >"$XDG_CONFIG_HOME/user-dirs.dirs"

trap stop EXIT
fail() {
    echo "with-gnome.sh: $1:" >&2
    tail -n 40 "$logs"/* >&2
    exit 1
}

# gnome-shell will not run without a system bus; one of the session's own
# kind serves, where nothing but the shell asks for anything.
dbus-daemon --session --nofork --print-address=3 3>"$HOME/system-bus" >"$logs/system-bus" 2>&1 </dev/null &
pids+=($!)
dbus-daemon --session --nofork --print-address=3 3>"$HOME/bus" >"$logs/bus" 2>&1 </dev/null &
pids+=($!)
waitFor grep -q . "$HOME/system-bus" && waitFor grep -q . "$HOME/bus" \
    || fail "the buses did not start"
DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$HOME/system-bus")
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$HOME/bus")
export DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS

# An extension of the session's own lets the shell take orders over D-Bus
# (Eval) and puts the overview away, which the shell opens at start.
extension=$XDG_DATA_HOME/gnome-shell/extensions/ostrel-trial@ostrel.invalid
mkdir -p "$extension"
cat >"$extension/metadata.json" <<'EOF'
{"uuid": "ostrel-trial@ostrel.invalid", "name": "Ostrel trial", "description": "Lets a by-hand trial drive the shell", "shell-version": ["43", "44"]}
EOF
cat >"$extension/extension.js" <<'EOF'
const Main = imports.ui.main;
function init() { }
function enable() {
    global.context.unsafe_mode = true;
    Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
    Main.overview.hide();
}
function disable() { }
EOF
gsettings set org.gnome.shell enabled-extensions "['ostrel-trial@ostrel.invalid']"
gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
gsettings set org.gnome.desktop.interface enable-animations false
gsettings set org.gnome.desktop.session idle-delay 0
gsettings set org.gnome.desktop.screensaver lock-enabled false

gnome-shell --headless --virtual-monitor "$output" --wayland >"$logs/gnome-shell" 2>&1 &
pids+=($!)
waitFor socketIn 'wayland-[0-9]' || fail "gnome-shell did not start"
WAYLAND_DISPLAY=$(basename "$(compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" | head -1)")
export WAYLAND_DISPLAY

OSTREL_GNOME_TOOLS=$HOME/tools.sh
export OSTREL_GNOME_TOOLS
cat >"$OSTREL_GNOME_TOOLS" <<'EOF'
# Runs JavaScript in the shell and prints what it gives back.
shell_eval() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$1"
}
# The map as the desktop's wallpaper, stretched over the screen, the top bar
# away (its clock changes between two shots).
paint_map() {
    gsettings set org.gnome.desktop.background picture-options stretched
    gsettings set org.gnome.desktop.background picture-uri "file://$1"
    gsettings set org.gnome.desktop.background picture-uri-dark "file://$1"
    shell_eval 'imports.ui.main.layoutManager.panelBox.hide(); imports.ui.main.overview.hide()' >/dev/null
}
# A click of the left button at (x, y) of the screen, from a virtual pointer
# of the shell's own, as a player's mouse gives it.
click() {
    shell_eval "const Clutter = imports.gi.Clutter;
        if (!global.ostrelPointer)
            global.ostrelPointer = Clutter.get_default_backend().get_default_seat()
                .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        const p = global.ostrelPointer, t = global.get_current_time() * 1000;
        p.notify_absolute_motion(t, $1, $2);
        p.notify_button(t + 1000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
        p.notify_button(t + 2000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);" >/dev/null
}
# What a player's "Allow" in the shell's dialog stores: programs of the host
# have the empty app id.
allow_screenshots() {
    gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
        --object-path /org/freedesktop/impl/portal/PermissionStore \
        --method org.freedesktop.impl.portal.PermissionStore.SetPermission \
        screenshot true screenshot '' "['yes']" >/dev/null
}
EOF
# shellcheck source=/dev/null
source "$OSTREL_GNOME_TOOLS"
waitFor eval 'shell_eval "1" 2>/dev/null | grep -q true' || fail "the shell takes no orders"
# The shell's X server, started with it.
waitFor eval 'DISPLAY=$(shell_eval "imports.gi.GLib.getenv(\"DISPLAY\")" | grep -o ":[0-9]*")' \
    || fail "gnome-shell names no X display"
XAUTHORITY=$(shell_eval 'imports.gi.GLib.getenv("XAUTHORITY")' | sed -n "s/.*'\"\(.*\)\"'.*/\1/p")
export DISPLAY XAUTHORITY
env | grep -E '^(HOME|XDG_|DBUS_|WAYLAND_DISPLAY|DISPLAY|XAUTHORITY|QT_QPA_PLATFORM|OSTREL_)' \
    | sed 's/^/export /; s/=/="/; s/$/"/' >"$HOME/session.env"

status=0
"$@" || status=$?
[[ $status -ne 0 && -n ${OSTREL_GNOME_LOGS:-} ]] && tail -n 80 "$logs"/* >&2
exit $status
