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

"$root/scripts/build.sh" "$root/build" -- -DBUILD_TESTING=ON "${line_tables[@]}"
phase_done "the build"
(cd "$root/build" && ctest --output-on-failure -j"$jobs" --timeout 600)
phase_done "the tests"

export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The end-to-end scripts then run each program once instead of every division.
export TARVEL_SANITIZER_BUILD=1
"$root/scripts/build.sh" "$root/build-asan" -- -DBUILD_TESTING=ON -DTARVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  "${line_tables[@]}"
phase_done "the sanitizer build"
(cd "$root/build-asan" && ctest --output-on-failure -j"$jobs" --timeout 900)
phase_done "the sanitizer tests"

# ThreadSanitizer with clang and its OpenMP runtime, which loads its Archer tool
# to tell ThreadSanitizer about OpenMP's synchronisation (GCC's libgomp is not
# instrumented and gives false reports); the runtime's own uninstrumented
# accesses are ignored, as Archer asks. Built and run: the parallel expression
# parsers and the threaded tests of the cell loops' hand-offs between threads
# (tests/threads), on 4 threads where a test leaves the count open. A race
# ends its test with ThreadSanitizer's exit code.
export TSAN_OPTIONS=ignore_noninstrumented_modules=1
"$root/scripts/build.sh" "$root/build-tsan" --target tests_surface_threads --target tests_threads -- \
  -DBUILD_TESTING=ON -DTARVEL_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${line_tables[@]}"
phase_done "the ThreadSanitizer build"
(cd "$root/build-tsan" && ctest --output-on-failure --no-tests=error -j"$jobs" -R '^tests_(surface_threads|threads)\.' \
  --timeout 600)
phase_done "the ThreadSanitizer tests"

# The programs keep compiling and linking with clang. Nothing runs them, so
# they are built unoptimised and without debug information, which takes half
# the time of an optimised build.
"$root/scripts/build.sh" "$root/build-clang" --target programs -- -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-g0 -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
phase_done "the clang build of the programs"
