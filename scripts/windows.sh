#!/usr/bin/env bash
# Builds the Windows programs on this Debian machine with the mingw-w64 cross
# compiler, makes the portable ZIP and the installer and checks them under
# wine on a private Xvfb screen: the test programs, ostrel-detect.exe against
# the Linux build, the window from start to results.dat, and the installer
# from a silent install to a silent uninstall. One verdict line per check; the
# exit status is non-zero when any check fails.
# Qt and libdeflate for Windows are built once into a cache outside the
# repository (scripts/cross/deps.sh); set OSTREL_CROSS_CACHE to move it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS

"$root/scripts/install-deps.sh"
packages=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth x11-utils x11-xserver-utils xdotool
    dpkg-dev patch make nasm fonts-dejavu-core mingw-w64-common nsis)
missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "== Qt, libdeflate and libjpeg-turbo for Windows (cache: ${OSTREL_CROSS_CACHE:-/var/cache/ostrel-cross})"
prefixes=$("$root/scripts/cross/deps.sh")
qt=$(sed -n 1p <<<"$prefixes")
deflate=$(sed -n 2p <<<"$prefixes")
jpeg=$(sed -n 3p <<<"$prefixes")

failures=0
verdict() { # PASS|FAIL text
    echo "$1 windows: $2"
    [[ $1 == PASS ]] || failures=$((failures + 1))
}

echo "== Linux build to compare with"
linux=$root/build
cmake -S "$root" -B "$linux" -G Ninja -DOSTREL_BUILD_TESTS=ON >/dev/null
cmake --build "$linux" --target ostrel-detect make-sample same-pixels >/dev/null

echo "== Windows build"
win=$root/build-windows
# A Qt built with other options lies in another cache folder; a build that
# found the former one would keep it, so it starts anew.
if [[ -f $win/CMakeCache.txt ]] && ! grep -q "^Qt6_DIR:PATH=$qt/" "$win/CMakeCache.txt"; then
    rm -rf "$win"
fi
runtime_dirs=()
for dll in libstdc++-6.dll libwinpthread-1.dll; do
    runtime_dirs+=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")")
done
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/scripts/cross/toolchain.cmake" \
    -DCMAKE_FIND_ROOT_PATH="$qt;$deflate;$jpeg" -DCMAKE_PREFIX_PATH="$qt;$deflate;$jpeg" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DOSTREL_BUILD_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build "$win"
rm -f "$win"/ostrel-finder-*-windows-x64.zip
(cd "$win" && cpack >/dev/null)
zip=$(ls "$win"/ostrel-finder-*-windows-x64.zip)
rm -f "$win"/ostrel-finder-*-windows-x64-setup.exe
cmake --build "$win" --target ostrel-installer >/dev/null
setup=$(ls "$win"/ostrel-finder-*-windows-x64-setup.exe)
# A few Win32 calls of the finder's without Qt, for the checks under wine.
probe=$win/probe.exe
x86_64-w64-mingw32-gcc-posix -municode -O2 -s -Wall -Wextra -Werror -o "$probe" \
    "$root/scripts/cross/probe.c" -lole32 -luuid -lgdi32
unpacked=$win/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")

# The ZIP holds what a player needs to start both programs and nothing of
# the build: wine below runs them from the unpacked folder alone.
listing=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort)
expected_files=(ostrel-finder.exe ostrel-detect.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
    platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qjpeg.dll libdeflate.dll
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll LICENSE.txt LGPL-3.0.txt GPL-3.0.txt
    QT-SOURCE.txt libdeflate-COPYING.txt libjpeg-turbo-LICENSE.txt libjpeg-turbo-README-ijg.txt
    libwinpthread-COPYING.txt)
absent=()
for file in "${expected_files[@]}"; do
    grep -qxF "$file" <<<"$listing" || absent+=("$file")
