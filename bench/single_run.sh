#!/bin/sh
# One logoff run (/F) against a no-op C++ process, on a board whose
# directory and current directory hold ten files, and on one where both
# hold 20,000 unrelated files besides. Prints the mean time of a run and
# the system calls of one run; the two boards should cost the same.
#
# Then the round trips of a run on a share: on the guide's board (the
# board's directory "bbs" in lower case, its files in capitals, ZQPATH
# 'C:\BBS' through TALMERK_DRIVE_C) a /F downgrade, a /F that changes
# nothing, a /D and a /C are traced (strace -f -y), and the calls that name
# a file or descriptor under the drive's directory are counted, less those
# that never reach a file server (getcwd, lseek, fcntl F_GETFL, F_SETFL,
# F_GETFD). Beside each count, the floor: the calls that the run's own
# work needs, written out below call by call; each run should stay within
# 1.3 times it. Last the crowded drive: 20,000 unrelated entries in the
# drive's root and in the board's directory, the host files in lower case:
# each directory listed at most once a run, and the time (median of 40)
# against the plain board.
#
#   bench/single_run.sh [BUILD_DIR]     (default: build-bench, see bench/build.sh)
#   RUNS=500 bench/single_run.sh
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-300}
CROWD=${CROWD:-20000}

. "$SRC/bench/build.sh"
. "$SRC/bench/share_calls.sh"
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

# --- Round trips on the guide's board ----------------------------------------

if ! command -v strace >/dev/null 2>&1; then
  echo "strace is not installed: no call counts"
  exit 0
fi

make_readme_board() {  # DRIVE CASE FILLER_COUNT; CASE upper or lower for the host files
  drive=$1
  mkdir -p "$drive/bbs/node1"
  if [ "$2" = upper ]; then cnf=ZQ.CNF user=ZQUSER.BBS calls=CALLS.BBS; else cnf=zq.cnf user=zquser.bbs calls=calls.bbs; fi
  printf 'HF 14\nOF 15\nWF 2\nLR C:\\BBS\nLO C:\\BBS\n' >"$drive/bbs/$cnf"
  printf 'R JOHN SMITH 0 9600 NONE\n' >"$drive/bbs/$user"
  printf '41\n' >"$drive/bbs/$calls"
  "$ADMIN" create "$drive/bbs" >/dev/null
  "$ADMIN" add "$drive/bbs" "JOHN SMITH" --level R --up-k 100 --down-k 1500 >/dev/null
  "$ADMIN" add "$drive/bbs" "MARY JONES" --level R --up-k 10 --down-k 999 >/dev/null
  if [ "$2" = lower ]; then
    mv "$drive/bbs/USER.CTL" "$drive/bbs/user.ctl"
    mv "$drive/bbs/USER.IDX" "$drive/bbs/user.idx"
  fi
  i=0
  while [ "$i" -lt "$3" ]; do
    : >"$drive/f$i.dat"
    : >"$drive/bbs/f$i.dat"
    i=$((i + 1))
  done
}

# Traces one run from the node's directory into $WORK/trace.
trace_run() {  # DRIVE ARGS...
  drive=$1
  shift
  (cd "$drive/bbs/node1" && TALMERK_DRIVE_C=$drive ZQPATH='C:\BBS' \
    strace -f -y -o "$WORK/trace" "$TALMERK" "$@" </dev/null >/dev/null 2>&1) || true
}

# All calls of the trace, and those on the share.
count_trace() {  # DRIVE
  all=$(grep -cv ' +++ \| --- ' "$WORK/trace" || true)
  echo "$all $(share_calls "$1" "$WORK/trace" | wc -l | tr -d ' ')"
}

# Listings of a directory in the trace: opens of it as a directory.
listings() {  # DIR
  grep -c "open.*\"$1\", O_RDONLY[^\"]*O_DIRECTORY" "$WORK/trace" || true
}

