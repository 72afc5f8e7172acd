# The build the benchmarks time, for bench/*.sh to source (SRC: the source
# tree).
#
# bench_build DIR TARGET...: DIR, or build-bench in the source tree when DIR
# is empty, is configured as a Release build with TALMERK_BENCH=ON when it
# is missing, and TARGET... are always brought up to date: a stale binary
# would time the code as it was. A DIR that is some other build (the tests'
# build/, say) is never reconfigured: the script stops. Sets BUILD to the
# directory's absolute path, as the runs change directory.

bench_build() {
  BUILD=${1:-$SRC/build-bench}
  shift
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    bash "$SRC/scripts/install-deps" >&2
    _bb_gen=
    if command -v ninja >/dev/null 2>&1; then _bb_gen="-G Ninja"; fi
    # shellcheck disable=SC2086
    cmake -S "$SRC" -B "$BUILD" $_bb_gen -DCMAKE_BUILD_TYPE=Release -DTALMERK_BENCH=ON >/dev/null
  else
    _bb_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
    _bb_bench=$(sed -n 's/^TALMERK_BENCH:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
    if [ "$_bb_type" != Release ] || [ "$_bb_bench" != ON ]; then
      echo "$(basename "$0"): $BUILD is not a Release build with TALMERK_BENCH=ON;" \
        "name another directory (the default is $SRC/build-bench)" >&2
      exit 1
    fi
  fi
  cmake --build "$BUILD" --target "$@" >/dev/null
  BUILD=$(cd "$BUILD" && pwd)
}
