#!/bin/bash
# Runs inside the virtual machine of scripts/share-vm-test, as its first
# process, on the host's root (read only). Serves a tmpfs over NFS and SMB,
# mounts it as two stations, each in a network namespace of its own, and on
# each share runs share-check, test_e2e and the two-station load. Writes its
# findings to the scratch area: report (everything worth reading) and
# summary (one line per share: "<share>: PASS|FAIL ..."), then powers off.
set -uo pipefail
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export LC_ALL=C HOME=/root TZ=UTC

OUT=/run/out
SERVER_A=10.231.1.1 STATION_A=10.231.1.2
SERVER_B=10.231.2.1 STATION_B=10.231.2.2
# A password of this run's own for the guest's one Samba user: the guest
# has no network card, but no password is built in.
SMB_PASSWORD="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
E2E_LEFT_OUT=HostileBoardE2E.EveryCommandRefusesEveryPlantAtOnceShowingAndChangingNothing

poweroff_now() {
  sync
  umount "$OUT" 2>/dev/null
  /bin/busybox poweroff -f
}
trap poweroff_now EXIT

# --- writable places over the read-only root ----------------------------------
mount -t tmpfs -o mode=755 run /run
mkdir -p "$OUT"
mount -t 9p -o trans=virtio,version=9p2000.L scratch "$OUT" || exit 1
# shellcheck disable=SC1091
. "$OUT/args"
REPORT="$OUT/report" SUMMARY="$OUT/summary"
: >"$REPORT"
: >"$SUMMARY"
for dir in /tmp /var/tmp /var/log /var/lib/nfs /var/lib/samba /var/cache/samba /mnt /srv; do
  mount -t tmpfs -o mode=1777 tmp "$dir"
done
mkdir -p /var/lib/nfs/sm /var/lib/nfs/sm.bak /run/rpcbind /srv/share
mount -t tmpfs -o size=1g share /srv/share
hostname server
ip link set lo up
# /etc and the build directory writable, their changes kept in memory:
# test_e2e adds users and groups and installs the build (cmake's install
# writes beside it).
for dir in /etc "$BUILD"; do
  mkdir -p "/run/overlay$dir/upper" "/run/overlay$dir/work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=/run/overlay$dir/upper,workdir=/run/overlay$dir/work" "$dir"
done
printf '127.0.0.1 localhost server\n%s server-a\n%s station-sa\n%s server-b\n%s station-sb\n' \
  "$SERVER_A" "$STATION_A" "$SERVER_B" "$STATION_B" >/etc/hosts
# Names resolve from that file; no name server is asked (statd and smbd
# look up their peers).
rm -f /etc/resolv.conf
: >/etc/resolv.conf
mkdir -p /var/log/samba

log() { echo "$*" >>"$REPORT"; }
section() { log ""; log "== $*"; }

# --- two stations, each in a network namespace of its own ---------------------
# A veth pair per station; the server keeps the root namespace. Nothing has
# a route out: the machine has no network card.
make_station() {
  local name="$1" server="$2" station="$3"
  ip netns add "$name"
  ip link add "$name-srv" type veth peer name eth0 netns "$name"
  ip addr add "$server/24" dev "$name-srv"
  ip link set "$name-srv" up
  ip -n "$name" link set lo up
  ip -n "$name" addr add "$station/24" dev eth0
  ip -n "$name" link set eth0 up
  # The station's own rpcbind and statd, which its NFSv3 lock manager asks;
  # ip netns exec gives them a mount namespace of their own, so their /run
  # and state are theirs.
  ip netns exec "$name" sh -c '
    mount -t tmpfs run /run && mkdir -p /run/rpcbind &&
    mount -t tmpfs nfs /var/lib/nfs && mkdir -p /var/lib/nfs/sm /var/lib/nfs/sm.bak &&
    rpcbind && rpc.statd --no-notify'
}

# --- the server -------------------------------------------------------------
start_nfs_server() {
  mount -t nfsd nfsd /proc/fs/nfsd
  # No rpcbind socket where the kernel looks for one (/run/rpcbind.sock, in
  # the first mount namespace whatever the network namespace): a station's
  # lock manager would register there, with the server's rpcbind, and the
  # server's would be lost. Each network namespace's kernel then asks its
  # own rpcbind over the loopback.
  unshare -m sh -c 'mount -t tmpfs run /run && mkdir -p /run/rpcbind && exec rpcbind'
  rpc.statd --no-notify
  # fsid=0: the export is NFSv4's root (the guest's own root, 9p, cannot be
  # exported to stand above it).
  exportfs -o rw,sync,no_root_squash,no_subtree_check,insecure,fsid=0 "*:/srv/share"
  rpc.mountd
  # Short grace periods: the load starts seconds after the server does.
  sysctl -q fs.nfs.nlm_grace_period=10 2>/dev/null
  rpc.nfsd --grace-time 10 --lease-time 10 -V 3 -V 4.2 8
}

