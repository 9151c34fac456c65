#!/usr/bin/env bash
# tarvelmpi64 on 4 processes over basins too small for strips of rows (the
# example basin cut down by few_cells_basin.py): 6 cells in one row run on 4
# processes and write the same files as on one, every process holding cells
# of that row; 3 cells, fewer than the processes, end at the division with
# code 1 and the FATAL line naming both counts, on the console and in the log.
# Usage: few_cells_basin_test.sh MAKE_BASIN TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 mpi=$2 mpiexec=$3 npflag=$4
here=$(cd "$(dirname "$0")" && pwd)
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-fewcells.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# Runs the basin of the given cells on the given processes in $work/NAME;
# sets dir and status.
run() {
  case_name=$1
  local cells=$2 processes=$3
  dir=$work/$case_name
  "$python" "$here/few_cells_basin.py" "$make_basin" "$dir" "$cells" >/dev/null || { fail "basin not made"; return 1; }
  # Equal speed for every process: the division does not depend on a benchmark.
  echo 1.0 >"$dir/MpiSpeedFactor.dat"
  (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$mpiexec" "$npflag" "$processes" "$mpi" basin.ctl >console.txt 2>&1)
  status=$?
}

# The files a run writes, but for the logs, the process-division grid, the
# storage state files (one per process) and the control file read back (it
# names the directory).
outputs() {
  (cd "$1" && find . -type f ! -name '*.asc' ! -name 'basin.ctl*' ! -name 'MpiSpeedFactor.dat' \
    ! -name 'Tarvel_Diag*' ! -name 'modell_*.log' ! -name 'console.txt' ! -name 'MPIRegions*' \
    ! -name 'storage.txt_*' ! -name 'T_Lower_Boundary_Condition_*' | sort)
}

for processes in 1 4; do
  run "six-cells-np$processes" 6 "$processes" || continue
  [ "$status" -eq 0 ] || { fail "status $status"; tail -5 "$dir/console.txt"; }
  grep -q "reached end of simulation sucessfully" "$dir/Tarvel_Diag_0.xml" || fail "no end of simulation in the log"
done
case_name=six-cells-np4
reference=$work/six-cells-np1
[ -n "$(outputs "$reference")" ] || fail "the run wrote no files"
[ "$(outputs "$reference")" = "$(outputs "$dir")" ] || fail "other files than on one process"
for file in $(outputs "$reference"); do
  cmp -s "$reference/$file" "$dir/$file" || fail "$file differs from the one-process run's"
done
# The six cells of the one row: three of process 3, one each of 2, 1 and 0.
regions=$(grep -vE '^[a-z]' "$dir/output/MPIRegions_0" | tr -s '\t\n' '\n\n' | grep -vx -- '-9999' | tr '\n' ' ')
[ "$regions" = "3 3 3 2 1 0 " ] || fail "division of the row: $regions"

run three-cells-np4 3 4 && {
  fatal="when trying to create MPI-Regions: 3 cells outside river links for 4 processes; every process needs one at least"
  [ "$status" -eq 1 ] || fail "status $status, expected 1"
  for file in console.txt Tarvel_Diag_0.xml; do
    grep -qF -- "$fatal" "$dir/$file" || fail "$file lacks: $fatal"
    grep -qF -- "Program aborted with exit code 1" "$dir/$file" || fail "$file lacks the abort line"
  done
  [ -z "$(ls "$dir/output")" ] || fail "files written: $(ls "$dir/output")"
}

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
