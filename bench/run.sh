#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a run of intecho costs next to plain C stdio programs doing the same
# job, built with the same flags and linked the same way:
#   - wall time of whole runs, start-up and exit included (bench/spawn.c:
#     two programs take turns, several rounds, median ratio), for the
#     default build against plain C, the static one against plain C linked
#     statically, and the musl one against plain C on musl linked the same
#     way: each at most 1.10 times.  The musl one also against a program
#     with no C library at all (bench/floor.c, x86-64 only), the floor of
#     exec: at most 1.6 times; and against the glibc static build,
#     reported.
#   - valgrind callgrind instructions and peak resident memory of one run
#     (input "42"), with a wide bound only (at most 1.30 times plain C
#     linked the same way), to catch a dependency slipping in: libf2c.so
#     costs 1.77 times, libstdc++ 9.6 times (Debian 12, x86-64).  On musl,
#     where no library can slip in and a run is a few thousand
#     instructions, only memory has it.
#   - one very long line from a file, paired with intecho's main program on
#     libf2c alone (tests/libf2c_alone.cpp), which skips the rest of the line
#     one getc() at a time: at most 0.30 times its wall time, and intecho's
#     peak memory; the same with a bad field ("1x"), whose rest libf2c's
#     error path skips.
#
# Timings move with the machine's load: run it by hand, on a quiet
# machine; CI does not.  A missed target fails it.
#
# usage: run.sh BUILD BUILD_STATIC BUILD_MUSL
#   the build folders of the default, static and musl builds, with the
#   bench_programs target built in BUILD and BUILD_MUSL
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BUILD BUILD_STATIC BUILD_MUSL" >&2; exit 2; }
build=$1
declare -A path=(
    ["intecho"]=$1/intecho
    ["intecho (static)"]=$2/intecho
    ["intecho (musl)"]=$3/intecho
    ["plain C"]=$1/bench/plain
    ["plain C (static)"]=$1/bench/plain_static
    ["plain C (musl)"]=$3/bench/plain_static
    ["no C library"]=$1/bench/floor
    ["intecho on libf2c alone"]=$1/tests/libf2c_alone
)
peak_rss=$build/bench/peak_rss spawn=$build/bench/spawn
rounds=7 runs=500 line_mb=200
input=$(mktemp)
trap 'rm -f "$input"' EXIT
printf '42\n' >"$input"

missed=false
check() { # what, value, most allowed
    if awk -v v="$2" -v t="$3" 'BEGIN { exit !(v <= t) }'; then
        echo "target met: $1 at most $3"
    else
        echo "TARGET MISSED: $1 is $2, over $3"
        missed=true
    fi
}

echo "whole runs, input \"42\", $rounds rounds of $runs runs each, taking turns:"
printf '%-18s %-18s %10s %10s %7s\n' program "against" "median ms" "its ms" ratio
declare -A wall
pairs=("intecho|plain C" "intecho (static)|plain C (static)" "intecho (musl)|plain C (musl)"
    "intecho (musl)|intecho (static)")
[ -x "${path[no C library]}" ] && pairs+=("intecho (musl)|no C library")
for pair in "${pairs[@]}"; do
    IFS='|' read -r a b <<<"$pair"
    read -r ms base ratio < <("$spawn" "$rounds" "$runs" "$input" "${path[$a]}" "${path[$b]}")
    wall[$pair]=$ratio
    printf '%-18s %-18s %10.3f %10.3f %7.3f\n' "$a" "$b" "$ms" "$base" "$ratio"
done

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" <"$input" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
peak_kb() {
    "$peak_rss" "$1" <"$input" 3>&1 >/dev/null
}
declare -A ins rss
names=("intecho" "intecho (static)" "intecho (musl)" "plain C" "plain C (static)" "plain C (musl)")
declare -A floor=(["intecho"]="plain C" ["intecho (static)"]="plain C (static)"
    ["intecho (musl)"]="plain C (musl)")
for n in "${names[@]}"; do
    ins[$n]=$(instructions "${path[$n]}")
    rss[$n]=$(peak_kb "${path[$n]}")
done
echo
echo "one run, input \"42\", $(env | wc -l) environment variables, ratios to plain C linked the same way:"
printf '%-18s %14s %7s %10s %7s\n' program instructions ratio "peak kB" ratio
for n in "${names[@]}"; do
    f=${floor[$n]:-$n}
    awk -v n="$n" -v i="${ins[$n]}" -v r="${rss[$n]}" -v fi="${ins[$f]}" -v fr="${rss[$f]}" \
        'BEGIN { printf "%-18s %14d %7.3f %10d %7.3f\n", n, i, i / fi, r, r / fr }'
done

bytes=$((line_mb * 1000000))
line=$(mktemp)
trap 'rm -f "$input" "$line"' EXIT
echo
declare -A line_ratio
for field in 12345 1x; do
    { printf '%s' "$field"; head -c "$bytes" /dev/zero | tr '\0' 7; printf '\n'; } >"$line"
    read -r ms base_ms ratio < <("$spawn" 3 3 "$line" "${path[intecho]}" \
        "${path[intecho on libf2c alone]}")
    line_ratio[$field]=$ratio
    kb=$("$peak_rss" "${path[intecho]}" <"$line" 3>&1 >/dev/null)
    awk -v f="$field" -v mb="$line_mb" -v a="$ms" -v b="$base_ms" -v r="$ratio" -v kb="$kb" \
        'BEGIN { printf "a %d MB line from a file, field \"%s\", 3 rounds of 3 runs: intecho %.0f ms, on libf2c alone %.0f ms, ratio %.3f; intecho peak %d kB\n", mb, f, a, b, r, kb }'
done
echo

check "intecho, wall time against plain C" "${wall[intecho|plain C]}" 1.10
check "intecho (static), wall time against plain C (static)" \
    "${wall[intecho (static)|plain C (static)]}" 1.10
check "intecho (musl), wall time against plain C (musl)" "${wall[intecho (musl)|plain C (musl)]}" 1.10
if [ -n "${wall[intecho (musl)|no C library]:-}" ]; then
    check "intecho (musl), wall time against no C library" "${wall[intecho (musl)|no C library]}" 1.6
else
    echo "not judged: intecho (musl) against no C library, which is built for x86-64 only"
fi
for field in 12345 1x; do
    check "intecho, a ${line_mb} MB line with the field \"$field\" against intecho on libf2c alone" \
        "${line_ratio[$field]}" 0.30
done
for n in "intecho" "intecho (static)" "intecho (musl)"; do
    f=${floor[$n]}
    [ "$n" = "intecho (musl)" ] ||
        check "$n, instructions against $f" "$(awk -v a="${ins[$n]}" -v b="${ins[$f]}" 'BEGIN { print a / b }')" 1.30
    check "$n, peak memory against $f" "$(awk -v a="${rss[$n]}" -v b="${rss[$f]}" 'BEGIN { print a / b }')" 1.30
done
if $missed; then
    exit 1
fi
