#!/bin/bash
# The whole-run water balance of the example basin with every model on whose
# fixed groundwater head at the outlet lies DEPTH metres below the surface
# (water_balance_basin.py --fixed-head-depth): a head below the soil column
# drains the column's water and no more. The run and its first hour alone
# by tarvelvzo64 and by tarvelmpi64 on N processes: the balance of every
# subbasin and of the basin closes to TOLERANCE of the precipitation in
# both, and both write the same files, byte for byte (but those numbered
# per process, the logs and the process-division grid).
# Usage: fixed_head_balance_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 TOLERANCE DEPTH MPIEXEC NP_FLAG N
set -u
here=$(cd "$(dirname "$0")" && pwd)
make_basin=$1 vzo=$2 mpi=$3 tolerance=$4 depth=$5 mpiexec=$6 npflag=$7 processes=$8
. "$here/basin_script_setup.sh" fixed_head_balance
# shellcheck source=water_balance_runs.sh
. "$here/water_balance_runs.sh"
for name in vzo mpi; do
  # The control file names its own directory: a basin made for each run.
  "$python" "$here/water_balance_basin.py" "$make_basin" "$work/$name" --fixed-head-depth "$depth" >/dev/null ||
    { echo "FAIL: basin not made"; exit 1; }
  # Equal speed for every process: the same division at every run.
  echo 1.0 >"$work/$name/MpiSpeedFactor.dat"
  if [ $name = vzo ]; then launch=("$vzo"); else launch=("$mpiexec" "$npflag" "$processes" "$mpi"); fi
  echo "== $name"
  (cd "$work/$name" || exit 1; run_first_hour_and_run; whole_run_balance) || fail "$name" "the balance does not close"
done

run_files() {
  (cd "$1" && find output first_hour_output -type f ! -name 'MPIRegions*' ! -name 'storage.txt_*' \
    ! -name 'T_Lower_Boundary_Condition_*' ! -name 'first_hour_storage.txt_*' | sort)
}
[ "$(run_files "$work/vzo")" = "$(run_files "$work/mpi")" ] || fail mpi "other output files than tarvelvzo64's"
for file in $(run_files "$work/vzo"); do
  cmp -s "$work/vzo/$file" "$work/mpi/$file" || fail mpi "$file differs from tarvelvzo64's"
done
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
