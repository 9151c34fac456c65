#!/usr/bin/env bash
# The thread count each process of tarvelmpi64 starts, as its console reports
# it ("*** There are N OpenMP threads total for MPI process R"): without
# OMP_NUM_THREADS the processes share the cores they are given, with it every
# process takes what it says. Each run is one step of the example basin: a
# run that ends early by an abort may cut off the other processes' console.
# Usage: threads_under_mpiexec_test.sh MAKE_BASIN PROGRAM MPIEXEC NPFLAG
set -u
make_basin=$1 program=$(realpath "$2") mpiexec=$3 npflag=$4
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-threads.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
"$python" "$make_basin" "$work" --hours 1 >/dev/null || { echo "FAIL: basin not made"; exit 1; }

# The first four cores this test may run on (fewer where it has fewer).
read -r -a allowed < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0))[:4])')
cores=${#allowed[@]}
list=$(IFS=,; echo "${allowed[*]}")

# check PROCESSES OMP_NUM_THREADS(or "") EXPECTED: every process reports EXPECTED.
check() {
  local processes=$1 given=$2 expected=$3 rank
  local name="-n $processes on cores $list, OMP_NUM_THREADS ${given:-unset}"
  (cd "$work" && env -u OMP_NUM_THREADS ${given:+"OMP_NUM_THREADS=$given"} timeout 120 taskset -c "$list" \
    "$mpiexec" "$npflag" "$processes" "$program" basin.ctl >console.txt 2>&1) || {
    echo "FAIL [$name]: the run failed; its console ends:"
    tail -5 "$work/console.txt"
    failures=$((failures + 1))
  }
  for ((rank = 0; rank < processes; rank++)); do
    grep -qF "*** There are $expected OpenMP threads total for MPI process $rank" "$work/console.txt" || {
      echo "FAIL [$name]: process $rank does not report $expected threads; its console:"
      grep -F "for MPI process $rank" "$work/console.txt"
      failures=$((failures + 1))
    }
  done
}

share() { local n=$((cores / $1)); echo $((n > 0 ? n : 1)); }
check 1 "" "$cores"
check 2 "" "$(share 2)"
check 3 "" "$(share 3)"
check 2 3 3
check 3 1 1

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all thread counts as expected on $cores cores"
