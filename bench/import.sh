#!/bin/sh
# talmerk-admin import at board size, beside its floor: bench_import_floor
# (bench/import_floor.c) reads both files of the pair once and writes them
# once, the least a program can do to add the same users. For 1,000,
# 10,000 and 32,117 lines into a new pair (the last fills the index) it
# prints the best wall time of each over REPEAT interleaved runs, the
# system calls of each (all of them, strace -c -f, and those that name a
# file of the board, each a round trip on a share), the import's over the
# floor's, and whether USER.CTL and USER.IDX are byte for byte what the
# store's own adds (code 3, one call per line, bench_adds_reference) and
# the floor make of the same lines.
#
# Then the same on an sshfs mount of localhost (a private sshd on
# 127.0.0.1, the README's mount options) for SHARE_SIZES lines, where
# sshfs and sshd are installed (apt-get install sshfs openssh-server);
# skipped with a message otherwise.
#
#   bench/import.sh [BUILD_DIR]     (default: build-bench, see bench/build.sh)
#   SIZES="1000 10000 32117" REPEAT=5 SHARE_SIZES=10000 SHARE_REPEAT=3
#   ADMIN=/path/to/talmerk-admin bench/import.sh   (time another binary)
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
SIZES=${SIZES:-"1000 10000 32117"}
REPEAT=${REPEAT:-5}
SHARE_SIZES=${SHARE_SIZES:-10000}
SHARE_REPEAT=${SHARE_REPEAT:-3}

. "$SRC/bench/build.sh"
. "$SRC/bench/share_calls.sh"
bench_build "${1:-}" talmerk-admin bench_adds_reference bench_import_floor
ADMIN=${ADMIN:-$BUILD/talmerk-admin}
REFERENCE=$BUILD/bench/bench_adds_reference
FLOOR=$BUILD/bench/bench_import_floor

WORK=$(mktemp -d "${TMPDIR:-/tmp}/talmerk-import-XXXXXX")
SSHD_PID=
MOUNTED=
cleanup() {
  if [ -n "$MOUNTED" ]; then fusermount -u "$MOUNTED" 2>/dev/null || umount "$MOUNTED" 2>/dev/null || true; fi
  if [ -n "$SSHD_PID" ]; then kill "$SSHD_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

HAVE_STRACE=0
if command -v strace >/dev/null 2>&1; then HAVE_STRACE=1; fi

now_ns() { date +%s%N; }

"$ADMIN" create "$WORK/new" >/dev/null 2>&1 || { mkdir -p "$WORK/new" && "$ADMIN" create "$WORK/new" >/dev/null; }

# lines N FILE: N users as the import takes them, each a name of its own.
lines() {
  awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++)
    printf "CALLER %06d SURNAME%d\t%s\t%d\t%d\t%d\t%d\t0\n", i, i % 97, (i % 3 ? "R" : "S"), i % 500, i % 1700, i % 9, i % 11 }' >"$2"
}

# fresh DIR: a new pair in DIR, nothing else.
fresh() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$WORK/new/USER.CTL" "$WORK/new/USER.IDX" "$1/"
}

# run KEY DIR FILE NOTES [PREFIX...]: the import (i) or the floor (f) of
# FILE into DIR, its output into NOTES/out.KEY and NOTES/err.KEY.
run() {
  key=$1
  d=$2
  f=$3
  o=$4
  shift 4
  if [ "$key" = i ]; then "$@" "$ADMIN" import "$d" "$f" >"$o/out.$key" 2>"$o/err.$key" || true
  else "$@" "$FLOOR" "$d" "$f" >"$o/out.$key" 2>"$o/err.$key"; fi
}

# measure ROOT NOTES N REPEAT: best times (ns) of import and floor,
# interleaved, into NOTES/best.i and NOTES/best.f, the boards in ROOT/i and
# ROOT/f; then the calls of each into NOTES/calls.KEY ("all board").
measure() {
  root=$1
  notes=$2
  n=$3
  repeat=$4
  mkdir -p "$notes"
  r=0
  while [ "$r" -lt "$repeat" ]; do
    for key in i f; do
      fresh "$root/$key"
      t0=$(now_ns)
      run "$key" "$root/$key" "$WORK/users$n.tsv" "$notes"
      t1=$(now_ns)
      t=$((t1 - t0))
      if [ "$r" -eq 0 ] || [ "$t" -lt "$(cat "$notes/best.$key")" ]; then echo "$t" >"$notes/best.$key"; fi
    done
    r=$((r + 1))
  done
  for key in i f; do
    echo "- -" >"$notes/calls.$key"
    if [ "$HAVE_STRACE" = 1 ]; then
      fresh "$root/t$key"
      run "$key" "$root/t$key" "$WORK/users$n.tsv" "$notes" strace -c -f -o "$notes/strace.$key"
      all=$(awk '$NF == "total" { print $4 }' "$notes/strace.$key")
      fresh "$root/t$key"
      run "$key" "$root/t$key" "$WORK/users$n.tsv" "$notes" strace -f -y -o "$notes/trace.$key"
      board=$(share_calls "$root/t$key" "$notes/trace.$key" | wc -l | tr -d ' ')
      echo "$all $board" >"$notes/calls.$key"
    fi
  done
}

