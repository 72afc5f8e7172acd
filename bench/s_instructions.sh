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
# not what openat2 costs. With TRACE=1 the window single-stepped is also
# told by function (each instruction counted where it stands, the
# functions it calls apart), the program's real way to its files included.
# It prints; it asserts nothing.
#
#   bench/s_instructions.sh [BUILD_DIR]   (default: build-bench, see bench/build.sh)
#   LINES=6000 WINDOW=100 PROFILE=1 TOP=40 bench/s_instructions.sh
#   TRACE=1 bench/s_instructions.sh
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
LINES=${LINES:-24000}
WINDOW=${WINDOW:-200}
PROFILE=${PROFILE:-}
TRACE=${TRACE:-}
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
if [ -n "$TRACE" ]; then STEP_TRACE=$WORK/trace; export STEP_TRACE; fi
run_s "$STEP" USER.IDX "$skip" "$WINDOW" 2>"$WORK/steps"
unset STEP_TRACE
read -r steps lines <"$WORK/steps"
not_found=$(grep -c 'Not Found in USER.CTL' "$board/TALMERK.LOG" || true)
printf '== talmerk /S, %d lines (%d not found): lines %d to %d single-stepped\n' "$LINES" "$not_found" \
  "$((skip + 1))" "$((skip + lines))"
awk -v s="$steps" -v n="$lines" 'BEGIN { printf "%d instructions, %.0f a line\n", s, s / n }'

if [ -n "$TRACE" ]; then
  # The program is linked statically and not position-independent: an
  # address is its symbol table's.
  printf '\n== single-stepped: the costliest functions, self, per line\n'
  nm -C --defined-only "$TALMERK" | awk '$2 ~ /^[tTwW]$/' | sort >"$WORK/symbols"
  od -An -v -tx8 -w8 "$WORK/trace" | awk -v n="$lines" -v top="$TOP" -v syms="$WORK/symbols" '
    function hex(h,   i, v) { v = 0; for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return v }
    BEGIN {
      while ((getline line < syms) > 0) {
        split(line, f, " "); at[k] = hex(f[1]); sub(/^[0-9a-f]+ [a-zA-Z] /, "", line); name[k++] = line
      }
    }
    { c[$1]++ }
    END {
      for (a in c) {
        v = hex(a); lo = 0; hi = k - 1
        while (lo < hi) { mid = int((lo + hi + 1) / 2); if (at[mid] <= v) lo = mid; else hi = mid - 1 }
        self[name[lo]] += c[a]
      }
      for (fn in self) printf "%10.0f  %s\n", self[fn] / n, substr(fn, 1, 110) | "sort -rn | head -n " top
    }'
fi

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
