#!/usr/bin/env bash
# Times whole runs, process start to exit, of ostrel-detect next to a
# decode-only floor and two general image diff tools (installed from npm into
# a temporary folder), interleaved in a new order each round so that a busy
# machine slows them alike.
# Prints the median of each and its ratios. Each program also runs on a 1x1
# pair in the same rounds: that run is its start-up and exit alone, what it
# costs before it reads a byte and after the last.
#
#   bash bench/compare-runs.sh [BUILD_DIR] [WxH] [RUNS]
#
# BUILD_DIR (default build/) needs the tests built (-DOSTREL_BUILD_TESTS=ON)
# for make-sample and decode-only. OSTREL_BASELINE=/path/to/ostrel-detect
# adds the runs of another build of the detector, for a before and after
# measured together.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size=${2:-3840x2160}
runs=${3:-15}

command -v npm >/dev/null || { echo "needs npm (Debian: apt-get install npm)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Installing odiff and blazediff into $work ..." >&2
(cd "$work" && npm install --prefix . --no-save --no-audit --no-fund --silent \
    odiff-bin @blazediff/bin >/dev/null)
# The native programs, not the Node.js wrappers that start them.
odiff=$(find "$work/node_modules/@odiff" -type f -name odiff | head -n 1)
blazediff=$(readlink -f "$work/node_modules/.bin/blazediff")
[[ -x "$odiff" && -x "$blazediff" ]] || { echo "odiff or blazediff missing" >&2; exit 1; }

"$build/tools/make-sample" --size "$size" --seed 2021 "$work/screen.png" "$work/background.png"
screen=$work/screen.png
background=$work/background.png
"$build/tools/make-sample" --size 1x1 --seed 2021 "$work/screen1.png" "$work/background1.png"
screen1=$work/screen1.png
background1=$work/background1.png

names=(floor detect detect-both odiff odiff-diff blazediff blazediff-diff
    detect-1x1 odiff-1x1 blazediff-1x1)
declare -A commands=(
    [floor]="'$build/tools/decode-only' '$screen' '$background'"
    [detect]="'$build/src/ostrel-detect' '$screen' '$background'"
    [detect-both]="'$build/src/ostrel-detect' --difference '$work/d.png' --marked '$work/m.png' '$screen' '$background'"
    [odiff]="'$odiff' '$background' '$screen'"
    [odiff-diff]="'$odiff' '$background' '$screen' '$work/odiff.png'"
    [blazediff]="'$blazediff' '$background' '$screen'"
    [blazediff-diff]="'$blazediff' '$background' '$screen' '$work/blazediff.png'"
    [detect-1x1]="'$build/src/ostrel-detect' '$screen1' '$background1'"
    [odiff-1x1]="'$odiff' '$background1' '$screen1'"
    [blazediff-1x1]="'$blazediff' '$background1' '$screen1'"
)
if [[ -n "${OSTREL_BASELINE:-}" ]]; then
    names+=(baseline baseline-both)
    commands[baseline]="'$OSTREL_BASELINE' '$screen' '$background'"
    commands[baseline-both]="'$OSTREL_BASELINE' --difference '$work/bd.png' --marked '$work/bm.png' '$screen' '$background'"
    names+=(baseline-1x1)
    commands[baseline-1x1]="'$OSTREL_BASELINE' '$screen1' '$background1'"
fi
declare -A times
# Each round runs the programs in a new random order: whatever runs right
# after blazediff or odiff has written its diff picture is slower, even after
# a sync, so no program may always follow the same one.
for ((run = 0; run < runs; ++run)); do
    mapfile -t order < <(printf '%s\n' "${names[@]}" | shuf)
    for name in "${order[@]}"; do
        start=$EPOCHREALTIME
        eval "${commands[$name]}" >/dev/null 2>&1 || true
        end=$EPOCHREALTIME
        times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN {print (b - a) * 1000}') "
        # Untimed: what a program wrote without syncing would otherwise be
        # written back while the next one runs.
        sync
    done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
declare -A medians
echo "size $size, $runs interleaved runs, wall-clock medians"
for name in "${names[@]}"; do
    medians[$name]=$(echo "${times[$name]}" | median)
    printf '  %-15s %8.1f ms\n' "$name" "${medians[$name]}"
done
ratio() { awk -v a="${medians[$1]}" -v b="${medians[$2]}" 'BEGIN {printf "%.2f", a / b}'; }
echo "ratios"
echo "  blazediff / detect           $(ratio blazediff detect)  (target at least 2)"
echo "  odiff / detect               $(ratio odiff detect)  (target at least 2)"
# The most a detector that reads its pictures as decode-only does can reach.
echo "  blazediff / floor            $(ratio blazediff floor)"
echo "  odiff / floor                $(ratio odiff floor)"
echo "  detect / floor               $(ratio detect floor)  (target at most 1.5)"
echo "  detect-both / detect         $(ratio detect-both detect)  (target at most 2.5)"
echo "  blazediff-diff / detect-both $(ratio blazediff-diff detect-both)  (target above 1)"
echo "  odiff-diff / detect-both     $(ratio odiff-diff detect-both)"
echo "  detect-1x1 / detect          $(ratio detect-1x1 detect)  (the share of start-up and exit)"
echo "  blazediff-1x1 / detect-1x1   $(ratio blazediff-1x1 detect-1x1)"
echo "  odiff-1x1 / detect-1x1       $(ratio odiff-1x1 detect-1x1)"
if [[ -n "${OSTREL_BASELINE:-}" ]]; then
    echo "  baseline / detect            $(ratio baseline detect)"
    echo "  baseline-both / detect-both  $(ratio baseline-both detect-both)"
    echo "  baseline-1x1 / detect-1x1    $(ratio baseline-1x1 detect-1x1)"
fi
