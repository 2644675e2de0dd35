#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a run of intecho costs next to plain C stdio programs doing the same
# job, built with the same flags and linked the same way:
#   - wall time of whole runs, start-up and exit included (bench/spawn.c:
#     the two programs take turns, several rounds, median ratio), for the
#     default build against plain C and the static one against plain C
#     linked statically.  These are the targets: at most 1.10 times each.
#   - valgrind callgrind instructions and peak resident memory of one run
#     (input "42"), with a wide bound only (at most 1.30 times plain C
#     linked the same way), to catch a dependency slipping in: libf2c.so
#     costs 1.77 times, libstdc++ 12 times.
#   - wall time and peak memory for one very long line.
#
# usage: run.sh [--short] INTECHO INTECHO_STATIC PLAIN PLAIN_STATIC PEAK_RSS SPAWN
#   --short: fewer runs and a 20 MB line instead of 200 MB, and a missed
#            target is reported without failing (for CI, whose machine is
#            shared and loaded)
set -euo pipefail
short=false
if [ "${1:-}" = --short ]; then
    short=true
    shift
fi
[ $# -eq 6 ] || {
    echo "usage: $0 [--short] INTECHO INTECHO_STATIC PLAIN PLAIN_STATIC PEAK_RSS SPAWN" >&2
    exit 2
}
intecho=$1 intecho_static=$2 plain=$3 plain_static=$4 peak_rss=$5 spawn=$6
rounds=7 runs=500 line_mb=200
$short && rounds=3 runs=200 line_mb=20
input=$(mktemp)
trap 'rm -f "$input"' EXIT
printf '42\n' >"$input"

missed=false
check() { # what, value, most allowed
    if awk -v v="$2" -v t="$3" 'BEGIN { exit !(v <= t) }'; then
        echo "target met: $1 at most $3 times plain C"
    else
        echo "TARGET MISSED: $1 is $2 times plain C, over $3"
        missed=true
    fi
}

echo "whole runs, input \"42\", $rounds rounds of $runs runs each, taking turns:"
printf '%-18s %12s %12s %7s\n' program "median ms" "plain C ms" ratio
declare -A wall
for pair in "intecho|$intecho|$plain" "intecho (static)|$intecho_static|$plain_static"; do
    IFS='|' read -r name a b <<<"$pair"
    read -r ms base ratio < <("$spawn" "$rounds" "$runs" "$input" "$a" "$b")
    wall[$name]=$ratio
    printf '%-18s %12.3f %12.3f %7.3f\n' "$name" "$ms" "$base" "$ratio"
done

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" <"$input" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
peak_kb() {
    "$peak_rss" "$1" <"$input" 3>&1 >/dev/null
}
declare -A ins rss
names=("intecho" "intecho (static)" "plain C" "plain C (static)")
paths=("$intecho" "$intecho_static" "$plain" "$plain_static")
floor=("plain C" "plain C (static)" "plain C" "plain C (static)")
for i in "${!names[@]}"; do
    ins[${names[$i]}]=$(instructions "${paths[$i]}")
    rss[${names[$i]}]=$(peak_kb "${paths[$i]}")
done
echo
echo "one run, input \"42\", $(env | wc -l) environment variables, ratios to plain C linked the same way:"
printf '%-18s %14s %7s %10s %7s\n' program instructions ratio "peak kB" ratio
for i in "${!names[@]}"; do
    n=${names[$i]} f=${floor[$i]}
    awk -v n="$n" -v i="${ins[$n]}" -v r="${rss[$n]}" -v fi="${ins[$f]}" -v fr="${rss[$f]}" \
        'BEGIN { printf "%-18s %14d %7.3f %10d %7.3f\n", n, i, i / fi, r, r / fr }'
done

bytes=$((line_mb * 1000000))
start=$(date +%s%N)
kb=$({ printf 12345; head -c "$bytes" /dev/zero | tr '\0' 7; printf '\n'; } |
    "$peak_rss" "$intecho" 3>&1 >/dev/null)
end=$(date +%s%N)
awk -v mb="$line_mb" -v ns=$((end - start)) -v kb="$kb" \
    'BEGIN { printf "\na %d MB line: intecho %.2f s wall, peak %d kB\n\n", mb, ns / 1e9, kb }'

check "intecho, wall time" "${wall[intecho]}" 1.10
check "intecho (static), wall time" "${wall[intecho (static)]}" 1.10
for n in "intecho" "intecho (static)"; do
    f="plain C"
    [ "$n" = intecho ] || f="plain C (static)"
    check "$n, instructions" "$(awk -v a="${ins[$n]}" -v b="${ins[$f]}" 'BEGIN { print a / b }')" 1.30
    check "$n, peak memory" "$(awk -v a="${rss[$n]}" -v b="${rss[$f]}" 'BEGIN { print a / b }')" 1.30
done
if $missed && ! $short; then
    exit 1
fi
