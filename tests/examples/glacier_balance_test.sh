#!/bin/bash
# The whole-run water balance of the example basin with every model on and
# its highest cells under glaciers (glacier_balance_basin.py, static method 1
# or dynamic method 11): the rain and melt of the glacier cells run off (the
# dynamic glaciers' through their own snow cover), the glaciers' melt passes
# through their linear storages (glacier_budget.txt, which hold what entered
# and did not leave: glacier_budget_check.py) into the river, also with the
# surface routing on (glacier_river_check.py).
# Run by tarvelvzo64 and by tarvelmpi64 on N processes: both balances close
# to TOLERANCE of the precipitation in every subbasin and the basin, and the
# two runs write the same files (but the ones named per process).
# BASIN_OPTIONS go to glacier_balance_basin.py.
# Usage: glacier_balance_test.sh MAKE_BASIN METHOD TOLERANCE TARVELVZO64 TARVELMPI64 MPIEXEC NP_FLAG N
#                                [BASIN_OPTIONS ...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
make_basin=$1 method=$2 tolerance=$3 vzo=$4 mpi=$5 mpiexec=$6 npflag=$7 processes=$8
shift 8
basin_options=("$@")
subbasin_tolerance=
. "$here/basin_script_setup.sh" glacier_balance

# Makes the basin in DIR, runs it with the launcher that follows and checks
# its balance; a failure counts for NAME.
balance_run() {
  local name=$1 dir=$work/$1
  shift
  launch=("$@")
  "$python" "$here/glacier_balance_basin.py" "$make_basin" "$dir" "$method" "${basin_options[@]}" >/dev/null ||
    { fail "$name" "basin not made"; return; }
  echo "== $name"
  (
    cd "$dir" || exit 1
    # shellcheck source=water_balance_runs.sh
    . "$here/water_balance_runs.sh"
    run_first_hour_and_run
    whole_run_balance || exit 1
    "$python" "$here/glacier_budget_check.py" . || exit 1
    # The channel routing reads the surface routing's runoff: the glaciers'
    # outflow must be in it.
    if [[ " ${basin_options[*]} " == *" --surface-routing "* ]]; then
      "$python" "$here/glacier_river_check.py" . || exit 1
    fi
  ) || fail "$name" "the run or its balance failed"
}

balance_run vzo "$vzo"
balance_run "mpi-$processes" "$mpiexec" "$npflag" "$processes" "$mpi"
# The process division's map and the soil's lower-boundary temperatures are
# files of each process.
for part in output first_hour_output first_day_output; do
  [ "$part" = first_day_output ] && [ ! -d "$work/vzo/$part" ] && continue
  (cd "$work/vzo/$part" && find . -type f ! -name 'MPIRegions_*' ! -name 'T_Lower_Boundary_Condition_*' | sort |
    xargs md5sum) >"$work/$part.md5" || fail files "no $part of the run on one process"
  (cd "$work/mpi-$processes/$part" && md5sum --quiet -c "$work/$part.md5") ||
    fail files "$part differs between one and $processes processes"
done
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
