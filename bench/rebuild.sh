#!/bin/sh
# The index swaps at board size, in round trips: `talmerk-admin rebuild` of
# a board of 32,117 users, and an import whose first line grows the index
# into its largest size (16,127 to 32,117 slots). Each is traced with
# strace -f -y, and the calls that name a file or descriptor under the
# board's directory are counted, less those that never reach a file server
# (getcwd, lseek, fcntl F_GETFL, F_SETFL, F_GETFD). Beside each count, the
# floor: reading both files of the pair once, written out below call by
# call for the files as they stand; each swap should stay within 3 times it.
# The growth's own calls are those from the growing add's last write to
# the open of the new index; the same import again into the grown board,
# where no growth comes, shows what the lines cost without it.
#
# Then the bytes: every board is made, imported, rebuilt and grown again by
# the talmerk-admin of commit 12177d0 (the last one before these swaps were
# cut down), built from that commit into the bench build's directory
# (ref-12177d0, kept between runs), and USER.CTL and USER.IDX must be the
# same byte for byte. The reference is built from the repository's own
# history rather than compared with committed digests, so the boards can
# change shape without anyone deriving digests again; without git or that
# commit the comparison is skipped with a message.
#
#   bench/rebuild.sh [BUILD_DIR]     (default: build-bench, see bench/build.sh)
#   ADMIN=/path/to/talmerk-admin bench/rebuild.sh   (count another binary)
#   WHOLE_IMPORT=1 bench/rebuild.sh  (also trace an import of 32,117 lines
#                                     into a new pair: about 1.4 million
#                                     calls, nearly all the adds' own, and a
#                                     few minutes under strace)
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
USERS=32117
GROW_AT=12095   # an index of 16,127 slots grows when an add passes 3/4 of it
REF_COMMIT=12177d0

. "$SRC/bench/build.sh"
. "$SRC/bench/share_calls.sh"
bench_build "${1:-}" talmerk-admin
ADMIN=${ADMIN:-$BUILD/talmerk-admin}

if ! command -v strace >/dev/null 2>&1; then
  echo "strace is not installed: no call counts (apt-get install strace)"
  exit 0
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/talmerk-rebuild-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The reference talmerk-admin, or "" where it cannot be had.
REF_ADMIN=
REF_DIR=$BUILD/ref-$REF_COMMIT
if [ -x "$REF_DIR/build/talmerk-admin" ]; then
  REF_ADMIN=$REF_DIR/build/talmerk-admin
elif command -v git >/dev/null 2>&1 && git -C "$SRC" cat-file -e "$REF_COMMIT^{commit}" 2>/dev/null; then
  rm -rf "$REF_DIR"
  mkdir -p "$REF_DIR/src"
  git -C "$SRC" archive "$REF_COMMIT" | tar -x -C "$REF_DIR/src"
  _gen=
  if command -v ninja >/dev/null 2>&1; then _gen="-G Ninja"; fi
  # shellcheck disable=SC2086
  if cmake -S "$REF_DIR/src" -B "$REF_DIR/build" $_gen -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$REF_DIR/build" --target talmerk-admin >/dev/null; then
    REF_ADMIN=$REF_DIR/build/talmerk-admin
  else
    echo "the talmerk-admin of $REF_COMMIT does not build: no byte comparison" >&2
  fi
else
  echo "no git history with commit $REF_COMMIT: no byte comparison" >&2
fi

# Lines FIRST..LAST of the users' import file: two-word names, as talmerk
# takes a caller's name from ZQUSER.BBS.
users() {  # FIRST LAST
  awk -v a="$1" -v b="$2" 'BEGIN { for (i = a; i <= b; i++)
    printf "CALLER%06d SURNAME%d\t%s\t%d\t%d\t%d\t%d\t0\n", i, i % 97, (i % 3 ? "R" : "S"), i % 500, i % 1700, i % 9, i % 11 }'
}

# The board of 32,117 users, made by ADMIN in DIR: 32,017 imported (the
# index grows through every size), every 320th of them deleted, then 100
# more whose adds take the deleted places over, so a rebuild has given-away
# slots to drop.
make_full_board() {  # ADMIN DIR
  mkdir -p "$2"
  "$1" create "$2" >/dev/null
  users 1 $((USERS - 100)) >"$WORK/first.tsv"
  "$1" import "$2" "$WORK/first.tsv" >/dev/null
  i=320
  while [ "$i" -le $((USERS - 100)) ]; do
    "$1" delete "$2" "$(printf 'CALLER%06d SURNAME%d' "$i" $((i % 97)))" >/dev/null
    i=$((i + 320))
  done
  users $((USERS - 99)) "$USERS" >"$WORK/last.tsv"
  "$1" import "$2" "$WORK/last.tsv" >/dev/null
}

# Traces a command into $WORK/trace.
trace() { strace -f -y -o "$WORK/trace" "$@" >/dev/null 2>&1 || true; }

# The calls of the trace on the board's directory.
count_trace() {  # DIR
  share_calls "$1" "$WORK/trace" | wc -l | tr -d ' '
}

