#!/usr/bin/env bash
# The spin of an idle OpenMP thread each program runs with, as the runtime
# reports it (OMP_DISPLAY_ENV=verbose prints it each time the runtime loads;
# the last report is the one the run uses): the program's short spin without
# OMP_WAIT_POLICY and GOMP_SPINCOUNT, the user's setting with either. A
# one-step run of the example basin under mpiexec shows that the processes
# still find each other after the program has started itself anew.
# Usage: thread_wait_test.sh MAKE_BASIN TARVELVZO64 TARVELVCO64 TARVELMPI64 MPIEXEC NPFLAG
set -u
make_basin=$1 vzo=$(realpath "$2") vco=$(realpath "$3") mpi=$(realpath "$4") mpiexec=$5 npflag=$6
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-wait.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

# run SETTING... -- COMMAND...: the console in $work/console.txt, the exit code returned.
run() {
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  (cd "$work" && env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "${settings[@]}" OMP_DISPLAY_ENV=verbose \
    timeout 120 "$@" >console.txt 2>&1)
}
last_spin() { sed -n "s/^ *GOMP_SPINCOUNT = '\(.*\)'.*/\1/p" "$work/console.txt" | tail -1; }

# A start without a control file is enough: the runtime reports when it loads.
for program in "$vzo" "$vco"; do
  while read -r expected settings; do
    run $settings -- "$program"
    [ "$(last_spin)" = "$expected" ] || fail "$(basename "$program") $settings" "spin count '$(last_spin)', expected '$expected'"
  done <<'CASES'
5000
0 OMP_WAIT_POLICY=passive
30000000000 OMP_WAIT_POLICY=active
123 GOMP_SPINCOUNT=123
CASES
done

"$python" "$make_basin" "$work" --hours 1 >/dev/null || { echo "FAIL: basin not made"; exit 1; }
if run -- "$mpiexec" "$npflag" 2 "$mpi" basin.ctl; then
  [ "$(last_spin)" = 5000 ] || fail "mpiexec -n 2" "spin count '$(last_spin)', expected '5000'"
else
  fail "mpiexec -n 2" "the run failed; its console ends:"
  tail -5 "$work/console.txt"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "spin counts as expected"
