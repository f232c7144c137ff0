#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it,
# naming each such file; `clang-format -i FILE` mends it.
set -euo pipefail
cd "$(dirname "$0")/.."
drift=()
while IFS= read -r file; do
    clang-format --style=file "$file" | cmp -s - "$file" || drift+=("$file")
done < <(git ls-files '*.cpp' '*.h')
if [[ ${#drift[@]} -gt 0 ]]; then
    echo "Not formatted with $(clang-format --version | head -1):" >&2
    printf '  %s\n' "${drift[@]}" >&2
    exit 1
fi
echo "Formatting: every C++ file as clang-format writes it"
