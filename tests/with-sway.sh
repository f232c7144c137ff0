#!/usr/bin/env bash
# Runs a program in a Wayland session as a player's desktop has it: a
# headless sway with the desktop portal (xdg-desktop-portal with its wlr
# and gtk backends, PipeWire beside them) on a session bus of its own.
#   with-sway.sh WIDTHxHEIGHT[@SCALE] program [arguments...]
# Compositors refuse root, so as root the session runs as nobody, with a
# /tmp of its own: the wlr portal writes every shot to /tmp/out.png, which
# runs side by side would otherwise share. The program and the files named
# by OSTREL_FINDER and OSTREL_DETECT are copied into the session's folder
# first, since the build may sit in a folder nobody cannot enter.
# The program sees the session as WAYLAND_DISPLAY, SWAYSOCK,
# DBUS_SESSION_BUS_ADDRESS and, with XWayland, DISPLAY; QT_QPA_PLATFORM is
# wayland unless OSTREL_SWAY_QPA says otherwise (xcb for a finder on
# XWayland); the output's name is in OSTREL_SWAY_OUTPUT and its scale in
# OSTREL_SWAY_SCALE.
set -uo pipefail
output=$1
shift

for tool in sway swaybg swaymsg grim pipewire dbus-daemon /usr/libexec/xdg-desktop-portal \
    /usr/libexec/xdg-desktop-portal-wlr /usr/libexec/xdg-desktop-portal-gtk; do
    if ! command -v "$tool" >/dev/null; then
        # Without the session the program skips its tests and says why.
        echo "with-sway.sh: $tool is not installed (scripts/install-deps.sh installs it)" >&2
        exec env -u WAYLAND_DISPLAY -u DISPLAY "$@"
    fi
done

# shellcheck source=player-session.sh
source "$(dirname "$0")/player-session.sh"
if [[ -z ${OSTREL_SWAY_INSIDE:-} ]]; then
    player_session OSTREL_SWAY_INSIDE private "$output" "$@"
fi

# From here on: the unprivileged user, with its own HOME and XDG_RUNTIME_DIR,
# which it works in, since it may not enter the folder it was started in.
cd "$HOME" || exit 1
size=${output%@*}
scale=1
[[ $output == *@* ]] && scale=${output#*@}
export OSTREL_SWAY_OUTPUT=HEADLESS-1 OSTREL_SWAY_SCALE=$scale
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
export QT_QPA_PLATFORM=${OSTREL_SWAY_QPA:-wayland}
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS
logs=$HOME/logs
mkdir -p "$logs" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
cat >"$HOME/sway.conf" <<EOF
output $OSTREL_SWAY_OUTPUT mode $size scale $scale bg #204020 solid_color
EOF
# No chooser: every shot and cast is of the one output, without a question.
cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<EOF
[screencast]
chooser_type=none
output_name=$OSTREL_SWAY_OUTPUT
EOF

trap stop EXIT
fail() {
    echo "with-sway.sh: $1:" >&2
    cat "$logs"/* >&2
    exit 1
}

sway -c "$HOME/sway.conf" >"$logs/sway" 2>&1 &
pids+=($!)
waitFor socketIn 'sway-ipc.*.sock' && waitFor socketIn 'wayland-[0-9]*' || fail "sway did not start"
WAYLAND_DISPLAY=$(basename "$(compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]*" | grep -v lock | head -1)")
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -1)
export WAYLAND_DISPLAY SWAYSOCK
waitFor swaymsg -t get_outputs >/dev/null 2>&1 || fail "sway does not answer"
# The X server sway gives its X clients, as a player's session has it; it
# starts when the first one comes.
if command -v Xwayland >/dev/null; then
    swaymsg exec 'echo "$DISPLAY" >"$HOME/display"' >/dev/null
    waitFor grep -q : "$HOME/display" || fail "sway names no X display"
    DISPLAY=$(cat "$HOME/display")
    export DISPLAY
fi

pipewire >"$logs/pipewire" 2>&1 &
pids+=($!)
waitFor test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "pipewire did not start"

# The bus starts the portals on first use, with this environment; what they
# say goes to its log.
dbus-daemon --session --nofork --print-address=3 3>"$HOME/bus" >"$logs/bus" 2>&1 </dev/null &
pids+=($!)
waitFor grep -q . "$HOME/bus" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$HOME/bus")
export DBUS_SESSION_BUS_ADDRESS

status=0
"$@" || status=$?
[[ $status -ne 0 && -n ${OSTREL_SWAY_LOGS:-} ]] && cat "$logs"/* >&2
exit $status
