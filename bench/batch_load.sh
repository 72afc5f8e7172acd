#!/bin/sh
# The /S batch load at board size: a user file of N users (built with
# talmerk-admin import) and a RATIO.BBS of N lines, one per user, loaded by
# one talmerk /S run. Reports lines per second, peak memory and system calls
# per line, for 6,000 and 24,000 lines (memory must not grow with the batch).
#
#   bench/batch_load.sh [BUILD_DIR]     (default: build; made when missing)
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
SIZES=${SIZES:-"6000 24000"}

if [ ! -x "$BUILD/talmerk" ] || [ ! -x "$BUILD/talmerk-admin" ]; then
  cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALMERK_BENCH=ON >/dev/null
  cmake --build "$BUILD" --target talmerk talmerk-admin >/dev/null
fi
TALMERK=$BUILD/talmerk
ADMIN=$BUILD/talmerk-admin

WORK=$(mktemp -d "${TMPDIR:-/tmp}/talmerk-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

now() { date +%s.%N; }

for n in $SIZES; do
  dir=$WORK/board$n
  mkdir -p "$dir"
  : >"$dir/ZQ.CNF"
  printf 'R BENCH OPERATOR x 2400 NONE\n' >"$dir/ZQUSER.BBS"
  # Names of 21 to 23 characters; levels and counts vary a little.
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++)
    printf "CALLER %06d SURNAME%d\t%s\t%d\t%d\t%d\t%d\t0\n", i, i % 97, (i % 3 ? "R" : "S"), i % 500, i % 1700, i % 9, i % 11 }' \
    >"$dir/users.tsv"
  ti=$(now)
  "$ADMIN" create "$dir" >/dev/null
  "$ADMIN" import "$dir" "$dir/users.tsv" >/dev/null
  tb=$(now)
  awk -v n="$n" 'BEGIN { for (i = n; i >= 1; i--)
    printf "CALLER %06d SURNAME%d|%d|%d\r\n", i, i % 97, (i * 7) % 65536, (i * 13) % 65536 }' >"$dir/RATIO.BBS"

  cp "$dir/USER.CTL" "$dir/USER.CTL.orig"
  t0=$(now)
  if [ -x /usr/bin/time ]; then
    (cd "$dir" && ZQPATH=$dir /usr/bin/time -v "$TALMERK" /s </dev/null >"$dir/out" 2>"$dir/time")
    peak_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$dir/time")
  else
    (cd "$dir" && ZQPATH=$dir "$TALMERK" /s </dev/null >"$dir/out")
    peak_kb=unknown
  fi
  t1=$(now)
  missing=$(grep -c 'Not Found' "$dir/TALMERK.LOG" || true)
  lps=$(awk -v n="$n" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", n / (b - a) }')

  calls=unknown
  if command -v strace >/dev/null 2>&1; then
    cp "$dir/USER.CTL.orig" "$dir/USER.CTL"
    rm -f "$dir/TALMERK.LOG"
    (cd "$dir" && ZQPATH=$dir strace -c -f -o "$dir/strace" "$TALMERK" /s </dev/null >/dev/null)
    total=$(awk '$NF == "total" { print $4 }' "$dir/strace")
    calls=$(awk -v t="$total" -v n="$n" 'BEGIN { printf "%.1f", t / n }')
  fi
  build_s=$(awk -v a="$ti" -v b="$tb" 'BEGIN { printf "%.1f", b - a }')
  printf '%6d lines: %8s lines/s  peak RSS %6s kB  %5s system calls/line  (%d not found; board built in %ss)\n' \
    "$n" "$lps" "$peak_kb" "$calls" "$missing" "$build_s"
  if [ -n "${VERBOSE:-}" ] && [ -f "$dir/strace" ]; then cat "$dir/strace"; fi
done
