# shellcheck shell=bash
# Sourced by the check-*.sh scripts. `begin_checks LABEL` names what the
# verdicts are about; `verdict PASS|FAIL TEXT` prints one and counts the
# failures; `all_passed` succeeds when none failed; `await COMMAND...` waits
# up to 30 s for a command to succeed, trying every tenth of a second.
begin_checks() {
    label=$1
    failures=0
}
verdict() {
    echo "$1 $label: $2"
    [[ $1 == PASS ]] || failures=$((failures + 1))
}
all_passed() { [[ $failures -eq 0 ]]; }
await() {
    for _ in $(seq 300); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
