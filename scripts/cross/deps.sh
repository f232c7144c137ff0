#!/bin/bash
# Builds Qt, libdeflate and libjpeg-turbo for Windows (x86_64, mingw-w64)
# from Debian's sources once, into a cache folder outside the repository,
# and prints the three install folders, one a line: Qt, libdeflate, then
# libjpeg-turbo, which Qt's JPEG plugin holds, linked in statically.
# Each folder's name is a hash of everything that goes into it (versions,
# configure options, our patch, toolchain and compiler), so a change builds
# a new one. Needs the packages that scripts/windows.sh installs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../deb-src.sh
source "$here/../deb-src.sh"
cache=${OSTREL_CROSS_CACHE:-/var/cache/ostrel-cross}
jobs=${OSTREL_CROSS_JOBS:-$(nproc)}
qt_version=6.4.2+dfsg-10
deflate_version=1.14-1
jpeg_version=1:2.1.5-2

# Only what the programs and their tests use: Core, Gui, Widgets, Test, the
# windows and offscreen platforms and the windowsvista style. The offscreen
# platform is only built with FreeType. Debian's source lacks the wintab
# headers that tablet events need.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_gif=OFF
    -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF -DFEATURE_pkg_config=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF
    -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF
)

toolchain_id() {
    dpkg-query -W -f '${Package} ${Version}\n' g++-mingw-w64-x86-64-posix \
        binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    sha256sum "$here/toolchain.cmake" | cut -d' ' -f1
}
key() { printf '%s\n' "$@" | sha256sum | cut -c1-16; }

jpeg_key=$(key "libjpeg-turbo $jpeg_version" "$(toolchain_id)" "nasm $(dpkg-query -W -f '${Version}' nasm)")
jpeg_prefix=$cache/libjpeg-turbo-$jpeg_key
# Qt finds libjpeg-turbo only where it is told, and its plugin links it in.
qt_options+=(
    -DFEATURE_jpeg=ON -DFEATURE_system_jpeg=ON
    -DJPEG_INCLUDE_DIR="$jpeg_prefix/include" -DJPEG_LIBRARY="$jpeg_prefix/lib/libjpeg.a"
)
qt_key=$(key "qt6-base $qt_version" "${qt_options[@]}" "$(toolchain_id)" \
    "$(sha256sum <"$here/qt-qwindows-directwrite.patch")" "host $(dpkg-query -W -f '${Version}' qt6-base-dev)")
deflate_key=$(key "libdeflate $deflate_version" "$(toolchain_id)")
qt_prefix=$cache/qt-$qt_key
deflate_prefix=$cache/libdeflate-$deflate_key

fetch_source() { # package version
    mkdir -p "$cache/downloads"
    local dsc=$cache/downloads/${1}_${2#*:}.dsc
    if [ ! -f "$dsc" ]; then
        ensure_deb_src cross
        (cd "$cache/downloads" && apt-get source --download-only -qq "$1=$2")
    fi
    echo "$dsc"
}

build_qt() {
    local work=$cache/work-qt
    # A build stopped half way goes on from where it was, if it was this one.
    if [ "$(cat "$work/key" 2>/dev/null)" != "$qt_key" ] || [ ! -f "$work/build/build.ninja" ]; then
        rm -rf "$work"
        mkdir -p "$work"
        # apt checked the files against the archive's signed index.
        dpkg-source -x "$(fetch_source qt6-base $qt_version)" "$work/src" >"$work/unpack.log" 2>&1
        patch -d "$work/src" -p1 -s <"$here/qt-qwindows-directwrite.patch"
        # pkg-config would hand over this machine's Linux libraries.
        PKG_CONFIG_LIBDIR=/nonexistent cmake -S "$work/src" -B "$work/build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            -DCMAKE_INSTALL_PREFIX="$qt_prefix.tmp" "${qt_options[@]}" >"$work/configure.log"
        echo "$qt_key" >"$work/key"
    fi
    nice -n 10 cmake --build "$work/build" -j "$jobs" >>"$work/build.log"
    rm -rf "$qt_prefix.tmp"
    cmake --install "$work/build" --strip >"$work/install.log"
    cp -r "$work/src/LICENSES" "$qt_prefix.tmp/LICENSES"
    mv "$qt_prefix.tmp" "$qt_prefix"
    rm -rf "$work"
}

# Static, with its SIMD code (nasm), and only the libjpeg API Qt uses.
build_jpeg() {
    local work=$cache/work-libjpeg-turbo
    rm -rf "$work" "$jpeg_prefix.tmp"
    mkdir -p "$work"
    dpkg-source -x "$(fetch_source libjpeg-turbo $jpeg_version)" "$work/src" >"$work/unpack.log" 2>&1
    cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$jpeg_prefix.tmp" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON \
        -DCMAKE_ASM_NASM_COMPILER=nasm -Wno-dev >"$work/configure.log"
    cmake --build "$work/build" -j "$jobs" >"$work/build.log"
    cmake --install "$work/build" >"$work/install.log"
    local licences=$jpeg_prefix.tmp/share/licenses/libjpeg-turbo
    mkdir -p "$licences"
    cp "$work/src/LICENSE.md" "$work/src/README.ijg" "$licences/"
    mv "$jpeg_prefix.tmp" "$jpeg_prefix"
    rm -rf "$work"
}

build_deflate() {
    local work=$cache/work-libdeflate
    rm -rf "$work" "$deflate_prefix.tmp"
    mkdir -p "$work"
    dpkg-source -x "$(fetch_source libdeflate $deflate_version)" "$work/src" >"$work/unpack.log" 2>&1
    make -C "$work/src" -s -j "$jobs" CC=x86_64-w64-mingw32-gcc-posix libdeflate.dll
    local p=$deflate_prefix.tmp
    mkdir -p "$p/bin" "$p/lib" "$p/include" "$p/share/licenses/libdeflate"
    x86_64-w64-mingw32-strip --strip-unneeded -o "$p/bin/libdeflate.dll" "$work/src/libdeflate.dll"
    cp "$work/src/libdeflate.lib" "$p/lib/"
    cp "$work/src/libdeflate.h" "$p/include/"
    cp "$work/src/COPYING" "$p/share/licenses/libdeflate/"
    mv "$p" "$deflate_prefix"
    rm -rf "$work"
}

# One build at a time: a second run waits, then finds the folders made.
mkdir -p "$cache"
exec 9>"$cache/build.lock"
flock 9
started=$(date +%s)
if [ ! -d "$deflate_prefix" ]; then
    echo "Building libdeflate for Windows into $deflate_prefix" >&2
    build_deflate
fi
if [ ! -d "$jpeg_prefix" ]; then
    echo "Building libjpeg-turbo for Windows into $jpeg_prefix" >&2
    build_jpeg
fi
if [ ! -d "$qt_prefix" ]; then
    echo "Building Qt for Windows into $qt_prefix (once: about 3 minutes on 15 cores, 20 to 50 on two; log in $cache/work-qt)" >&2
    build_qt
    echo "Qt for Windows took $(($(date +%s) - started)) s to build" >&2
fi
echo "$qt_prefix"
echo "$deflate_prefix"
echo "$jpeg_prefix"