done
unstripped=$(x86_64-w64-mingw32-objdump -h "$unpacked"/*.dll | grep -c '\.debug_' || true)
if [[ ${#absent[@]} -eq 0 && $unstripped -eq 0 ]]; then
    verdict PASS "the ZIP ($(du -k "$zip" | cut -f1) KB) holds the programs, Qt with its JPEG plugin, libdeflate, the runtime stripped and the licences"
else
    verdict FAIL "the ZIP lacks: ${absent[*]:-nothing}; DLL debug sections: $unstripped"
fi
echo "$listing" | sed 's/^/    /'

echo "== Under wine"
export WINEPREFIX=${OSTREL_WINEPREFIX:-${OSTREL_CROSS_CACHE:-/var/cache/ostrel-cross}/wine-prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
work=$(mktemp -d)
xvfb=
# Every check sets the DPI it needs; the prefix is left at wine's own.
set_dpi() { wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 4>&-; }
dpi_set=
cleanup() {
    [[ -n $dpi_set ]] && set_dpi 96
    wineserver -k 2>/dev/null 4>&- || true
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Wine needs an X display even for a console program. Wine centres the
# compact window and it grows from there: on 1024x768 Save as BG would lie
# off the screen, out of the pointer's reach.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
unset WAYLAND_DISPLAY
# One run at a time uses the prefix: its wine server is shared, and ended below.
# Nothing of wine's gets the lock's descriptor (4>&-): a wine service that
# outlived a killed run held it, and every later run waited for ever.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 4>"$WINEPREFIX.lock"
flock 4
# Made once and kept with the caches; a first start of wine asks nothing. A
# server left running would keep the display it started on.
wineserver -k 2>/dev/null 4>&- || true
[[ -f $WINEPREFIX/system.reg ]] || wineboot -i >/dev/null 2>&1 4>&- || true
wineserver -k 2>/dev/null 4>&- || true
wineserver -p 4>&-
# Wine's services start with the first program and keep its output open:
# started here, they cannot keep ctest waiting for a test's output to end.
wineboot </dev/null >/dev/null 2>&1 4>&-
set_dpi 96
dpi_set=1

# The test programs find Qt, libdeflate and the runtime through WINEPATH;
# the programs from the ZIP get nothing of the kind.
to_windows() { local IFS=';'; echo "${*/#/Z:}" | tr / '\\'; }
# The offscreen platform of the tests takes its fonts from a folder on
# Windows, and Qt's messages go to standard error rather than the debugger.
if WINEPATH=$(to_windows "$qt/bin" "$deflate/bin" "${runtime_dirs[@]}") \
    WINEQT_QPA_FONTDIR=$(to_windows /usr/share/fonts/truetype/dejavu) \
    WINEQT_FORCE_STDERR_LOGGING=1 QTEST_FUNCTION_TIMEOUT=60000 \
    ctest --test-dir "$win" --output-on-failure --timeout 600 >"$work/ctest.log" 2>&1 4>&-; then
    verdict PASS "every test program under wine ($(grep -o '[0-9]* tests passed\|[0-9]*% tests passed, [0-9]* tests failed out of [0-9]*' "$work/ctest.log" | tail -1))"
else
    cat "$work/ctest.log"
    verdict FAIL "test programs under wine"
fi
grep -E 'Test +#' "$work/ctest.log" | sed 's/^/    /' || true
# A row skips where Qt lacks the format's plugin; this build has JPEG's. The
# log goes to a file: wine shows a test program's own output only to ctest.
if (cd "$work" && WINEPATH=$(to_windows "$qt/bin" "$deflate/bin" "${runtime_dirs[@]}") \
    WINEQT_QPA_PLATFORM=offscreen wine "$win/tst_clioutputs.exe" -o "$(to_windows "$work/jpeg-row.log"),txt" \
    slowPipeGivesTheFileAnswer:JPEG >/dev/null 2>&1 4>&-) &&
    tr -d '\r' <"$work/jpeg-row.log" | grep -q "^PASS   : tst_CliOutputs::slowPipeGivesTheFileAnswer(JPEG)"; then
    verdict PASS "tst_clioutputs's JPEG row runs and passes under wine"
else
    cat "$work/jpeg-row.log"
    verdict FAIL "tst_clioutputs's JPEG row under wine"
fi

# From the unpacked ZIP alone, as a player runs it.
detect_windows() { env -u WINEPATH wine "$unpacked/ostrel-detect.exe" "$@" 4>&-; }
crlf() { sed 's/$/\r/'; }
compare_detectors() { # name size content seed [capture format]
    local dir=$work/$1
    mkdir -p "$dir/linux" "$dir/windows"
    "$linux/tools/make-sample" --size "$2" --content "$3" --seed "$4" --screen-format "${5:-png}" \
        "$dir/s.png" "$dir/b.png"
    # Once with every output a file, once with the capture piped in and the
    # results on standard output.
    (cd "$dir" && "$linux/src/ostrel-detect" -o linux/results.dat --difference linux/d.png \
        --marked linux/m.png s.png b.png 2>linux/err && "$linux/src/ostrel-detect" s.png b.png \
        >linux/out 2>/dev/null) || true
    # Its exit status goes into the verdict: a run that left nothing behind
    # once, with nothing on standard error, said no more than that.
    local status=0
    (cd "$dir" && detect_windows -o windows/results.dat --difference windows/d.png \
        --marked windows/m.png s.png b.png 2>windows/err) || status=$?
    (cd "$dir" && detect_windows - b.png <s.png >windows/out 2>/dev/null) || true
    local problems=()
    cmp -s "$dir/windows/results.dat" <(crlf <"$dir/linux/results.dat") || problems+=("-o file")
    cmp -s "$dir/windows/err" <(crlf <"$dir/linux/err") || problems+=("count line")
    cmp -s "$dir/windows/out" <(crlf <"$dir/linux/out") || problems+=("results of a piped capture")
    for picture in d m; do
        "$linux/tools/same-pixels" "$dir/linux/$picture.png" "$dir/windows/$picture.png" ||
            problems+=("$picture.png")
    done
    if [[ ${#problems[@]} -eq 0 && -s $dir/linux/err ]]; then
        verdict PASS "ostrel-detect.exe on $1 ($(cat "$dir/linux/err")) matches Linux: -o file in CR LF lines, piped capture, both pictures"
    else
        verdict FAIL "ostrel-detect.exe on $1 differs from Linux in: ${problems[*]:-its count line} (exit status $status)"
        sed 's/^/    /' "$dir/windows/err"
    fi
}
compare_detectors "480x270-typical" 480x270 typical 1
compare_detectors "1920x1080-all-green" 1920x1080 all-green 2
compare_detectors "3840x2160-typical" 3840x2160 typical 3
# A screen.png that is really a JPEG, as some capture tools save one.
compare_detectors "1920x1080-typical-JPEG" 1920x1080 typical 4 jpg

env -u WINEPATH "$root/scripts/cross/check-window.sh" "$unpacked/ostrel-finder.exe" "$linux" "$work/window" 4>&- ||
    failures=$((failures + 1))
# 150 %, as wine's LogPixels; the round with a window manager at that scale.
env -u WINEPATH "$root/scripts/cross/check-window.sh" "$unpacked/ostrel-finder.exe" "$linux" \
    "$work/window-144" 144 4>&- || failures=$((failures + 1))
env -u WINEPATH "$root/tests/with-openbox.sh" "$root/scripts/cross/check-round.sh" \
    "$unpacked/ostrel-finder.exe" "$probe" "$work/window-144/plain.png" "$work/round" 144 4>&- ||
    failures=$((failures + 1))
set_dpi 96
env -u WINEPATH "$root/scripts/cross/check-installer.sh" "$setup" "$unpacked" "$probe" "$linux" \
    "$work/installer" 4>&- || failures=$((failures + 1))

echo "Windows checks took $((SECONDS - started)) s"
if [[ $failures -gt 0 ]]; then
    echo "$failures Windows check(s) failed"
    exit 1
fi
echo "Every Windows check passed"
