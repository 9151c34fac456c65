#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (unit, MPI and
# end-to-end tests), then all of them again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
export TZ=UTC
# A test whose outside tool is missing fails, naming the Debian package,
# instead of passing as skipped.
export TARVEL_REQUIRE_TOOLS=1
# Idle OpenMP threads sleep instead of spinning: MPI tests run several
# processes with several threads each on few cores.
export OMP_WAIT_POLICY=passive
# MPICH runs several ranks on few cores: no binding of its shared-memory
# queues to cores and no progress thread. Its own waits spin whatever is
# set, so the programs' waits poll and give the core away themselves.
export MPIR_CVAR_CH4_SHM_POSIX_EAGER_TOPO_BIND=0 MPICH_ASYNC_PROGRESS=0

# Line tables only: a failed test's backtrace and the sanitizers' reports
# keep their files and lines, and the builds take about a third less time than
# with full debug information.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
             -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

# Each phase's wall time, for the CI's time limit.
phase_start=$SECONDS
phase_done() {
  echo "run-tests.sh: $1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

# A build that the next tests do not need runs beside them at idle priority:
# it takes only the cores that the tests leave unused (a test that runs
# several processes runs alone, and seldom keeps every core busy). Its output
# is shown once it is waited for; leaving the script stops it.
background=()
trap 'for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT
idle=(chrt --idle 0)
chrt --idle 0 true 2>/dev/null || idle=(nice -n 19)
# build_beside LOG BUILD_ARGS...: starts scripts/build.sh; its pid is in $!.
build_beside() {
  local log=$1
  shift
  setsid "${idle[@]}" "$root/scripts/build.sh" "$@" >"$log" 2>&1 &
  background+=("$!")
}
# wait_build PID LOG WHAT: waits for the build and shows its output.
wait_build() {
  local status=0
  wait "$1" || status=$?
  cat "$2"
  if [ "$status" -ne 0 ]; then
    echo "run-tests.sh: $3 failed with status $status" >&2
    exit "$status"
  fi
}

"$root/scripts/build.sh" "$root/build" -- -DBUILD_TESTING=ON "${line_tables[@]}"
phase_done "the build"
mkdir -p "$root/build-asan"
build_beside "$root/build-asan/build.log" "$root/build-asan" -- -DBUILD_TESTING=ON -DTARVEL_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug "${line_tables[@]}"
asan_build=$!
(cd "$root/build" && ctest --output-on-failure -j"$jobs" --timeout 600)
phase_done "the tests"
wait_build "$asan_build" "$root/build-asan/build.log" "the sanitizer build"
phase_done "the rest of the sanitizer build"

# ThreadSanitizer with clang and its OpenMP runtime, which loads its Archer tool
# to tell ThreadSanitizer about OpenMP's synchronisation (GCC's libgomp is not
# instrumented and gives false reports); the runtime's own uninstrumented
# accesses are ignored, as Archer asks. Built beside the sanitizer tests: the
# parallel expression parsers and the threaded tests of the cell loops'
# hand-offs between threads (tests/threads).
mkdir -p "$root/build-tsan" "$root/build-clang"
build_beside "$root/build-tsan/build.log" "$root/build-tsan" --target tests_surface_threads --target tests_threads -- \
  -DBUILD_TESTING=ON -DTARVEL_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${line_tables[@]}"
tsan_build=$!
# The programs keep compiling and linking with clang. Nothing runs them, so
# they are built unoptimised and without debug information, which takes half
# the time of an optimised build.
build_beside "$root/build-clang/build.log" "$root/build-clang" --target programs -- -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g0 -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++
clang_build=$!

(
  export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0
  export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The end-to-end scripts then run each program once instead of every division.
  export TARVEL_SANITIZER_BUILD=1
  cd "$root/build-asan" && ctest --output-on-failure -j"$jobs" --timeout 900
)
phase_done "the sanitizer tests"

wait_build "$tsan_build" "$root/build-tsan/build.log" "the ThreadSanitizer build"
phase_done "the rest of the ThreadSanitizer build"
# On 4 threads where a test leaves the count open. A race ends its test with
# ThreadSanitizer's exit code.
(cd "$root/build-tsan" && TSAN_OPTIONS=ignore_noninstrumented_modules=1 ctest --output-on-failure --no-tests=error \
  -j"$jobs" -R '^tests_(surface_threads|threads)\.' --timeout 600)
phase_done "the ThreadSanitizer tests"

wait_build "$clang_build" "$root/build-clang/build.log" "the clang build of the programs"
phase_done "the rest of the clang build of the programs"
