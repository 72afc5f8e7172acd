#!/bin/sh
# The programs of another commit beside this tree's, run by run. Five runs:
# a /F downgrade and a /D on the guide's board, a /S of 6,000 lines, an
# import of 10,000 lines into a new pair and a rebuild at 32,117 users.
# Each is timed PAIRS times in turn (the other commit's and this tree's,
# on boards made alike, which goes first changing every pair), and the ratio of each pair's wall times is taken,
# so that the machine's drift falls on both alike; printed are the median
# ratio (this tree over the other, below 1 faster) with the lowest and
# highest, then the calls of one run of each (strace -c -f) and those that
# name a file of its board (strace -f -y, counted by bench/share_calls.sh).
# A /F or /D is timed as 20 runs and a rebuild as 10, they are so short;
# an import's timing includes the copy of the new pair it needs.
#
#   bench/side_by_side.sh [COMMIT [BUILD_DIR]]   (default: a10abfb, build-bench)
#   PAIRS=40 bench/side_by_side.sh
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
REF_COMMIT=${1:-a10abfb}
PAIRS=${PAIRS:-40}

. "$SRC/bench/build.sh"
. "$SRC/bench/share_calls.sh"
. "$SRC/bench/ratio_board.sh"
bench_build "${2:-}" talmerk talmerk-admin
NEW=$BUILD

# The other commit's programs, built from the repository's own history.
REF=$BUILD/ref-$REF_COMMIT
if [ ! -x "$REF/build/talmerk" ] || [ ! -x "$REF/build/talmerk-admin" ]; then
  rm -rf "$REF"
  mkdir -p "$REF/src"
  git -C "$SRC" archive "$REF_COMMIT" | tar -x -C "$REF/src"
  _gen=
  if command -v ninja >/dev/null 2>&1; then _gen="-G Ninja"; fi
  # shellcheck disable=SC2086
  cmake -S "$REF/src" -B "$REF/build" $_gen -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$REF/build" --target talmerk talmerk-admin >/dev/null
fi
OLD=$REF/build

WORK=$(mktemp -d "${TMPDIR:-/tmp}/talmerk-sbs-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ADMIN=$NEW/talmerk-admin

users() {  # FIRST LAST
  awk -v a="$1" -v b="$2" 'BEGIN { for (i = a; i <= b; i++)
    printf "CALLER%06d SURNAME%d\t%s\t%d\t%d\t%d\t%d\t0\n", i, i % 97, (i % 3 ? "R" : "S"), i % 500, i % 1700, i % 9, i % 11 }'
}

# The boards, made once by this tree's talmerk-admin (both write the pair
# byte for byte alike), then copied for each program.
mkdir -p "$WORK/fd/bbs/node1" "$WORK/s" "$WORK/full" "$WORK/newpair"
printf 'HF 14\nOF 15\nWF 2\nLR C:\\BBS\nLO C:\\BBS\n' >"$WORK/fd/bbs/ZQ.CNF"
printf 'R JOHN SMITH 0 9600 NONE\n' >"$WORK/fd/bbs/ZQUSER.BBS"
printf '41\n' >"$WORK/fd/bbs/CALLS.BBS"
"$ADMIN" create "$WORK/fd/bbs" >/dev/null
"$ADMIN" add "$WORK/fd/bbs" "JOHN SMITH" --level R --up-k 100 --down-k 1500 >/dev/null
"$ADMIN" add "$WORK/fd/bbs" "MARY JONES" --level R --up-k 10 --down-k 999 >/dev/null
: >"$WORK/s/ZQ.CNF"
printf 'R BENCH OPERATOR x 2400 NONE\n' >"$WORK/s/ZQUSER.BBS"
make_board "$WORK/s" 6000
"$ADMIN" create "$WORK/s" >/dev/null
"$ADMIN" import "$WORK/s" "$WORK/s/users.tsv" >/dev/null
"$ADMIN" create "$WORK/full" >/dev/null
users 1 32017 >"$WORK/first.tsv"
"$ADMIN" import "$WORK/full" "$WORK/first.tsv" >/dev/null
i=320
while [ "$i" -le 32017 ]; do
  "$ADMIN" delete "$WORK/full" "$(printf 'CALLER%06d SURNAME%d' "$i" $((i % 97)))" >/dev/null
  i=$((i + 320))
done
users 32018 32117 >"$WORK/last.tsv"
"$ADMIN" import "$WORK/full" "$WORK/last.tsv" >/dev/null
"$ADMIN" create "$WORK/newpair" >/dev/null
users 1 10000 >"$WORK/import.tsv"
for side in old new; do
  for b in fd s full; do cp -R "$WORK/$b" "$WORK/$side-$b"; done
  mkdir -p "$WORK/$side-imp"
done

# The arguments of a /F downgrade (f) or a /D (d).
run_args() {
  if [ "$1" = f ]; then echo "/rR1,10 /fRS"; else echo "/rR1,10 /rP5,10 /d"; fi
}