# The calls of the growth inside the traced import: from the one after the
# growing add's last write (its header, 6 bytes at 0) to the open of the new
# index after the rename.
count_growth() {  # DIR
  share_calls "$1" "$WORK/trace" | awk '
    { n++ }
    start == 0 && /pwrite64\(.*USER\.IDX>, .*, 6, 0\) = 6/ { header = n }
    start == 0 && /USER\.NDX/ { start = header + 1 }
    start > 0 && /renameat/ { renamed = 1 }
    renamed && end == 0 && /openat2\(.*USER\.IDX"/ { end = n }
    END { print (start > 0 && end > 0) ? end - start + 1 : "unknown" }'
}

# The floor, call by call: each file of the pair read once, whole, in reads
# of at most 1 MiB. Each line is one call; "#" lines are left out.
floor_file() {  # NAME SIZE
  echo "openat    $1"
  echo "fstat     $1          its size"
  reads=$((($2 + 1048575) / 1048576))
  [ "$reads" -gt 0 ] || reads=1
  n=1
  while [ "$n" -le "$reads" ]; do
    echo "pread64   $1          MiB $n of $reads"
    n=$((n + 1))
  done
  echo "close     $1"
}
size_of() { wc -c <"$1" | tr -d ' '; }
floor_of() {  # DIR
  echo "# USER.CTL and USER.IDX as they stand, each read once"
  floor_file USER.CTL "$(size_of "$1/USER.CTL")"
  floor_file USER.IDX "$(size_of "$1/USER.IDX")"
}
floor_count() { floor_of "$1" | grep -vc '^#'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Byte comparison of two boards' pairs: "identical" or what differs.
compare() {  # DIR_A DIR_B
  same=identical
  for f in USER.CTL USER.IDX; do
    cmp -s "$1/$f" "$2/$f" || same="DIFFERENT ($f)"
  done
  echo "$same"
}

echo "Making the board of $USERS users..."
make_full_board "$ADMIN" "$WORK/full"
if [ -n "$REF_ADMIN" ]; then
  make_full_board "$REF_ADMIN" "$WORK/ref-full"
  made_same=$(compare "$WORK/full" "$WORK/ref-full")
fi
mkdir "$WORK/rebuilt"
cp -p "$WORK/full/USER.CTL" "$WORK/full/USER.IDX" "$WORK/rebuilt/"

echo
printf '%-44s %7s %7s %8s\n' "" "calls" "floor" "x floor"
over=0

# (a) the rebuild
floor=$(floor_count "$WORK/rebuilt")
trace "$ADMIN" rebuild "$WORK/rebuilt"
calls=$(count_trace "$WORK/rebuilt")
x=$(ratio "$calls" "$floor")
awk -v x="$x" 'BEGIN { exit !(x > 3) }' && over=$((over + 1))
printf '%-44s %7s %7s %8s\n' "rebuild, $USERS users" "$calls" "$floor" "$x"

# (b) the growth into the largest index, inside an import of 5 lines, and
# the same import again into the grown board
mkdir "$WORK/grow"
"$ADMIN" create "$WORK/grow" >/dev/null
users 1 "$GROW_AT" >"$WORK/grow.tsv"
"$ADMIN" import "$WORK/grow" "$WORK/grow.tsv" >/dev/null
cp -rp "$WORK/grow" "$WORK/grow-start"
users $((GROW_AT + 1)) $((GROW_AT + 5)) >"$WORK/five.tsv"
users $((GROW_AT + 6)) $((GROW_AT + 10)) >"$WORK/five-more.tsv"
floor=$(floor_count "$WORK/grow")
slots_before=$(($(size_of "$WORK/grow/USER.IDX") / 6 - 1))
trace "$ADMIN" import "$WORK/grow" "$WORK/five.tsv"
with_growth=$(count_trace "$WORK/grow")
growth=$(count_growth "$WORK/grow")
slots_after=$(($(size_of "$WORK/grow/USER.IDX") / 6 - 1))
trace "$ADMIN" import "$WORK/grow" "$WORK/five-more.tsv"
without=$(count_trace "$WORK/grow")
printf '%-44s %7s\n' "import of 5 lines, the first grows the index" "$with_growth"
printf '%-44s %7s\n' "the next 5 lines, no growth" "$without"
x=unknown
if [ "$growth" != unknown ]; then
  x=$(ratio "$growth" "$floor")
  awk -v x="$x" 'BEGIN { exit !(x > 3) }' && over=$((over + 1))
fi
printf '%-44s %7s %7s %8s\n' "the growth, $slots_before to $slots_after slots" "$growth" "$floor" "$x"
[ "$over" -eq 0 ] && echo "both swaps within 3x their floor" || echo "$over swap(s) over 3x their floor"

if [ "${WHOLE_IMPORT:-0}" = 1 ]; then
  mkdir "$WORK/whole"
  "$ADMIN" create "$WORK/whole" >/dev/null
  users 1 "$USERS" >"$WORK/whole.tsv"
  trace "$ADMIN" import "$WORK/whole" "$WORK/whole.tsv"
  calls=$(count_trace "$WORK/whole")
  printf '%-44s %7s  (%s a line)\n' "import of $USERS lines into a new pair" "$calls" \
    "$(awk -v a="$calls" -v n="$USERS" 'BEGIN { printf "%.1f", a / n }')"
fi

# (c) the bytes against the reference
echo
if [ -z "$REF_ADMIN" ]; then
  echo "bytes: not compared (no reference talmerk-admin)"
  exit 0
fi
"$REF_ADMIN" rebuild "$WORK/ref-full" >/dev/null
mkdir "$WORK/ref-grow"
cp -p "$WORK/grow-start/USER.CTL" "$WORK/grow-start/USER.IDX" "$WORK/ref-grow/"
"$REF_ADMIN" import "$WORK/ref-grow" "$WORK/five.tsv" >/dev/null
"$REF_ADMIN" import "$WORK/ref-grow" "$WORK/five-more.tsv" >/dev/null
printf 'bytes against the talmerk-admin of %s:\n' "$REF_COMMIT"
printf '  the board made by import, delete, import: %s\n' "$made_same"
printf '  after the rebuild:                        %s\n' "$(compare "$WORK/rebuilt" "$WORK/ref-full")"
printf '  after the imports with the growth:        %s\n' "$(compare "$WORK/grow" "$WORK/ref-grow")"