# report WHERE N ROOT NOTES: one line of the figures, and whether the
# files agree.
report() {
  where=$1
  n=$2
  root=$3
  notes=$4
  same=identical
  for f in USER.CTL USER.IDX; do
    cmp -s "$root/i/$f" "$WORK/want$n/$f" || same="DIFFERENT from the adds ($f)"
    cmp -s "$root/f/$f" "$WORK/want$n/$f" || same="$same; the floor DIFFERENT ($f)"
  done
  read -r ci_all ci_board <"$notes/calls.i"
  read -r cf_all cf_board <"$notes/calls.f"
  awk -v w="$where" -v n="$n" -v ti="$(cat "$notes/best.i")" -v tf="$(cat "$notes/best.f")" \
    -v ia="$ci_all" -v ib="$ci_board" -v fa="$cf_all" -v fb="$cf_board" -v same="$same" \
    -v out="$(tail -n 1 "$notes/out.i")" '
    function ratio(a, b) { return (b + 0 > 0 && a != "-") ? sprintf("%.2f", a / b) : "-" }
    function within(x) { return x == "-" ? "" : (x + 0 <= 3 ? "" : " OVER 3x") }
    BEGIN {
      rt = ratio(ti, tf); ra = ratio(ia, fa); rb = ratio(ib, fb)
      printf "%-6s %6d lines: import %8.1f ms, floor %8.1f ms, x%s%s; calls %s / %s all (x%s%s), %s / %s on the board (x%s%s); %s; %s\n",
        w, n, ti / 1e6, tf / 1e6, rt, within(rt), ia, fa, ra, within(ra), ib, fb, rb, within(rb), same, out
    }'
}

for n in $SIZES $SHARE_SIZES; do
  [ -f "$WORK/users$n.tsv" ] && continue
  lines "$n" "$WORK/users$n.tsv"
  fresh "$WORK/want$n"
  "$REFERENCE" "$WORK/want$n" "$WORK/users$n.tsv" >/dev/null
done

for n in $SIZES; do
  measure "$WORK/local$n" "$WORK/notes-local$n" "$n" "$REPEAT"
  report local "$n" "$WORK/local$n" "$WORK/notes-local$n"
done

# --- On a share: sshfs of localhost -------------------------------------------

# mount_sshfs: a private sshd on 127.0.0.1 serving $WORK/share at
# $WORK/mnt; the reason on standard output where it cannot be had.
mount_sshfs() {
  for tool in sshfs ssh-keygen fusermount; do
    command -v "$tool" >/dev/null 2>&1 || { echo "no $tool (apt-get install sshfs openssh-server)"; return 1; }
  done
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  [ -x "$sshd" ] || { echo "no sshd (apt-get install openssh-server)"; return 1; }
  [ -e /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
  k=$WORK/ssh
  mkdir -p "$k" "$WORK/share" "$WORK/mnt"
  chmod 700 "$k"
  ssh-keygen -q -t ed25519 -N '' -f "$k/host" && ssh-keygen -q -t ed25519 -N '' -f "$k/id"
  cp "$k/id.pub" "$k/authorized_keys"
  port=$((20000 + $$ % 20000))
  cat >"$k/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $k/host
AuthorizedKeysFile $k/authorized_keys
PasswordAuthentication no
PermitRootLogin prohibit-password
StrictModes no
PidFile $k/sshd.pid
Subsystem sftp internal-sftp
EOF
  mkdir -p /run/sshd 2>/dev/null || true
  "$sshd" -f "$k/sshd_config" -E "$k/sshd.log" || { echo "sshd did not start: $(tail -n 1 "$k/sshd.log")"; return 1; }
  sleep 1
  SSHD_PID=$(cat "$k/sshd.pid" 2>/dev/null || true)
  sshfs -p "$port" -o IdentityFile="$k/id",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes \
    -o dir_cache=no,attr_timeout=0,entry_timeout=0 "$(id -un)@127.0.0.1:$WORK/share" "$WORK/mnt" 2>"$k/sshfs.log" ||
    { echo "sshfs did not mount: $(tail -n 1 "$k/sshfs.log")"; return 1; }
  MOUNTED=$WORK/mnt
  echo mounted
}

why=$(mount_sshfs) || true
if [ "$why" != mounted ]; then
  echo "sshfs: skipped, $why"
  exit 0
fi
MOUNTED=$WORK/mnt
SSHD_PID=$(cat "$WORK/ssh/sshd.pid" 2>/dev/null || true)
for n in $SHARE_SIZES; do
  measure "$WORK/mnt/s$n" "$WORK/notes-sshfs$n" "$n" "$SHARE_REPEAT"
  report sshfs "$n" "$WORK/mnt/s$n" "$WORK/notes-sshfs$n"
done