# The settings being tried, one a line, in [global]: a share's setting
# there is every share's default, and global ones count only there.
samba_settings() {
  [ -z "$SAMBA_SETTINGS" ] || echo "$SAMBA_SETTINGS" | tr ';' '\n' | sed 's/^ */  /'
}

start_samba() {
  local dir=/run/samba
  mkdir -p "$dir"/{private,lock,state,cache,pid,ncalrpc}
  cat >"$dir/smb.conf" <<EOF
[global]
  server role = standalone server
  interfaces = $SERVER_A $SERVER_B
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  server min protocol = SMB3
  private dir = $dir/private
  lock directory = $dir/lock
  state directory = $dir/state
  cache directory = $dir/cache
  pid directory = $dir/pid
  ncalrpc dir = $dir/ncalrpc
  log file = /var/log/samba.%m
  log level = 1
  load printers = no
  printing = bsd
  printcap name = /dev/null
  passdb backend = tdbsam
$(samba_settings)
[board]
  path = /srv/share/smb
  read only = no
EOF
  mkdir -p /srv/share/smb
  printf '%s\n%s\n' "$SMB_PASSWORD" "$SMB_PASSWORD" | smbpasswd -c "$dir/smb.conf" -s -a root >/dev/null
  smbd -D -s "$dir/smb.conf"
}

# --- mounts -------------------------------------------------------------------
# mount_share SHARE STATION MOUNTPOINT: the mount is made from the station's
# network namespace (and its own host name, which NFSv4 puts in its client
# id) and stands in the common mount namespace.
mount_share() {
  local share="$1" station="$2" point="$3" server
  [ "$station" = sa ] && server="$SERVER_A" || server="$SERVER_B"
  mkdir -p "$point"
  local command
  case "$share" in
    nfs3) command="mount -t nfs -o vers=3,proto=tcp,hard $server:/srv/share/nfs3 $point" ;;
    nfs42) command="mount -t nfs -o vers=4.2,proto=tcp,hard $server:/nfs42 $point" ;;
    smb) command="mount -t cifs //$server/board $point -o username=root,password=$SMB_PASSWORD,$CIFS_OPTIONS" ;;
  esac
  nsenter --net="/run/netns/$station" unshare --uts sh -c "hostname station-$station && $command"
}

mount_options() { awk -v p="$1" '$2 == p { print $3 " " $4 }' /proc/mounts; }

# --- what runs on each share --------------------------------------------------
run_share_check() {
  local a="$1" b="$2" status held
  mkdir -p "$a/share-check"
  log "share-check on station A ($a/share-check):"
  # From the share, as a node starts there: share-check tries its work file
  # in the current directory.
  cd "$a/share-check" || return
  timeout 120 "$BUILD/talmerk-admin" share-check "$a/share-check" >"$OUT/share-check.out" 2>&1
  status=$?
  sed 's/^/    /' "$OUT/share-check.out" >>"$REPORT"
  log "  exit status $status"
  # A lock held through station B's mount, asked about through A's.
  "$BUILD/talmerk-admin" share-check --hold 60 "$b/share-check" >"$OUT/hold.out" 2>&1 &
  local holder=$!
  sleep 3
  timeout 120 "$BUILD/talmerk-admin" share-check "$a/share-check" >"$OUT/share-check2.out" 2>&1
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  held="$(grep '^held lock' "$OUT/share-check2.out")"
  cd / || return
  log "with a lock held through station B: ${held:-no held-lock line}"
  SHARE_CHECK_STATUS=$status
  case "$held" in *": yes"*) HELD_SEEN=1 ;; *) HELD_SEEN=0 ;; esac
}

run_e2e() {
  local dir="$1/e2e" status
  mkdir -p "$dir"
  # Left out: the hostile-board matrix gives each command 5 seconds, and a
  # 2 GiB sparse RATIO.BBS read over the share by an emulated CPU takes
  # longer; it is no fault of the share.
  TMPDIR="$dir" timeout 900 "$BUILD/tests/test_e2e" --gtest_filter="-$E2E_LEFT_OUT" >"$OUT/e2e-$SHARE.out" 2>&1
  status=$?
  log "test_e2e with TMPDIR=$dir (all but $E2E_LEFT_OUT): exit status $status"
  grep -E '^\[  (PASSED|FAILED) +\]|tests? ran' "$OUT/e2e-$SHARE.out" | sed 's/^/    /' >>"$REPORT"
  E2E_STATUS=$status
}

