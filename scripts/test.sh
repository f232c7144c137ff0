#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: once as users
# get it, once with AddressSanitizer and UBSan on our own code. The checks of
# the installed tree and the package run in the first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

# A test stuck on a modal box fails in seconds, not minutes.
export QTEST_FUNCTION_TIMEOUT=30000
jobs=$(nproc)

echo "== Format check"
"$root/scripts/check-format.sh"

# libpng's own test files, fetched once into a cache outside the clone.
OSTREL_PNGSUITE=$("$root/scripts/pngsuite.sh")
export OSTREL_PNGSUITE

run_suite() {
    local dir=$1
    shift
    "$root/scripts/build.sh" "$dir" -DOSTREL_BUILD_TESTS=ON "$@"
    ctest --test-dir "$root/$dir" --output-on-failure --timeout 180 -j "$jobs"
}

echo "== Release build"
run_suite build -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON
echo "== AddressSanitizer and UBSan build"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON \
    -DOSTREL_RELEASE_TESTS=OFF
