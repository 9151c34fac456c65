#!/usr/bin/env bash
# End-to-end run of the example basin: tarvelvzo64 with 1 and 4 OpenMP
# threads and tarvelmpi64 on 1, 2 and 3 processes must all end with status 0
# and write the same output files.
# Usage: run_basin_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-basin.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# Runs one program in a fresh basin directory; the run's own files are
# everything but the inputs, the logs and the process-division grid.
run() {
  local name=$1
  shift
  local dir=$work/$name
  "$python" "$make_basin" "$dir" >/dev/null || { echo "FAIL [$name]: basin not made"; failures=$((failures + 1)); return; }
  (cd "$dir" && timeout 300 "$@" basin.ctl >console.txt 2>&1)
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL [$name]: status $status"
    tail -5 "$dir/console.txt"
    failures=$((failures + 1))
  fi
  grep -q "reached end of simulation sucessfully" "$dir"/Tarvel_Diag*.xml ||
    { echo "FAIL [$name]: no end of simulation in the log"; failures=$((failures + 1)); }
}

outputs() {
  (cd "$1" && find . -type f ! -name '*.asc' ! -name 'basin.ctl*' ! -name 'Tarvel_Diag*' \
    ! -name 'modell_*.log' ! -name 'console.txt' ! -name 'MPIRegions*' | sort)
}

OMP_NUM_THREADS=1 run vzo-1 "$vzo"
OMP_NUM_THREADS=4 run vzo-4 "$vzo"
for n in 1 2 3; do OMP_NUM_THREADS=1 run "mpi-$n" "$mpiexec" "$npflag" "$n" "$mpi"; done

reference=$work/vzo-1
[ -n "$(outputs "$reference")" ] || { echo "FAIL: the run wrote no output files"; failures=$((failures + 1)); }
for other in vzo-4 mpi-1 mpi-2 mpi-3; do
  [ "$(outputs "$reference")" = "$(outputs "$work/$other")" ] ||
    { echo "FAIL [$other]: other output files than tarvelvzo64"; failures=$((failures + 1)); }
  for file in $(outputs "$reference"); do
    cmp -s "$reference/$file" "$work/$other/$file" ||
      { echo "FAIL [$other]: $file differs from tarvelvzo64's"; failures=$((failures + 1)); }
  done
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
