# shellcheck shell=bash disable=SC2154 # top is the sourcing script's
# SPDX-License-Identifier: MIT
# Sourced by the checks that need a bare Debian system (test-bare,
# test-cross): a minbase system of the release $suite made once with
# mmdebstrap, which needs no script of its own for a new release, kept in
# $top/$suite, and fresh copies of it with the source tree in /src (see
# source-tree).  Nothing from the host is mounted: each command
# runs in a mount and PID namespace of its own whose only mounts are its
# /proc and, unless told not to, a devpts instance of its own (for the
# suite's terminals), gone when it ends.  Set top (a folder) and SUITE
# (the release; make sets it) first.

suite=${SUITE:?the Debian release, such as bookworm or forky}

# Removes a copy, refusing while anything is mounted inside it.
remove() {
    [ -e "$1" ] || return 0
    if awk -v p="$1" '$2 == p || index($2, p "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "$0: $1 has something mounted in it; not removing it" >&2
        exit 1
    fi
    rm -rf --one-file-system "$1"
}

# The base for $suite, made if it is not there yet.  A snapshot mirror's
# Release files of forky and sid are past their Valid-Until: apt is told
# not to check it, there and in the copies.
base() {
    local started=$SECONDS mirror dir=$top/$suite
    [ -f "$dir.done" ] && return 0
    remove "$dir"
    mkdir -p "$top"
    mirror=$(scripts/mirror)
    mmdebstrap --variant=minbase --aptopt='Acquire::Check-Valid-Until "false"' \
        "$suite" "$dir" "$mirror" >"$dir.log" 2>&1 || { tail -n 20 "$dir.log" >&2; exit 1; }
    touch "$dir.done"
    echo "$0: made the bare $suite base in $((SECONDS - started)) s"
}

# fresh ROOT: a fresh copy of the base in ROOT with the source tree in /src.
fresh() {
    local dir=$top/$suite
    base
    remove "$1"
    cp -a "$dir" "$1"
    mkdir "$1/src"
    scripts/source-tree | tar -x -C "$1/src"
    cp /etc/resolv.conf "$1/etc/resolv.conf"
}

# in_root ROOT [chroot options] -- command...: runs a command inside ROOT;
# with pts=no in the environment, with no devpts mounted.
in_root() {
    # shellcheck disable=SC2016 # $0 and $@ are the inner shell's
    local root=$1 opts=() mount='mount -t devpts -o newinstance,ptmxmode=0666 devpts "$0/dev/pts"'
    shift
    while [ "$1" != -- ]; do opts+=("$1"); shift; done
    shift
    [ "${pts:-yes}" = no ] && mount=true
    unshare --mount --pid --fork --mount-proc="$root/proc" \
        sh -c "$mount"' && exec chroot "$@"' \
        "$root" "${opts[@]}" "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/tmp LANG=C.UTF-8 "$@"
}