# The floors, call by call: what each run's own work (its files read,
# locked and written) needs on the share. Each line is one call; "#" lines are left out of the count.
floor_common() {
  cat <<'END'
# the node's own work file, made, locked, let go and removed (a check that
# the node's directory is writable and takes locks)
openat2   @@$work$.{x}  create, new, no planted link
fcntl     @@$work$.{x}  lock
fcntl     @@$work$.{x}  unlock
close     @@$work$.{x}
openat2   node1         the directory, no planted link on the way
unlinkat  @@$work$.{x}
close     node1
# the drive's root, listed once: "BBS" is spelled "bbs" there
openat    drive root
getdents64 drive root
getdents64 drive root   its end
close     drive root
# ZQ.CNF, read once for all its keys
openat    ZQ.CNF
fstat     ZQ.CNF        a regular file, and its size
pread64   ZQ.CNF        to that size
close     ZQ.CNF
# ZQUSER.BBS
openat    ZQUSER.BBS
fstat     ZQUSER.BBS
pread64   ZQUSER.BBS
close     ZQUSER.BBS
END
}
floor_pair_open() {
  cat <<'END'
# the pair, opened under the link rule
openat2   USER.IDX
openat2   USER.CTL
fstat     USER.IDX      its slot count
pread64   USER.IDX      the caller's slot
END
}
floor_calls() {
  cat <<'END'
# CALLS.BBS: read, then replaced through a flushed file of the run's own
openat2   CALLS.BBS     read under the link rule
fstat     CALLS.BBS     a regular file, its size and bits
pread64   CALLS.BBS
close     CALLS.BBS
openat2   CALLS.BBS.<pid>-0.$$$  create, new, with the old file's bits
fstat     CALLS.BBS.<pid>-0.$$$  the bits the umask let through
pwrite64  CALLS.BBS.<pid>-0.$$$
fsync     CALLS.BBS.<pid>-0.$$$
close     CALLS.BBS.<pid>-0.$$$
openat2   bbs           the directory, no planted link on the way
renameat  CALLS.BBS.<pid>-0.$$$ over CALLS.BBS
fsync     bbs           the rename made durable
close     bbs
END
}
floor_record_read() {
  cat <<'END'
pread64   USER.CTL      the caller's record
END
}
floor_locked_record() {
  cat <<'END'
fcntl     USER.CTL      lock the record
pread64   USER.CTL      the caller's record
END
}
floor_write_back() {
  cat <<'END'
pwrite64  USER.CTL      the record
fsync     USER.CTL
fcntl     USER.CTL      unlock the record
END
}
floor_unlock() {
  cat <<'END'
fcntl     USER.CTL      unlock the record, nothing to write
END
}
floor_pair_close() {
  cat <<'END'
close     USER.CTL
close     USER.IDX
END
}
floor_log() {
  cat <<'END'
# TALMERK.LOG, not there yet: the board's directory is listed to be sure
openat    bbs
getdents64 bbs
getdents64 bbs          its end
close     bbs
openat2   TALMERK.LOG   append, made when missing, no planted link
fstat     TALMERK.LOG   a regular file
fcntl     TALMERK.LOG   lock
write     TALMERK.LOG   the line
fcntl     TALMERK.LOG   unlock
close     TALMERK.LOG
END
}
floor_of() {  # RUN
  case $1 in
    f_down) floor_common; floor_pair_open; floor_locked_record; floor_log; floor_write_back; floor_pair_close ;;
    f_same) floor_common; floor_pair_open; floor_locked_record; floor_unlock; floor_pair_close ;;
    d) floor_common; floor_calls; floor_pair_open; floor_record_read; floor_pair_close ;;
    c) floor_common; floor_pair_open; floor_locked_record; floor_write_back; floor_pair_close ;;
  esac
}
floor_count() { floor_of "$1" | grep -vc '^#'; }

