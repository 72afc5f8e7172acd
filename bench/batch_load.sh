#!/bin/sh
# The /S batch load at board size, against its floor.
#
# For each size N (6,000 and 24,000): a user file of N users with realistic
# names (a few hundred first names x a few thousand last names, mixed case,
# from a fixed seed), built with talmerk-admin import, and a RATIO.BBS of N
# lines naming every user once in another order, half of them in capitals.
# Three programs load the same RATIO.BBS into the same USER.CTL:
#   floor (i)   bench_floor: the least work per line, opening and closing
#               the pair every line as talmerk does (see bench/floor.c);
#   floor (ii)  bench_floor --keep-open: the pair kept open for the batch;
#   talmerk /S  the program itself.
# Printed per program: lines per second (best of REPEAT runs), peak RSS,
# system calls per line in all and by kind (strace -c -f), and talmerk's
# time and calls over each floor's. The USER.CTL each program leaves is
# compared byte for byte, for the board's RATIO.BBS and for a short one of
# awkward lines (other letter case, blanks, missing and overflowing fields,
# absent, deleted and over-long names, a long line, a Ctrl-Z). It prints;
# it asserts nothing.
#
#   bench/batch_load.sh [BUILD_DIR]     (default: build-bench, see bench/build.sh;
#                                        its path and TMPDIR without blanks)
#   SIZES="6000 24000" REPEAT=5 VERBOSE=1 (strace tables) KEEP=1 (boards)
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
SIZES=${SIZES:-"6000 24000"}
REPEAT=${REPEAT:-5}

# --- Build ----------------------------------------------------------------
. "$SRC/bench/build.sh"
bench_build "${1:-}" talmerk talmerk-admin bench_floor
TALMERK=$BUILD/talmerk
ADMIN=$BUILD/talmerk-admin
FLOOR=$BUILD/bench/bench_floor

WORK=$(mktemp -d "${TMPDIR:-/tmp}/talmerk-bench-XXXXXX")
if [ -n "${KEEP:-}" ]; then
  echo "batch_load.sh: boards kept in $WORK" >&2
else
  trap 'rm -rf "$WORK"' EXIT
fi

HAVE_TIME=0
if [ -x /usr/bin/time ]; then HAVE_TIME=1; fi
HAVE_STRACE=0
if command -v strace >/dev/null 2>&1; then HAVE_STRACE=1; fi

now_ns() { date +%s%N; }

# --- The board --------------------------------------------------------------
. "$SRC/bench/ratio_board.sh"

# make_edge DIR: DIR/EDGE.BBS of awkward lines about the board's users;
# prints the name of user 8, whom the caller marks deleted before the run.
make_edge() {
  u() { sed -n "${1}p" "$DIR_USERS" | cut -f1; }
  DIR_USERS=$1/users.tsv
  lower=$(u 1 | tr 'A-Z' 'a-z')
  {
    printf '%s|11|12\r\n' "$lower"
    printf '%s  |13|14\r\n' "$(u 2)"
    printf 'Nobody Atall Here|15|16\r\n'
    printf '%s| 17 |  18\r\n' "$(u 3)"
    printf '|19|20\r\n'
    printf '%s|21\r\n' "$(u 4)"
    printf '%s|-1|70000\r\n' "$(u 5)"
    printf '%s|99999999999|5\n' "$(u 6)"
    printf '%s|31|32\r\n' "$(u 8)"
    printf 'Abcdefghijklmnopqrstuvwxyz Abcde|1|1\r\n'
    printf '%s|%s|3\r\n' "$(u 9)" "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000007"
    printf '%s\r\n' "$(u 10)"
    printf '%s\r|5|6\r\n' "$(u 11)"
    printf 'Ab\000c|1|2\r\n'
    printf '%s|+40|x\n' "$(u 12)"
    printf '%s|41|42\r\n\032' "$(u 13)"
    printf '%s|43|44\r\n' "$(u 14)"
  } >"$1/EDGE.BBS"
  u 8
}

# run DIR KEY [WRAPPER...] -- PROGRAM ARGS...: one run in DIR as the host
# starts talmerk (ZQPATH set, DIR current), standard output to DIR/out.KEY.
run() {
  d=$1
  k=$2
  shift 2
  (cd "$d" && ZQPATH=$d "$@" </dev/null >"$d/out.$k")
}

# not_found DIR KEY: the names the run of KEY did not find (the floor says
# so itself; talmerk logs each one).
not_found() {
  if [ "$2" = t ]; then
    grep -c 'Not Found in USER.CTL' "$1/TALMERK.LOG" || true
  else
    sed -n 's/.*, \([0-9]*\) not found$/\1/p' "$1/out.$2"
  fi
}

