#!/usr/bin/env bash
# End-to-end runs of the example basin writing into its input directory
# (input_guard_basin.py): no run changes an input file.
# - "units": tarvelvzo64 and tarvelmpi64 on 1, 2 and 3 processes end with
#   status 0 and write the renumbered response units as
#   All_HydrologicResponseUnits (the processes of tarvelmpi64 also their
#   copies All_HydrologicResponseUnits_NNN) beside the user's units grid.
# - "overwrite": a grid output whose name is the land-use grid's input file
#   ends the run with code 26 and the message naming the file in the
#   diagnostics file, on tarvelvzo64 and on tarvelmpi64 with 2 processes.
# Usage: run_input_guard_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=basin_script_setup.sh
. "$(dirname "$0")/basin_script_setup.sh" tarvel-guard

# Runs one program on a fresh basin of the form; checks the status and that
# every file the maker wrote is unchanged.
run() {
  local form=$1 name=$2 expected=$3
  shift 3
  local dir=$work/$form-$name
  "$python" "$here/input_guard_basin.py" "$make_basin" "$dir" "$form" >/dev/null || { fail "$form-$name" "basin not made"; return 1; }
  echo 1.0 >"$dir/MpiSpeedFactor.dat"
  (cd "$dir" && find . -type f -print0 | sort -z | xargs -0 md5sum >"$work/$form-$name.md5")
  (cd "$dir" && OMP_NUM_THREADS=1 \
    timeout 300 "$@" basin.ctl >console.txt 2>&1)
  local status=$?
  [ "$status" -eq "$expected" ] || { fail "$form-$name" "status $status, expected $expected"; tail -5 "$dir/console.txt"; }
  (cd "$dir" && md5sum --quiet -c "$work/$form-$name.md5") || fail "$form-$name" "an input file changed"
}

run units vzo 0 "$vzo"
[ -f "$work/units-vzo/All_HydrologicResponseUnits" ] || fail units-vzo "no All_HydrologicResponseUnits"
for n in 1 2 3; do
  run units "mpi-$n" 0 "$mpiexec" "$npflag" "$n" "$mpi"
  for file in All_HydrologicResponseUnits $(seq -f 'All_HydrologicResponseUnits_%03g' 0 $((n - 1))); do
    [ -f "$work/units-mpi-$n/$file" ] || fail "units-mpi-$n" "no $file"
  done
done

run overwrite vzo 26 "$vzo"
run overwrite mpi-2 26 "$mpiexec" "$npflag" 2 "$mpi"
for name in vzo mpi-2; do
  dir=$work/overwrite-$name
  grep -qF "refusing to write $dir/landuse.asc: it is the input grid $dir/landuse.asc" "$dir"/Tarvel_Diag*.xml ||
    fail "overwrite-$name" "no message naming the land-use grid in the diagnostics file"
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