# run SIDE RUN: one timing of RUN by SIDE's programs, its output thrown away.
run() {
  if [ "$1" = old ]; then bin=$OLD; else bin=$NEW; fi
  d=$WORK/$1
  n=0
  case $2 in
    f | d)
      # shellcheck disable=SC2046
      set -- $(run_args "$2")
      while [ "$n" -lt 20 ]; do
        (cd "$d-fd/bbs/node1" && TALMERK_DRIVE_C=$d-fd ZQPATH='C:\BBS' "$bin/talmerk" "$@") || true
        n=$((n + 1))
      done ;;
    s) (cd "$d-s" && ZQPATH=$d-s "$bin/talmerk" /s) ;;
    imp)
      cp "$WORK/newpair/USER.CTL" "$WORK/newpair/USER.IDX" "$d-imp/"
      "$bin/talmerk-admin" import "$d-imp" "$WORK/import.tsv" ;;
    reb)
      while [ "$n" -lt 10 ]; do
        "$bin/talmerk-admin" rebuild "$d-full"
        n=$((n + 1))
      done ;;
  esac
}
now_ns() { date +%s%N; }
timed() {  # SIDE RUN: the wall nanoseconds of one timing
  t0=$(now_ns)
  run "$1" "$2" </dev/null >/dev/null 2>&1
  t1=$(now_ns)
  echo $((t1 - t0))
}

# trace SIDE RUN: "all board" calls of one run (for /F, /D and a rebuild, one
# of the runs a timing makes).
trace() {
  if [ "$1" = old ]; then bin=$OLD; else bin=$NEW; fi
  d=$WORK/$1
  case $2 in
    f | d)
      # shellcheck disable=SC2046
      set -- $(run_args "$2")
      dir=$d-fd
      (cd "$dir/bbs/node1" && TALMERK_DRIVE_C=$dir ZQPATH='C:\BBS' strace -c -f -o "$WORK/count" "$bin/talmerk" "$@")
      (cd "$dir/bbs/node1" && TALMERK_DRIVE_C=$dir ZQPATH='C:\BBS' strace -f -y -o "$WORK/trace" "$bin/talmerk" "$@") ;;
    s)
      dir=$d-s
      (cd "$dir" && ZQPATH=$dir strace -c -f -o "$WORK/count" "$bin/talmerk" /s)
      (cd "$dir" && ZQPATH=$dir strace -f -y -o "$WORK/trace" "$bin/talmerk" /s) ;;
    imp)
      dir=$d-imp
      cp "$WORK/newpair/USER.CTL" "$WORK/newpair/USER.IDX" "$dir/"
      strace -c -f -o "$WORK/count" "$bin/talmerk-admin" import "$dir" "$WORK/import.tsv"
      cp "$WORK/newpair/USER.CTL" "$WORK/newpair/USER.IDX" "$dir/"
      strace -f -y -o "$WORK/trace" "$bin/talmerk-admin" import "$dir" "$WORK/import.tsv" ;;
    reb)
      dir=$d-full
      strace -c -f -o "$WORK/count" "$bin/talmerk-admin" rebuild "$dir"
      strace -f -y -o "$WORK/trace" "$bin/talmerk-admin" rebuild "$dir" ;;
  esac </dev/null >/dev/null 2>&1 || true
  echo "$(awk '$NF == "total" { print $4 }' "$WORK/count") $(share_calls "$dir" "$WORK/trace" | wc -l | tr -d ' ')"
}

name() {
  case $1 in
    f) echo "/F downgrade" ;;
    d) echo "/D" ;;
    s) echo "/S, 6,000 lines" ;;
    imp) echo "import, 10,000 lines" ;;
    reb) echo "rebuild, 32,117 users" ;;
  esac
}

HAVE_STRACE=0
if command -v strace >/dev/null 2>&1; then HAVE_STRACE=1; fi
echo "this tree over $REF_COMMIT, $PAIRS pairs each (median ratio, lowest, highest; calls: $REF_COMMIT, now)"
printf '%-24s %7s %7s %7s %17s %17s\n' run median low high calls "on the board"
for r in f d s imp reb; do
  run old "$r" </dev/null >/dev/null 2>&1 || true  # a run of each first: the boards settle, the caches fill
  run new "$r" </dev/null >/dev/null 2>&1 || true
  : >"$WORK/ratios"
  p=0
  while [ "$p" -lt "$PAIRS" ]; do
    # Which goes first changes every pair: the second of two runs in a row
    # can find the machine warmer.
    if [ $((p % 2)) -eq 0 ]; then
      a=$(timed old "$r")
      b=$(timed new "$r")
    else
      b=$(timed new "$r")
      a=$(timed old "$r")
    fi
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", b / a }' >>"$WORK/ratios"
    p=$((p + 1))
  done
  stats=$(sort -n "$WORK/ratios" | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[int((NR + 1) / 2)], v[1], v[NR] }')
  calls="- - - -"
  if [ "$HAVE_STRACE" -eq 1 ]; then calls="$(trace old "$r") $(trace new "$r")"; fi
  # shellcheck disable=SC2086
  set -- $stats $calls
  printf '%-24s %7s %7s %7s %17s %17s\n' "$(name "$r")" "$1" "$2" "$3" "$4, $6" "$5, $7"
done
