#!/bin/sh
# talmerk-admin import at board size: 24,000 users into a new pair, and
# 60,000 lines (past the 32,117 users the index can hold) into another.
# Prints the wall time of each import and checks that USER.CTL and USER.IDX
# are byte for byte what the store's own adds (code 3, one call per line,
# bench_adds_reference) make of the same lines.
#
#   bench/import.sh [BUILD_DIR]     (default: build-bench, see bench/build.sh)
#   ADMIN=/path/to/talmerk-admin bench/import.sh   (time another binary)
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
SIZES=${SIZES:-"24000 60000"}

. "$SRC/bench/build.sh"
bench_build "${1:-}" talmerk-admin bench_adds_reference
ADMIN=${ADMIN:-$BUILD/talmerk-admin}
REFERENCE=$BUILD/bench/bench_adds_reference

WORK=$(mktemp -d "${TMPDIR:-/tmp}/talmerk-import-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

now() { date +%s.%N; }

for n in $SIZES; do
  got=$WORK/got$n
  want=$WORK/want$n
  mkdir -p "$got" "$want"
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++)
    printf "CALLER %06d SURNAME%d\t%s\t%d\t%d\t%d\t%d\t0\n", i, i % 97, (i % 3 ? "R" : "S"), i % 500, i % 1700, i % 9, i % 11 }' \
    >"$WORK/users$n.tsv"
  "$ADMIN" create "$got" >/dev/null
  "$ADMIN" create "$want" >/dev/null
  t0=$(now)
  status=0
  "$ADMIN" import "$got" "$WORK/users$n.tsv" >"$WORK/out$n" 2>"$WORK/err$n" || status=$?
  t1=$(now)
  "$REFERENCE" "$want" "$WORK/users$n.tsv" >/dev/null
  same=identical
  for f in USER.CTL USER.IDX; do
    cmp -s "$got/$f" "$want/$f" || same="DIFFERENT ($f)"
  done
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  printf '%6d lines: %7ss, exit %d, %s to the store'"'"'s code-3 adds; %s\n' \
    "$n" "$secs" "$status" "$same" "$(tail -n 1 "$WORK/out$n")"
  if [ -s "$WORK/err$n" ]; then
    printf '              stderr: %s line(s), the last: %s\n' "$(wc -l <"$WORK/err$n")" "$(tail -n 1 "$WORK/err$n")"
  fi
done