run_load() {
  local a="$1" b="$2" status admin_dir=()
  mkdir -p "$a/load"
  # talmerk-admin on the server's own directory where the stations' mounts
  # refuse it.
  [ "$ADMIN_ON_SERVER" -eq 1 ] && admin_dir=(--admin-dir "/srv/share/$SHARE/load")
  timeout $((SECONDS_LOAD + 300)) python3 "$ROOT/tests/vm/load.py" --talmerk "$BUILD/talmerk" \
    --admin "$BUILD/talmerk-admin" --station-a "$a/load" --station-b "$b/load" \
    --seconds "$SECONDS_LOAD" "${admin_dir[@]}" >"$OUT/load.out" 2>&1
  status=$?
  sed 's/^/    /' "$OUT/load.out" >>"$REPORT"
  LOAD_STATUS=$status
  LOAD_LINE="$(tail -n 1 "$OUT/load.out")"
}

# Holds the file open in the background (HOLDER), read and write as the
# nodes open USER.IDX, until killed.
hold_open() {
  python3 -c '
import sys, time
for _ in range(50):
    try:
        f = open(sys.argv[1], "r+b")
        break
    except FileNotFoundError:
        time.sleep(0.2)
else:
    sys.exit("USER.IDX not found")
print("open", flush=True)
time.sleep(120)' "$1" >"$OUT/holder.out" 2>&1 &
  HOLDER=$!
  # The holder says when its open is made; a share that has not shown the
  # other station the new file yet is asked again.
  for _ in $(seq 1 50); do
    grep -q open "$OUT/holder.out" && return 0
    sleep 0.2
  done
  log "  the holder could not open $1: $(cat "$OUT/holder.out")"
  return 1
}

# One swap (a rebuild, or an import of 400 users, which fill more than
# three quarters of a new index's 503 slots) on a fresh pair in DIR while
# the holder keeps USER.IDX open through HELD_THROUGH. Made, not made
# because another station holds the index, or (where the share took the
# index away) the new index left as USER.NDX, put in place as the message
# says once the holder lets go: each ends with a sound pair holding every
# user the import counts as added.
swap_beside() {
  local a="$1" held_through="$2" name="$3" step="$4" out status said added=0 taken=0
  mkdir -p "$a"
  "$BUILD/talmerk-admin" create "$a" >/dev/null 2>&1
  hold_open "$held_through/USER.IDX" || SWAP_STATUS=1
  if [ "$step" = rebuild ]; then
    out="$("$BUILD/talmerk-admin" rebuild "$a" 2>&1)"
  else
    out="$(for n in $(seq 1 400); do printf 'SWAP USER%03d\tR\t1\t1\t0\t0\t0\n' "$n"; done |
      "$BUILD/talmerk-admin" import "$a" - 2>&1)"
  fi
  status=$?
  log "  $step beside $name: exit $status: $(echo "$out" | tr '\n' '|')"
  [[ "$out" == *"was taken away meanwhile"* ]] && taken=1
  [ "$a" = "$held_through" ] && [[ "$out" == *"another station holds it open"* ]] && RENAME_OVER_OPEN_REFUSED=1
  case "$step:$status:$taken:$out" in
    rebuild:0:0:rebuilt*) ;;
    rebuild:1:*:*"another station holds it open"*) ;;
    import:*:1:*"added "*) ;;
    import:0:0:*"could not grow"*) [[ "$out" == *"another station holds it open"* ]] || SWAP_STATUS=1 ;;
    import:0:0:*"added 400 users, 0 bad lines"*) ;;
    *) SWAP_STATUS=1 ;;
  esac
  # An import that stopped counts what it read and did not add instead.
  if [[ "$out" =~ added\ ([0-9]+)\ users ]]; then
    added="${BASH_REMATCH[1]}"
  elif [[ "$out" =~ the\ ([0-9]+)\ users\ are\ in\ USER.CTL\ and\ USER.NDX ]]; then
    added="${BASH_REMATCH[1]}"
  elif [[ "$out" =~ ([0-9]+)\ lines\ read,\ ([0-9]+)\ of\ them\ not\ added ]]; then
    added=$((BASH_REMATCH[1] - BASH_REMATCH[2]))
  fi
  kill "$HOLDER" 2>/dev/null
  wait "$HOLDER" 2>/dev/null
  if [ "$taken" -eq 1 ]; then
    mv "$a/USER.NDX" "$a/USER.IDX" && log "  the holder let go; USER.NDX renamed to USER.IDX as told"
  fi
  said="$("$BUILD/talmerk-admin" check "$a" 2>&1)" || SWAP_STATUS=1
  log "  check after it: $said"
  [ "$("$BUILD/talmerk-admin" export "$a" - 2>/dev/null | grep -c '^SWAP USER')" = "$added" ] || {
    SWAP_STATUS=1
    log "  the file does not hold the $added users the import counted"
  }
}

