#!/bin/sh
# One logoff run (/F) against a no-op C++ process, on a board whose
# directory and current directory hold ten files, and on one where both
# hold 20,000 unrelated files besides. Prints the mean time of a run and
# the system calls of one run; the two boards should cost the same.
#
#   bench/single_run.sh [BUILD_DIR]     (default: build-bench, see bench/build.sh)
#   RUNS=500 bench/single_run.sh
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-300}
CROWD=${CROWD:-20000}

. "$SRC/bench/build.sh"
bench_build "${1:-}" talmerk talmerk-admin
TALMERK=$BUILD/talmerk
ADMIN=$BUILD/talmerk-admin

WORK=$(mktemp -d "${TMPDIR:-/tmp}/talmerk-single-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The no-op: a C++ program that starts, touches iostream and exits.
printf '#include <cstdio>\nint main() { std::fputs("", stdout); return 0; }\n' >"$WORK/noop.cc"
${CXX:-c++} -O2 -o "$WORK/noop" "$WORK/noop.cc"

make_board() {  # DIR FILLER_COUNT
  dir=$1
  mkdir -p "$dir/board" "$dir/node"
  printf 'LR \nLO \n' >"$dir/board/ZQ.CNF"
  printf 'R JOHN SMITH x 2400 NONE\n' >"$dir/board/ZQUSER.BBS"
  printf '41\n' >"$dir/board/CALLS.BBS"
  "$ADMIN" create "$dir/board" >/dev/null
  printf 'JOHN SMITH\tR\t100\t1500\t0\t0\t0\n' | "$ADMIN" import "$dir/board" - >/dev/null
  : >"$dir/node/TALMERK.LOG"
  i=0
  while [ "$i" -lt "$2" ]; do
    : >"$dir/board/file$i.dat"
    : >"$dir/node/file$i.dat"
    i=$((i + 1))
  done
}

now() { date +%s.%N; }

# Runs a command RUNS times from DIR with ZQPATH set; prints the mean in
# milliseconds.
mean_ms() {  # DIR ZQPATH CMD...
  dir=$1
  zq=$2
  shift 2
  t0=$(now)
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    (cd "$dir" && ZQPATH=$zq "$@" </dev/null >/dev/null 2>&1) || true
    i=$((i + 1))
  done
  t1=$(now)
  awk -v a="$t0" -v b="$t1" -v n="$RUNS" 'BEGIN { printf "%.3f", (b - a) * 1000 / n }'
}

syscalls() {  # DIR ZQPATH CMD...
  dir=$1
  zq=$2
  shift 2
  if ! command -v strace >/dev/null 2>&1; then
    echo unknown
    return
  fi
  (cd "$dir" && ZQPATH=$zq strace -c -f -o "$WORK/strace" "$@" </dev/null >/dev/null 2>&1) || true
  awk '$NF == "total" { print $4 }' "$WORK/strace"
}

make_board "$WORK/small" 0
make_board "$WORK/crowded" "$CROWD"
# ZQUSER.BBS keeps level R, so every run downgrades and writes the record.
noop_ms=$(mean_ms "$WORK/small/node" "" "$WORK/noop")
noop_calls=$(syscalls "$WORK/small/node" "" "$WORK/noop")
printf '%-34s %9s %9s\n' "" "ms/run" "calls"
printf '%-34s %9s %9s\n' "no-op C++ process" "$noop_ms" "$noop_calls"
for board in small crowded; do
  dir=$WORK/$board
  ms=$(mean_ms "$dir/node" "$dir/board" "$TALMERK" /rR1,10 /fRS)
  calls=$(syscalls "$dir/node" "$dir/board" "$TALMERK" /rR1,10 /fRS)
  files=$(ls "$dir/board" | wc -l)
  ratio=$(awk -v a="$ms" -v b="$noop_ms" 'BEGIN { printf "%.2f", a / b }')
  printf '%-34s %9s %9s   %sx the no-op\n' "talmerk /F, $files files in the board" "$ms" "$calls" "$ratio"
done
