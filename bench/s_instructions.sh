#!/bin/sh
# Instructions per /S line at board size.
#
# The board of bench/batch_load.sh at N lines (24,000 by default): a user
# file of N users and a RATIO.BBS naming each once. talmerk /S runs on it
# under bench_step_count (bench/step_count.c), which single-steps a window
# of WINDOW lines (200 by default) from the middle of the run: from one
# open of USER.IDX, the first thing a line does, to the open WINDOW lines
# later. Every instruction in user space counts, the C library's included;
# this machine has no hardware counters, and the valgrind it has does not
# know openat2, so under valgrind the program opens its files another way.
#
# With PROFILE=1 it then runs the whole load under valgrind's callgrind
# and prints the functions that cost the most per line (inclusive), to show
# where a line's instructions go; the link walk's share is then its
# fallback's (platform::OpenWithoutPlantedLinks stepping through each part),
# not what openat2 costs. It prints; it asserts nothing.
#
#   bench/s_instructions.sh [BUILD_DIR]   (default: build-bench, see bench/build.sh)
#   LINES=6000 WINDOW=100 PROFILE=1 TOP=40 bench/s_instructions.sh
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
LINES=${LINES:-24000}
WINDOW=${WINDOW:-200}
PROFILE=${PROFILE:-}
TOP=${TOP:-25}

. "$SRC/bench/build.sh"
. "$SRC/bench/ratio_board.sh"
bench_build "${1:-}" talmerk talmerk-admin bench_step_count
STEP=$BUILD/bench/bench_step_count
TALMERK=$BUILD/talmerk
ADMIN=$BUILD/talmerk-admin

WORK=$(mktemp -d "${TMPDIR:-/tmp}/talmerk-instr-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

board=$WORK/board
mkdir -p "$board"
: >"$board/ZQ.CNF"
printf 'R BENCH OPERATOR x 2400 NONE\n' >"$board/ZQUSER.BBS"
make_board "$board" "$LINES"
"$ADMIN" create "$board" >/dev/null
"$ADMIN" import "$board" "$board/users.tsv" >/dev/null
cp "$board/USER.CTL" "$board/USER.CTL.orig"

run_s() {  # WRAPPER...: talmerk /s from the original USER.CTL, as the host starts it
  cp "$board/USER.CTL.orig" "$board/USER.CTL"
  rm -f "$board/TALMERK.LOG"
  (cd "$board" && ZQPATH=$board "$@" "$TALMERK" /s </dev/null >/dev/null)
}

skip=$(((LINES - WINDOW) / 2))
run_s "$STEP" USER.IDX "$skip" "$WINDOW" 2>"$WORK/steps"
read -r steps lines <"$WORK/steps"
not_found=$(grep -c 'Not Found in USER.CTL' "$board/TALMERK.LOG" || true)
printf '== talmerk /S, %d lines (%d not found): lines %d to %d single-stepped\n' "$LINES" "$not_found" \
  "$((skip + 1))" "$((skip + lines))"
awk -v s="$steps" -v n="$lines" 'BEGIN { printf "%d instructions, %.0f a line\n", s, s / n }'

[ -n "$PROFILE" ] || exit 0
if ! command -v valgrind >/dev/null 2>&1; then
  echo "s_instructions.sh: no valgrind for the profile (scripts/install-deps installs it as root)" >&2
  exit 0
fi
run_s valgrind --tool=callgrind --callgrind-out-file="$WORK/cg" 2>/dev/null
printf '\n== callgrind: the costliest functions, inclusive, per line\n'
callgrind_annotate --inclusive=yes "$WORK/cg" 2>/dev/null |
  awk -v n="$LINES" -v top="$TOP" '
    /^-+$/ { dashes++; next }
    dashes >= 3 && $1 ~ /^[0-9,]+$/ && shown < top {
      ir = $1; gsub(/,/, "", ir)
      name = $0; sub(/^ *[0-9,]+ *(\([^)]*\))? */, "", name)
      printf "%10.0f  %s\n", ir / n, substr(name, 1, 110)
      shown++
    }'
