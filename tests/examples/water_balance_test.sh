#!/bin/bash
# The whole-run water balance of the example basin with every model on
# (water_balance_basin.py): the run and a run of its first hour alone, then
# the balance of every subbasin and of the basin from their tables, storage
# state files and stacks (tests/support/water_balance.py).
# Usage: water_balance_test.sh MAKE_BASIN PROGRAM TOLERANCE [--subbasin-tolerance REL]
#                              [--without-groundwater] [MPIEXEC NP_FLAG N]
set -u
here=$(cd "$(dirname "$0")" && pwd)
make_basin=$1 program=$2 tolerance=$3
shift 3
subbasin_tolerance=
if [ "${1:-}" = --subbasin-tolerance ]; then subbasin_tolerance=$2; shift 2; fi
variant=()
if [ "${1:-}" = --without-groundwater ]; then variant=(--without-groundwater); shift; fi
launch=("$program")
[ $# -eq 3 ] && launch=("$1" "$2" "$3" "$program")
# Under the sanitizers every run is several times slower: the hours up to
# the end of the rain (hours 37 to 42) look for memory faults on the same
# paths.
[ -n "${TARVEL_SANITIZER_BUILD:-}" ] && variant+=(--hours 44)
. "$here/basin_script_setup.sh" water_balance
dir=$work/basin
"$python" "$here/water_balance_basin.py" "$make_basin" "$dir" "${variant[@]}" >/dev/null ||
  { echo "FAIL: basin not made"; exit 1; }
cd "$dir" || exit 1
# shellcheck source=water_balance_runs.sh
. "$here/water_balance_runs.sh"
run_first_hour_and_run
whole_run_balance
