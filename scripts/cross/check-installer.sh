#!/usr/bin/env bash
# Checks the Windows installer under wine as a player meets it: a silent
# install for this user alone, its entry among the system's apps, the
# Start-menu shortcut, both programs from the installed place, and a silent
# uninstall that closes a running finder, keeps the player's files and leaves
# nothing else behind. Wine's environment and DISPLAY come from the caller.
# Prints one verdict line per step; exits non-zero on any failure.
#   check-installer.sh SETUP.exe ZIP_FOLDER PROBE.exe LINUX_BUILD WORK_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
setup=$1
zip_folder=$2
probe=$3
linux=$4
work=$5
begin_checks installer
rm -rf "$work"
mkdir -p "$work"

windows_folder() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix() { winepath -u "$1" 2>/dev/null; }
installed=$(unix "$(windows_folder LOCALAPPDATA)\\Programs\\Ostrel Finder")
documents=$(unix "$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' \
    /v Personal 2>/dev/null | tr -d '\r' | awk -F'    ' '/Personal/ { print $4 }')")
working="${documents%/}/Ostrel Finder"
shortcut_windows="$(windows_folder APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Ostrel Finder.lnk"
shortcut=$(unix "$shortcut_windows")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OstrelFinder'
if [[ -z $installed || -z $documents || -z $shortcut ]]; then
    verdict FAIL "wine names no folder for programs, documents or the Start menu"
    exit 1
fi
# A run stopped half way leaves its install; it goes first.
if [[ -e $installed/uninstall.exe ]]; then
    wine "$installed/uninstall.exe" /S >/dev/null 2>&1 || true
    await test ! -e "$installed/uninstall.exe" || true
fi

gone() { [[ ! -e $installed && ! -e $shortcut ]] && ! wine reg query "$key" >/dev/null 2>&1; }
install() {
    local started=$SECONDS
    wine "$setup" /S >/dev/null 2>&1 && echo $((SECONDS - started))
}

seconds=$(install) || true
listing=$(cd "$installed" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
expected=$( (cd "$zip_folder" && find . -type f | sed 's|^\./||'; echo uninstall.exe) | sort)
# Windows asks for no administrator's rights for a program that runs as its
# starter, and shows the version in the file's properties.
version=$(strings -el "$setup" | grep -A1 -x ProductVersion | tail -1)
if [[ -n $seconds && $listing == "$expected" ]] && grep -qa 'level="asInvoker"' "$setup" &&
    [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    verdict PASS "a silent install ($(du -k "$setup" | cut -f1) KB, version $version, ${seconds} s, run as the player without administrator rights) puts the ZIP's $(wc -l <<<"$listing") files and the uninstaller in %LOCALAPPDATA%\\Programs\\Ostrel Finder"
else
    verdict FAIL "the silent install gave: $(diff <(echo "$expected") <(echo "$listing") | tr '\n' ' ')"
fi

values=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
value() { awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' <<<"$values"; }
problems=()
[[ $(value DisplayName) == "Ostrel Finder" ]] || problems+=(DisplayName)
[[ $(value DisplayVersion) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || problems+=(DisplayVersion)
[[ $(value Publisher) == "Ostrel Finder developers" ]] || problems+=(Publisher)
[[ $(value DisplayIcon) == *'\ostrel-finder.exe,0' ]] || problems+=(DisplayIcon)
[[ $(value UninstallString) == *'\uninstall.exe"' ]] || problems+=(UninstallString)
size=$(($(value EstimatedSize)))
((size > 1000)) || problems+=(EstimatedSize)
if [[ ${#problems[@]} -eq 0 ]]; then
    verdict PASS "listed among the apps: $(value DisplayName) $(value DisplayVersion) by $(value Publisher), ${size} KB, with its icon and uninstaller"
else
    verdict FAIL "the Uninstall key lacks or has wrong: ${problems[*]}"
    echo "$values" | sed 's/^/    /'
fi

link=$(wine "$probe" shortcut "$shortcut_windows" 2>&1 | tr -d '\r')
target=$(unix "$(sed -n 's/^target //p' <<<"$link")")
folder=$(unix "$(sed -n 's/^folder //p' <<<"$link")")
if [[ $target -ef $installed/ostrel-finder.exe && $folder -ef $working ]]; then
    verdict PASS "the Start-menu shortcut starts the installed finder in the player's own folder, Documents\\Ostrel Finder"
else
    verdict FAIL "the Start-menu shortcut: $link"
fi

# The installed detector on a pair, against the Linux one.
"$linux/tools/make-sample" --size 640x360 --content typical --seed 5 "$work/s.png" "$work/b.png"
"$linux/src/ostrel-detect" "$work/s.png" "$work/b.png" 2>/dev/null | sed 's/$/\r/' >"$work/linux.dat"
(cd "$work" && wine "$installed/ostrel-detect.exe" s.png b.png 2>/dev/null >windows.dat) || true
if [[ -s $work/linux.dat ]] && cmp -s "$work/linux.dat" "$work/windows.dat"; then
    verdict PASS "the installed ostrel-detect.exe finds what the Linux one finds ($(wc -l <"$work/linux.dat") finds)"
else
    verdict FAIL "the installed ostrel-detect.exe differs from the Linux one"
fi

# The finder started as the shortcut starts it, with its instructions box up
# (no background there yet), left running for the uninstaller to close.
# grep reads to the end: with -q it may leave xwininfo a broken pipe, which
# pipefail takes for a failure.
finder_runs() { xwininfo -root -tree | grep -F '("ostrel-finder.exe"' >/dev/null; }
box_up() { xwininfo -root -tree | grep -F '"Ostrel Finder": ("ostrel-finder.exe"' >/dev/null; }
(cd / && wine start /d "$(winepath -w "$working")" "$(winepath -w "$installed/ostrel-finder.exe")" \
    >/dev/null 2>&1)
if await box_up; then
    verdict PASS "the installed finder starts from its shortcut's folder, with its instructions box"
else
    verdict FAIL "the installed finder did not start"
fi
# A file of the player's own must outlive the uninstall.
printf 'the player' >"$working/results.dat"
wine "$installed/uninstall.exe" /S >/dev/null 2>&1 || true
# The uninstaller runs on from a copy of itself once the original exits.
if await gone && ! finder_runs && [[ $(cat "$working/results.dat") == "the player" ]]; then
    verdict PASS "a silent uninstall closes the running finder (its box, then its window), removes every file, the shortcut and the key, and keeps the player's results"
else
    verdict FAIL "after the uninstall: finder running: $(finder_runs && echo yes || echo no); left: $(find "$installed" "$shortcut" 2>/dev/null | head -5 | tr '\n' ' ')$(wine reg query "$key" >/dev/null 2>&1 && echo " and the key")"
fi
rm -f "$working/results.dat"

# Once more without the finder: the empty working folder goes too.
install >/dev/null || true
wine "$installed/uninstall.exe" /S >/dev/null 2>&1 || true
if await gone && await test ! -e "$working"; then
    verdict PASS "install and uninstall again leave no file, folder or key behind"
else
    verdict FAIL "a second uninstall left: $(find "$installed" "$shortcut" "$working" 2>/dev/null | head -5 | tr '\n' ' ')"
fi
all_passed
