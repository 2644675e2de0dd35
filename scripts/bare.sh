# shellcheck shell=bash disable=SC2154 # top is the sourcing script's
# SPDX-License-Identifier: MIT
# Sourced by the checks that need a bare Debian system (test-bare,
# test-cross); set top (a folder) and SUITE (the release; make sets it)
# first.  Each system is made afresh by mmdebstrap in unshare mode, as the
# user of user.sh, and thrown away after: mmdebstrap gives it a /proc, /sys
# and devpts of its own and the host's few device nodes (/dev/null and the
# like), and apt there does not hold a Release file's Valid-Until against
# it (a snapshot mirror's forky and sid are past it).
suite=${SUITE:?the Debian release, such as bookworm or forky}
. scripts/user.sh

# bare VARIANT FUNCTION [ARG...] [-- MMDEBSTRAP OPTION...]: a Debian of the
# release $suite and the mmdebstrap VARIANT, with the source tree in /src
# (see source-tree), in which the shell function FUNCTION then runs with
# the ARGs, as root of the user namespace, from /src, under bash's -euo
# pipefail.
bare() {
    local variant=$1 function=$2 args=() tree=$top/src-$suite.tar inside=$top/inside-$suite.sh
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1") && shift; done
    [ $# -eq 0 ] || shift
    scripts/source-tree >"$tree"
    {
        echo 'set -euo pipefail'
        echo 'cd /src'
        declare -f "$function"
        printf '%q ' "$function" "${args[@]}"
        echo
    } >"$inside"
    [ "$(id -u)" -ne 0 ] || chown "$user:" "$tree" "$inside"
    # shellcheck disable=SC2016 # $1 is the hook's: the system's folder
    as_user mmdebstrap --quiet --mode=unshare --variant="$variant" \
        --aptopt='Acquire::Check-Valid-Until "false"' "$@" \
        --customize-hook='mkdir "$1/src"' --customize-hook="tar-in $tree /src" \
        --customize-hook="copy-in $inside /" \
        --customize-hook='chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 bash /'"$(basename "$inside")" \
        "$suite" /dev/null "$(scripts/mirror)"
}