# A rebuild and an import that grows the index through station A while
# another process holds USER.IDX open: through station B (another
# machine), then through station A's own mount.
run_swaps_beside_open_index() {
  local step
  SWAP_STATUS=0 RENAME_OVER_OPEN_REFUSED=0
  for step in rebuild import; do
    swap_beside "$1/swap-b-$step" "$2/swap-b-$step" "USER.IDX held open through station B" "$step"
    swap_beside "$1/swap-a-$step" "$1/swap-a-$step" "USER.IDX held open by another process through station A" "$step"
  done
}

run_share() {
  local share="$1" a="/mnt/$1-a" b="/mnt/$1-b"
  SHARE="$share"
  section "$share"
  mkdir -p "/srv/share/$share"
  if ! mount_share "$share" sa "$a" >>"$REPORT" 2>&1 || ! mount_share "$share" sb "$b" >>"$REPORT" 2>&1; then
    echo "$share: FAIL cannot mount" >>"$SUMMARY"
    return
  fi
  log "station A: $(mount_options "$a")"
  log "station B: $(mount_options "$b")"
  # Two stations are two clients only where their mounts are two file
  # systems: one shared by both would share its page cache and its locks.
  log "devices: station A $(stat -c %d "$a"), station B $(stat -c %d "$b")"
  dmesg -C
  if [ "$LOAD_ONLY" -eq 1 ]; then
    SHARE_CHECK_STATUS=0 HELD_SEEN=1 E2E_STATUS=0
    log "share-check and test_e2e left out (--load-only)"
  else
    run_share_check "$a" "$b"
    run_e2e "$a"
  fi
  run_load "$a" "$b"
  log "index swaps beside an open USER.IDX:"
  run_swaps_beside_open_index "$a" "$b"
  local kernel
  kernel="$(dmesg | grep -iE 'cifs|smb|nfs|lockd|statd' | sort | uniq -c | sort -rn | head -n 20)"
  if [ -n "$kernel" ]; then
    log "guest kernel log (count, line):"
    echo "$kernel" | sed 's/^/    /' >>"$REPORT"
  fi
  # share-check is true when it passes, or when the one property it calls
  # NO is the rename over a file another open holds and the swaps above
  # met just that refusal through the same station.
  local told_no share_check_true=0
  [ "$SHARE_CHECK_STATUS" -eq 0 ] && share_check_true=1
  told_no="$(sed -n 's/^\([a-z][a-z -]*\): NO.*/\1/p' "$OUT/share-check.out" 2>/dev/null | tr '\n' ',')"
  if [ "$SHARE_CHECK_STATUS" -eq 1 ] && [ "$told_no" = "rename over open," ] && [ "$RENAME_OVER_OPEN_REFUSED" -eq 1 ]; then
    share_check_true=1
    log "share-check's one NO, rename over open, is what the swaps met: true"
  fi
  local verdict=PASS
  [ "$share_check_true" -eq 1 ] && [ "$HELD_SEEN" -eq 1 ] && [ "$E2E_STATUS" -eq 0 ] &&
    [ "$LOAD_STATUS" -eq 0 ] && [ "$SWAP_STATUS" -eq 0 ] || verdict=FAIL
  local checks="share-check exit $SHARE_CHECK_STATUS$([ "$SHARE_CHECK_STATUS" -ne 0 ] && [ "$share_check_true" -eq 1 ] && echo ' (true: its one NO is what the swaps met)'), held lock $([ "$HELD_SEEN" -eq 1 ] && echo seen || echo NOT seen), test_e2e exit $E2E_STATUS"
  [ "$LOAD_ONLY" -eq 1 ] && checks="load only"
  checks="$checks, swaps beside an open index $([ "$SWAP_STATUS" -eq 0 ] && echo sound || echo NOT sound)"
  echo "$share: $verdict $checks, load: $LOAD_LINE" >>"$SUMMARY"
  umount "$a" "$b" 2>>"$REPORT"
}

if [ -n "$CIFS_OPLOCKS" ]; then
  echo "$CIFS_OPLOCKS" >/sys/module/cifs/parameters/enable_oplocks
fi
log "cifs enable_oplocks: $(cat /sys/module/cifs/parameters/enable_oplocks)"
log "smb.conf: ${SAMBA_SETTINGS:-as written}"
make_station sa "$SERVER_A" "$STATION_A" >>"$REPORT" 2>&1
make_station sb "$SERVER_B" "$STATION_B" >>"$REPORT" 2>&1
start_nfs_server >>"$REPORT" 2>&1
start_samba >>"$REPORT" 2>&1
{
  echo "server's RPC services:"
  rpcinfo -p 2>&1
  echo "station sa's RPC services:"
  ip netns exec sa rpcinfo -p 2>&1
  ps -eo pid,args | grep -E 'rpc|smbd' | grep -v grep
} >>"$REPORT"
for share in $SHARES; do
  run_share "$share"
done
