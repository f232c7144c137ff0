#!/usr/bin/env bash
# Fetches the PNG test files that come with Debian's libpng source
# (contrib/pngsuite and contrib/testpngs) once, into a cache folder outside
# the repository, with the pixels an independent decoder (pypng) reads from
# each, and prints that folder. Keyed by the source's version and the
# decoder's, so an update fetches again. Needs apt-get and python3-png.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=deb-src.sh
source "$here/deb-src.sh"
cache=${OSTREL_PNGSUITE_CACHE:-/var/cache/ostrel-pngsuite}
oracle_id=$(dpkg-query -W -f '${Version}' python3-png)-$(sha256sum <"$here/pngsuite/oracle.py" | cut -c1-12)
# The files are those of libpng's own release, whatever Debian's revision.
for ready in "$cache"/libpng-*-"$oracle_id"/ready; do
    if [ -f "$ready" ]; then
        dirname "$ready"
        exit 0
    fi
done

ensure_deb_src pngsuite
work=$cache/work
rm -rf "$work"
mkdir -p "$work"
echo "Fetching the test files of Debian's libpng source into $cache" >&2
# apt checks the files against the archive's signed index.
(cd "$work" && apt-get source --download-only -qq libpng1.6 >/dev/null)
tarball=$(ls "$work"/libpng1.6_*.orig.tar.*)
upstream=${tarball##*/libpng1.6_}
folder=$cache/libpng-${upstream%.orig.tar.*}-$oracle_id
rm -rf "$folder" "$folder.tmp"
tar -xf "$tarball" -C "$work" --wildcards '*/contrib/pngsuite/*.png' '*/contrib/testpngs/*.png'
mkdir -p "$folder.tmp/files"
# One folder, each file named after where it came from.
for from in "$work"/*/contrib/pngsuite "$work"/*/contrib/testpngs; do
    part=$(basename "$from")
    find "$from" -name '*.png' -print0 | while IFS= read -r -d '' file; do
        relative=${file#"$from"/}
        cp "$file" "$folder.tmp/files/$part-${relative//\//-}"
    done
done
/usr/bin/python3 "$here/pngsuite/oracle.py" "$folder.tmp/files" "$folder.tmp/oracle"
touch "$folder.tmp/ready"
mv "$folder.tmp" "$folder"
rm -rf "$work"
echo "$folder"
