# The counting rule of the round-trip benchmarks, for bench/*.sh to source.
#
# share_calls DIR TRACE: the lines of an `strace -f -y` trace that name a
# file or descriptor under DIR (a path or a descriptor shown with it), less
# the calls that never reach a file server (getcwd, lseek, fcntl F_GETFL,
# F_SETFL, F_GETFD): on a share each of them is a round trip.

share_calls() {
  awk -v d="$1" '
    / (\+\+\+|---) / { next }
    index($0, d "/") == 0 && index($0, d ">") == 0 && index($0, d "\"") == 0 { next }
    / getcwd\(| lseek\(|F_GETFL|F_SETFL|F_GETFD/ { next }
    { print }' "$2"
}
