# shellcheck shell=bash disable=SC2154 # top is the sourcing script's
# SPDX-License-Identifier: MIT
# Sourced by the checks that run Debian's tools in user namespaces, as a
# user who is not root (test-release, test-package); set top, the
# folder they work in, first.  as_user COMMAND... runs a command as that
# user, in the locale C.UTF-8.  As root, the user is intecho-check, made if
# need be with subordinate uids and gids of its own, and top becomes its
# own (or a folder in its home, where it cannot reach top); otherwise the
# user is whoever runs the check, and top stays; either way with USER and
# LOGNAME its own, which the systems that the checks make do not know.  The
# user must have subordinate uids and gids, or the check stops here and
# says which.
user=intecho-check
if [ "$(id -u)" -eq 0 ]; then
    # useradd gives an ordinary user subordinate ids of its own.
    id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
    for ids in subuid subgid; do
        if ! grep -q "^$user:" "/etc/$ids"; then
            first=$(awk -F: '{ if ($2 + $3 > n) n = $2 + $3 } END { print n > 100000 ? n : 100000 }' "/etc/$ids")
            usermod "--add-${ids}s" "$first-$((first + 65535))" "$user"
        fi
    done
    home=$(getent passwd "$user" | cut -d: -f6)
    # As a login sets them: HOME, USER and LOGNAME the user's own.
    as_user() {
        setpriv --reuid="$user" --regid="$user" --init-groups \
            env HOME="$home" USER="$user" LOGNAME="$user" LC_ALL=C.UTF-8 "$@"
    }
    # A checkout the user cannot reach (under /root, say): its own folder.
    chown "$user:" "$top"
    if ! as_user test -w "$top"; then
        top=$home/build-release
        as_user mkdir -p "$top"
    fi
else
    user=$(id -un)
    as_user() { env LC_ALL=C.UTF-8 "$@"; }
fi
for ids in uid gid; do
    if ! grep -q "^$user:" "/etc/sub$ids"; then
        echo "$0: $user has no subordinate ${ids}s in /etc/sub$ids" \
            "(usermod --add-sub${ids}s FIRST-LAST $user)" >&2
        exit 1
    fi
done
