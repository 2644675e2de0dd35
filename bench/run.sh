#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints what a run of intecho costs next to plain C stdio programs doing
# the same job: valgrind callgrind instructions and peak resident memory
# per run (input "42"), each with its ratio to the dynamic plain C program,
# then wall time and peak memory for one very long line, and whether
# intecho meets its instruction targets.
#
# Every program runs in this script's own environment.  The C library's
# start-up reads the whole environment, so every figure grows with it, the
# plain programs' as much as intecho's, and the ratios fall as it grows.
#
# usage: run.sh [--short] INTECHO INTECHO_STATIC PLAIN PLAIN_STATIC PEAK_RSS
#   --short: a 20 MB line instead of 200 MB, and a missed target is
#            reported without failing (for CI, whose environment is not a
#            user's)
set -euo pipefail
short=false
if [ "${1:-}" = --short ]; then
    short=true
    shift
fi
[ $# -eq 5 ] || { echo "usage: $0 [--short] INTECHO INTECHO_STATIC PLAIN PLAIN_STATIC PEAK_RSS" >&2; exit 2; }
intecho=$1 intecho_static=$2 plain=$3 plain_static=$4 peak_rss=$5
line_mb=200
$short && line_mb=20

instructions() {
    printf '42\n' | valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

peak_kb() {
    printf '42\n' | "$peak_rss" "$1" 3>&1 >/dev/null
}

declare -A ins rss
names=("intecho" "intecho (static)" "plain C" "plain C (static)")
paths=("$intecho" "$intecho_static" "$plain" "$plain_static")
for i in "${!names[@]}"; do
    ins[${names[$i]}]=$(instructions "${paths[$i]}")
    rss[${names[$i]}]=$(peak_kb "${paths[$i]}")
done

floor_ins=${ins["plain C"]} floor_rss=${rss["plain C"]}
echo "per run, input \"42\", $(env | wc -l) environment variables:"
printf '%-18s %14s %7s %10s %7s\n' program instructions ratio "peak kB" ratio
for n in "${names[@]}"; do
    awk -v n="$n" -v i="${ins[$n]}" -v r="${rss[$n]}" -v fi="$floor_ins" -v fr="$floor_rss" \
        'BEGIN { printf "%-18s %14d %7.3f %10d %7.3f\n", n, i, i / fi, r, r / fr }'
done

bytes=$((line_mb * 1000000))
start=$(date +%s%N)
kb=$({ printf 12345; head -c "$bytes" /dev/zero | tr '\0' 7; printf '\n'; } |
    "$peak_rss" "$intecho" 3>&1 >/dev/null)
end=$(date +%s%N)
awk -v mb="$line_mb" -v ns=$((end - start)) -v kb="$kb" \
    'BEGIN { printf "\na %d MB line: intecho %.2f s wall, peak %d kB\n\n", mb, ns / 1e9, kb }'

missed=false
target() { # name, floor name, most instructions allowed as a multiple of the floor's
    if awk -v a="${ins[$1]}" -v b="${ins[$2]}" -v t="$3" 'BEGIN { exit !(a <= t * b) }'; then
        echo "target met: $1 at most $3 times $2"
    else
        echo "TARGET MISSED: $1 over $3 times $2"
        missed=true
    fi
}
target "intecho" "plain C" 1.12
target "intecho (static)" "plain C (static)" 1.20
if $missed && ! $short; then
    exit 1
fi