# program KEY: the command line of floor (i), floor (ii) or talmerk /S.
program() {
  case $1 in
    i) echo "$FLOOR" ;;
    ii) echo "$FLOOR --keep-open" ;;
    t) echo "$TALMERK /s" ;;
  esac
}

# args DIR KEY: the command line of KEY's run on the board in DIR.
args() {
  if [ "$2" = t ]; then program t; else echo "$(program "$2") $1"; fi
}

# time_runs DIR: REPEAT rounds of the three runs in turn, each from the
# original USER.CTL, so that a change in the machine's load falls on all
# three alike; the best wall time of each into DIR/best.KEY (ns), the
# USER.CTL it left into DIR/USER.CTL.KEY.
time_runs() {
  d=$1
  r=0
  while [ "$r" -lt "$REPEAT" ]; do
    for key in i ii t; do
      cp "$d/USER.CTL.orig" "$d/USER.CTL"
      rm -f "$d/TALMERK.LOG"
      t0=$(now_ns)
      # shellcheck disable=SC2046
      run "$d" "$key" $(args "$d" "$key")
      t1=$(now_ns)
      t=$((t1 - t0))
      if [ "$r" -eq 0 ] || [ "$t" -lt "$(cat "$d/best.$key")" ]; then echo "$t" >"$d/best.$key"; fi
      cp "$d/USER.CTL" "$d/USER.CTL.$key"
      not_found "$d" "$key" >"$d/notfound.$key"
    done
    r=$((r + 1))
  done
}

# profile DIR KEY: peak RSS (kB) into DIR/rss.KEY and the strace -c table
# into DIR/strace.KEY, each from its own run.
profile() {
  d=$1
  key=$2
  echo - >"$d/rss.$key"
  if [ "$HAVE_TIME" = 1 ]; then
    cp "$d/USER.CTL.orig" "$d/USER.CTL"
    rm -f "$d/TALMERK.LOG"
    # shellcheck disable=SC2046
    run "$d" "$key" /usr/bin/time -v -o "$d/time.$key" $(args "$d" "$key")
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$d/time.$key" >"$d/rss.$key"
  fi
  : >"$d/strace.$key"
  if [ "$HAVE_STRACE" = 1 ]; then
    cp "$d/USER.CTL.orig" "$d/USER.CTL"
    rm -f "$d/TALMERK.LOG"
    # shellcheck disable=SC2046
    run "$d" "$key" strace -c -f -o "$d/strace.$key" $(args "$d" "$key")
  fi
}

# calls DIR KEY: total, openat, close, read, write, lseek, fcntl, fstat,
# other: the strace -c counts of that run, summed by kind.
calls() {
  awk '
    $1 ~ /^[0-9.]+$/ && $NF != "total" {
      n = $4; s = $NF; tot += n
      if (s == "openat" || s == "open" || s == "openat2" || s == "creat") k["openat"] += n
      else if (s == "close") k["close"] += n
      else if (s == "read" || s == "pread64" || s == "readv" || s == "preadv") k["read"] += n
      else if (s == "write" || s == "pwrite64" || s == "writev" || s == "pwritev") k["write"] += n
      else if (s == "lseek") k["lseek"] += n
      else if (s == "fcntl") k["fcntl"] += n
      else if (s == "fstat" || s == "newfstatat" || s == "stat" || s == "lstat" || s == "statx") k["fstat"] += n
      else k["other"] += n
    }
    END {
      printf "%d %d %d %d %d %d %d %d %d\n", tot, k["openat"], k["close"], k["read"], k["write"],
             k["lseek"], k["fcntl"], k["fstat"], k["other"]
    }' "$1/strace.$2"
}

# same A B C: "identical" when the three files are equal byte for byte.
same() {
  if cmp -s "$1" "$2" && cmp -s "$1" "$3"; then echo identical; else echo DIFFER; fi
}

