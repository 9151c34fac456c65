#!/bin/bash
# The whole-run water balance of the TOPMODEL catchment (topmodel_balance_basin.py)
# over 72 hourly steps with the evapotranspiration, the snow pack and the
# interception: the run and a run of its first hour alone, then the balance
# of every subbasin and of the basin from their grids, tables and storage
# state files
# (tests/support/topmodel_water_balance.py). Four cases: from 1 June; from
# 15 April, when the grassland's roots change from day to day and the soil
# rescales its root zone and inactive store as each day closes, with a small
# interflow store that overflows and macropores that feed the drainage
# store; from 1 September, when the roots change the other way; and from
# 1 June with the delayed base-flow store and a loam that makes
# infiltration excess; and from 1 June with one glacier cell (its rain and
# melt run off, the glacier's melt through its linear storages) and with one
# lake cell (its rain goes to the lake of a reservoir), both without soil.
# A balance that leaves out the base flow or the saturated zone must fail.
# Usage: topmodel_water_balance_test.sh PROGRAM MAKE_BASIN TOLERANCE
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$1 make_basin=$2 tolerance=$3
launch=("$program")
. "$here/../examples/basin_script_setup.sh" topmodel_water_balance
balance="$here/../support/topmodel_water_balance.py"

cases=(
  "june|--start 6-1"
  "april|--start 4-15 --parameter 4=1 --parameter 11=0.5"
  "september|--start 9-1"
  "delayed-base-flow|--start 6-1 --method 2 --loam ksat_topmodel=2e-7 --loam suction=100"
  "glacier-cell|--start 6-1 --glacier-cell"
  "lake-cell|--start 6-1 --lake-cell"
)
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  read -ra options <<<"${entry#*|}"
  dir=$work/$name
  "$python" "$here/topmodel_balance_basin.py" "$make_basin" "$dir" "${options[@]}" >/dev/null ||
    { fail "$name" "catchment not made"; continue; }
  # The runs exit on a failure; in a subshell so that the other cases run.
  (
    cd "$dir" || exit 1
    # shellcheck source=../examples/water_balance_runs.sh
    . "$here/../examples/water_balance_runs.sh"
    run_first_hour_and_run
    exit 0
  ) || { fail "$name" "the runs failed"; continue; }
  echo "== $name: ${options[*]}"
  "$python" "$balance" "$dir" "$dir/first_hour_output" --tolerance "$tolerance" ||
    fail "$name" "the balance does not close"
  for term in qb.sta SD; do
    "$python" "$balance" "$dir" "$dir/first_hour_output" --tolerance "$tolerance" --without "$term" >"$dir/without.txt"
    [ $? -eq 1 ] && grep -q "^FAIL: |residual| >" "$dir/without.txt" ||
      fail "$name" "a balance without $term does not fail"
  done
done
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
