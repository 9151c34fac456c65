#!/usr/bin/env bash
# The example basin with a SpinUp in response-unit form whose every unit has
# cells on every process (response_unit_basin.py): tarvelvzo64 and
# tarvelmpi64 on 1, 2 and 3 processes end with status 0 and write the unit
# grid "All_HydrologicResponseUnits" to the output directory. Each process
# takes its own master cells, so the results are not compared.
# Usage: response_unit_spinup_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
here=$(cd "$(dirname "$0")" && pwd)
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-units.XXXXXX")
trap 'rm -rf "$work"' EXIT

run() {
  local name=$1
  shift
  local dir=$work/$name
  "$python" "$here/response_unit_basin.py" "$make_basin" "$dir" >/dev/null || { echo "FAIL [$name]: basin not made"; return; }
  (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$@" basin.ctl >console.txt 2>&1)
  local status=$?
  [ "$status" -eq 0 ] || { echo "FAIL [$name]: status $status"; grep -h FATAL "$dir"/console.txt | head -3; }
  [ -s "$dir/output/All_HydrologicResponseUnits" ] ||
    echo "FAIL [$name]: no output/All_HydrologicResponseUnits"
}

run vzo "$vzo" >"$work/vzo.log" 2>&1 &
for n in 1 2 3; do
  run "mpi-$n" "$mpiexec" "$npflag" "$n" "$mpi" >"$work/mpi-$n.log" 2>&1 &
done
wait
cat "$work"/*.log
failures=$(cat "$work"/*.log | grep -c '^FAIL')
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
