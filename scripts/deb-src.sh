# shellcheck shell=bash
# Sourced by the scripts that fetch a Debian source: apt-get source needs a
# deb-src entry for the archive the binaries come from, and a fresh system
# has none. `ensure_deb_src NAME` adds one, in sources.list.d as
# ostrel-NAME-src, where apt knows no source index.
ensure_deb_src() {
    # shellcheck disable=SC2016 # apt's own field, not the shell's
    if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                >"/etc/apt/sources.list.d/ostrel-$1-src.sources"
        else
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
                >"/etc/apt/sources.list.d/ostrel-$1-src.list"
        fi
        apt-get update -qq
    fi
}