run_args() {  # RUN
  case $1 in
    f_down) echo "/rR1,10 /fRS" ;;
    f_same) echo "/rR9999,99 /fRS" ;;
    d) echo "/rR1,10 /rP5,10 /d" ;;
    c) echo "/c" ;;
  esac
}
run_name() {
  case $1 in
    f_down) echo "/F downgrade" ;;
    f_same) echo "/F no change" ;;
    d) echo "/D" ;;
    c) echo "/C" ;;
  esac
}

echo
echo "Calls of one run on the guide's board (strace -f -y):"
printf '%-16s %7s %9s %7s %8s\n' "run" "calls" "on share" "floor" "x floor"
over=0
for run in f_down f_same d c; do
  drive=$WORK/readme-$run
  make_readme_board "$drive" upper 0
  # shellcheck disable=SC2046
  trace_run "$drive" $(run_args "$run")
  set -- $(count_trace "$drive")
  floor=$(floor_count "$run")
  x=$(awk -v a="$2" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
  awk -v x="$x" 'BEGIN { exit !(x > 1.3) }' && over=$((over + 1))
  printf '%-16s %7s %9s %7s %8s\n' "$(run_name "$run")" "$1" "$2" "$floor" "$x"
done
[ "$over" -eq 0 ] && echo "every run within 1.3x its floor" || echo "$over run(s) over 1.3x their floor"

# --- The crowded drive ------------------------------------------------------------

median_ms() {  # DRIVE ARGS...
  drive=$1
  shift
  i=0
  : >"$WORK/times"
  while [ "$i" -lt 40 ]; do
    t0=$(now)
    (cd "$drive/bbs/node1" && TALMERK_DRIVE_C=$drive ZQPATH='C:\BBS' "$TALMERK" "$@" </dev/null >/dev/null 2>&1) || true
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }' >>"$WORK/times"
    i=$((i + 1))
  done
  sort -n "$WORK/times" | awk '{ v[NR] = $1 } END { printf "%.3f", (v[20] + v[21]) / 2 }'
}

echo
echo "The crowded drive: $CROWD entries in the drive's root and in bbs, host files in lower case (/F downgrade):"
make_readme_board "$WORK/plain" lower 0
make_readme_board "$WORK/crowd" lower "$CROWD"
# A directory changed within the last two seconds is read again before a
# name is taken as missing from its kept listing (a change in the same
# tick of a coarse clock would not show): let the new boards settle, as a
# board's directories have between calls.
sleep 2
trace_run "$WORK/plain" /rR1,10 /fRS
set -- $(count_trace "$WORK/plain")
plain_share=$2
plain_dents=$(grep -c "getdents64(.*$WORK/plain" "$WORK/trace" || true)
trace_run "$WORK/crowd" /rR1,10 /fRS
set -- $(count_trace "$WORK/crowd")
crowd_share=$2
root_lists=$(listings "$WORK/crowd")
bbs_lists=$(listings "$WORK/crowd/bbs")
dents=$(grep -c "getdents64(.*$WORK/crowd" "$WORK/trace" || true)
plain_ms=$(median_ms "$WORK/plain" /rR1,10 /fRS)
crowd_ms=$(median_ms "$WORK/crowd" /rR1,10 /fRS)
printf '  listings: root %s, bbs %s (at most 1 each)\n' "$root_lists" "$bbs_lists"
printf '  calls on the share: plain %s, crowded %s (getdents64: plain %s, crowded %s)\n' "$plain_share" "$crowd_share" \
  "$plain_dents" "$dents"
printf '  the rest: plain %s, crowded %s (at most the plain board'"'"'s)\n' "$((plain_share - plain_dents))" \
  "$((crowd_share - dents))"
printf '  median of 40: plain %s ms, crowded %s ms (%sx, at most 1.5x)\n' "$plain_ms" "$crowd_ms" \
  "$(awk -v a="$crowd_ms" -v b="$plain_ms" 'BEGIN { printf "%.2f", a / b }')"