for n in $SIZES; do
  dir=$WORK/board$n
  mkdir -p "$dir"
  : >"$dir/ZQ.CNF"
  printf 'R BENCH OPERATOR x 2400 NONE\n' >"$dir/ZQUSER.BBS"
  ti=$(now_ns)
  make_board "$dir" "$n"
  "$ADMIN" create "$dir" >/dev/null
  "$ADMIN" import "$dir" "$dir/users.tsv" >/dev/null
  tb=$(now_ns)
  cp "$dir/USER.CTL" "$dir/USER.CTL.orig"
  slots=$(($(wc -c <"$dir/USER.IDX") / 6 - 1))

  time_runs "$dir"
  for key in i ii t; do profile "$dir" "$key"; done

  # The awkward lines, on a copy of the board with one user marked deleted.
  edge=$WORK/edge$n
  mkdir -p "$edge"
  cp "$dir/ZQ.CNF" "$dir/ZQUSER.BBS" "$dir/USER.IDX" "$dir/users.tsv" "$edge/"
  cp "$dir/USER.CTL.orig" "$edge/USER.CTL"
  deleted=$(make_edge "$edge")
  "$ADMIN" delete "$edge" "$deleted" >/dev/null
  mv "$edge/EDGE.BBS" "$edge/RATIO.BBS"
  cp "$edge/USER.CTL" "$edge/USER.CTL.orig"
  edge_nf=
  for key in i ii t; do
    cp "$edge/USER.CTL.orig" "$edge/USER.CTL"
    rm -f "$edge/TALMERK.LOG"
    # shellcheck disable=SC2046
    run "$edge" "$key" $(args "$edge" "$key")
    cp "$edge/USER.CTL" "$edge/USER.CTL.$key"
    edge_nf="$edge_nf${edge_nf:+, }$(not_found "$edge" "$key")"
  done

  read -r time_i <"$dir/best.i"
  read -r time_ii <"$dir/best.ii"
  read -r time_t <"$dir/best.t"
  read -r rss_i <"$dir/rss.i"
  read -r rss_ii <"$dir/rss.ii"
  read -r rss_t <"$dir/rss.t"
  read -r nf1 <"$dir/notfound.i"
  read -r nf2 <"$dir/notfound.ii"
  read -r nf3 <"$dir/notfound.t"
  calls_i=$(calls "$dir" i)
  calls_ii=$(calls "$dir" ii)
  calls_t=$(calls "$dir" t)

  printf '\n== %d lines: %d users in %d index slots (board built in %.1f s); best of %d runs\n' \
    "$n" "$n" "$slots" "$(awk -v a="$ti" -v b="$tb" 'BEGIN { print (b - a) / 1e9 }')" "$REPEAT"
  awk -v n="$n" -v ti="$time_i" -v tii="$time_ii" -v tt="$time_t" \
      -v ri="$rss_i" -v rii="$rss_ii" -v rt="$rss_t" \
      -v ci="$calls_i" -v cii="$calls_ii" -v ct="$calls_t" -v traced="$HAVE_STRACE" '
    function row(label, t, rss, c,    f, i, out) {
      split(c, f, " ")
      out = sprintf("%-18s %9.0f %8s", label, n / (t / 1e9), rss)
      if (traced == 1) {
        out = out sprintf(" %8.2f", f[1] / n)
        for (i = 2; i <= 9; i++) out = out sprintf(" %6.2f", f[i] / n)
      } else {
        out = out sprintf(" %8s", "-")
        for (i = 2; i <= 9; i++) out = out sprintf(" %6s", "-")
      }
      out = out sprintf("   %5.2f %5.2f", t / ti, t / tii)
      if (traced == 1) out = out sprintf("   %5.2f %5.2f", f[1] / fi[1], f[1] / fii[1])
      print out
    }
    BEGIN {
      split(ci, fi, " "); split(cii, fii, " ")
      printf "%-18s %9s %8s %8s %6s %6s %6s %6s %6s %6s %6s %6s   %-11s   %-11s\n", "", "lines/s", "peak RSS",
             "calls", "openat", "close", "read", "write", "lseek", "fcntl", "fstat", "other", "time/floor", "calls/floor"
      printf "%-18s %9s %8s %8s %6s %6s %6s %6s %6s %6s %6s %6s   %5s %5s   %5s %5s\n", "", "", "(kB)",
             "/line", "", "", "", "", "", "", "", "", "(i)", "(ii)", "(i)", "(ii)"
      row("floor (i)", ti, ri, ci)
      row("floor (ii)", tii, rii, cii)
      row("talmerk /S", tt, rt, ct)
    }'
  printf 'USER.CTL after floor (i), floor (ii), talmerk /S: %s (not found: %s, %s, %s)\n' \
    "$(same "$dir/USER.CTL.i" "$dir/USER.CTL.ii" "$dir/USER.CTL.t")" "$nf1" "$nf2" "$nf3"
  printf 'USER.CTL after the awkward lines: %s (not found: %s)\n' \
    "$(same "$edge/USER.CTL.i" "$edge/USER.CTL.ii" "$edge/USER.CTL.t")" "$edge_nf"
  if [ -n "${VERBOSE:-}" ] && [ "$HAVE_STRACE" = 1 ]; then
    for key in i ii t; do
      echo "-- strace -c, $key"
      cat "$dir/strace.$key"
    done
  fi
done
