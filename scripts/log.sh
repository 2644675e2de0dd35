# shellcheck shell=sh
# SPDX-License-Identifier: MIT
# Sourced by the scripts that run long commands quietly.
#
# logged LOG COMMAND...: COMMAND with all it says in the file LOG; when it
# fails, the end of LOG and where the rest is, and the failure.
logged() {
    _log=$1
    shift
    "$@" >"$_log" 2>&1 && return 0
    tail -n 40 "$_log" >&2
    echo "$0: $1${2:+ $2} failed; all it said is in $_log" >&2
    return 1
}
