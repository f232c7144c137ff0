# shellcheck shell=bash
# Sourced by with-sway.sh and with-gnome.sh, outside the session and in it.
# Before they start a session:
# `player_session MARKER TMP OUTPUT PROGRAM [ARGUMENTS...]` runs the calling
# script again with OUTPUT PROGRAM ARGUMENTS and the variable MARKER set, in
# a session folder with HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME below it,
# as nobody when run as root, and exits with its status. The program, the
# script and the files named by OSTREL_FINDER and OSTREL_DETECT are copied
# into the folder first, since the build may sit in a folder nobody cannot
# enter; nobody goes on from the script's copy. With TMP `private`, the
# folder sits in a /tmp of the session's own when run as root.
player_session() {
    local marker=$1 tmp=$2 output=$3
    shift 3
    player_work=$(mktemp -d)
    trap 'rm -rf "$player_work"' EXIT
    chmod 755 "$player_work"
    local folder=$player_work inside=$player_work
    if [[ $tmp == private ]]; then
        # Becomes the session's /tmp when running as root.
        mkdir -m 1777 "$player_work/tmp"
        folder=$player_work/tmp inside=$player_work/tmp
        [[ $(id -u) -eq 0 ]] && inside=/tmp
    fi
    local session=$folder/ostrel-session
    mkdir -p "$session/bin" "$session/home" "$session/run"
    chmod 755 "$session" "$session/bin"
    chmod 700 "$session/run"
    carry() {
        local name
        name=$(basename "$1")
        cp "$1" "$session/bin/$name" && chmod 755 "$session/bin/$name" \
            && echo "$inside/ostrel-session/bin/$name"
    }
    local program self variable copy
    program=$(carry "$(command -v "$1")") || exit 1
    shift
    self=$(carry "$0") || exit 1
    # Beside it, for the session's own helpers below.
    carry "${BASH_SOURCE[0]}" >/dev/null || exit 1
    for variable in OSTREL_FINDER OSTREL_DETECT; do
        if [[ -n ${!variable:-} ]]; then
            copy=$(carry "${!variable}") || exit 1
            export "$variable=$copy"
        fi
    done
    export HOME=$inside/ostrel-session/home XDG_RUNTIME_DIR=$inside/ostrel-session/run
    export XDG_CONFIG_HOME=$HOME/.config "$marker=session"
    local status=0
    if [[ $(id -u) -ne 0 ]]; then
        bash "$self" "$output" "$program" "$@" || status=$?
        exit $status
    fi
    chown -R 65534:65534 "$session/home" "$session/run"
    local nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups bash "$self" "$output" "$program" "$@")
    if [[ $tmp == private ]]; then
        # shellcheck disable=SC2016 # expanded by the inner shell
        unshare --mount --propagation private bash -c 'mount --bind "$0" /tmp && exec "$@"' \
            "$player_work/tmp" "${nobody[@]}" || status=$?
    else
        "${nobody[@]}" || status=$?
    fi
    exit $status
}

# In the session: what the script starts goes into `pids`, and ends with it.
pids=()
stop() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
}
# Each waits until what it starts answers; on a loaded machine that can take
# many seconds.
waitFor() {
    local _
    for _ in $(seq 1 600); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
socketIn() { compgen -G "$XDG_RUNTIME_DIR/$1" >/dev/null; }
