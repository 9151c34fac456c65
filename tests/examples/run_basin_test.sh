#!/usr/bin/env bash
# End-to-end run of the example basin: tarvelvzo64 with 1 and 4 OpenMP
# threads and tarvelmpi64 on 1, 2 and 3 processes must all end with status 0,
# leave every input file as it was, and write the same files, byte for byte,
# with nodata in every grid cell outside the zone grid (check_outside.py).
# The point time series file is checked on its own (check_points.py): ROWS
# rows (default 1), values from GDAL, and points on the cells of every
# process of the runs on 2 and 3 processes.
# Usage: run_basin_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
#          [ROWS [VARIANT_MAKER [ID=VALUE ...]]]
# A VARIANT_MAKER (a script called with MAKE_BASIN and the directory) makes a
# changed basin; ID=VALUE go to check_points.py.
# RUNS (environment, blank separated) chooses the runs instead: vzo-T is
# tarvelvzo64 on T threads, mpi-N (mpi-NxT) tarvelmpi64 on N processes of
# 1 (T) threads, either followed by @SCHEDULE for OMP_SCHEDULE; the first run
# is the reference. PARALLEL_RUNS (default 1) runs that many at a time.
# SPREAD_POINTS=no (environment) leaves out the check that the points lie on
# the cells of every process (the tiled basin keeps them in one copy).
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
rows=${6:-1} variant=${7:-}
shift 7 2>/dev/null || shift $#
sums=("$@")
here=$(cd "$(dirname "$0")" && pwd)
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-basin.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

make() {
  if [ -n "$variant" ]; then "$python" "$variant" "$make_basin" "$1"; else "$python" "$make_basin" "$1"; fi
}

# Runs one program in a fresh basin directory; the run's own files are
# everything but the inputs, the logs, the process-division grid, the
# SpinUp's response-unit grids, the storage state files and the soil's
# lower-boundary temperature grids (numbered per process, so they differ by
# process count). Failures go to NAME.failed, which the caller counts.
run() {
  local name=$1
  shift
  local dir=$work/$name
  {
    make "$dir" >/dev/null || { echo "FAIL [$name]: basin not made"; exit; }
    # Equal speed for every process: the division of the domain is then the
    # same at every run, not one measured by a benchmark.
    echo 1.0 >"$dir/MpiSpeedFactor.dat"
    (cd "$dir" && find . -type f ! -name inputs.md5 -print0 | sort -z | xargs -0 md5sum >inputs.md5)
    (cd "$dir" && timeout 300 "$@" basin.ctl >console.txt 2>&1)
    local status=$?
    if [ "$status" -ne 0 ]; then
      echo "FAIL [$name]: status $status"
      tail -5 "$dir/console.txt"
    fi
    grep -q "reached end of simulation sucessfully" "$dir"/Tarvel_Diag*.xml ||
      echo "FAIL [$name]: no end of simulation in the log"
    (cd "$dir" && md5sum --quiet -c inputs.md5) || echo "FAIL [$name]: the run changed its input files"
  } >"$work/$name.failed" 2>&1
}

outputs() {
  (cd "$1" && find . -type f ! -name 'inputs.md5' ! -name 'basin.ctl.intern' ! -name 'Tarvel_Diag*' \
    ! -name 'modell_*.log' ! -name 'console.txt' ! -name 'MPIRegions*' \
    ! -name '*HydrologicResponseUnits*' ! -name 'storage.txt_*' ! -name 'T_Lower_Boundary_Condition_*' | sort |
    grep -vxF -f <(cut -c35- inputs.md5))
}

# Under the sanitizers every run is several times slower and the division
# is already compared by the normal build: there one run of each program,
# with threads and with a division, looks for memory faults.
if [ -n "${TARVEL_SANITIZER_BUILD:-}" ]; then
  runs=(vzo-4 mpi-3)
else
  read -r -a runs <<<"${RUNS:-vzo-1 vzo-4 mpi-1 mpi-2 mpi-3}"
fi
names=() divided=()
for job in "${runs[@]}"; do
  name=${job//[@,]/_} kind=${job%%@*} schedule=
  [[ $job == *@* ]] && schedule=${job#*@}
  names+=("$name")
  case $kind in
    vzo-*) threads=${kind#vzo-} command=("$vzo") ;;
    mpi-*)
      processes=${kind#mpi-} threads=1
      [[ $processes == *x* ]] && threads=${processes#*x} processes=${processes%x*}
      # The points lie on the cells of each process of up to 3.
      [ "${SPREAD_POINTS:-yes}" != no ] && [ "$processes" -gt 1 ] && [ "$processes" -le 3 ] &&
        divided+=("$processes:$name")
      command=("$mpiexec" "$npflag" "$processes" "$mpi") ;;
  esac
  (
    export OMP_NUM_THREADS=$threads
    if [ -n "$schedule" ]; then export OMP_SCHEDULE=$schedule; else unset OMP_SCHEDULE; fi
    run "$name" "${command[@]}"
  ) &
  while [ "$(jobs -rp | wc -l)" -ge "${PARALLEL_RUNS:-1}" ]; do wait -n; done
done
wait
for name in "${names[@]}"; do
  if [ -s "$work/$name.failed" ]; then
    cat "$work/$name.failed"
    failures=$((failures + $(grep -c '^FAIL' "$work/$name.failed")))
  fi
done

reference=$work/${names[0]}
[ -n "$(outputs "$reference")" ] || { echo "FAIL: the run wrote no output files"; failures=$((failures + 1)); }
for other in "${names[@]:1}"; do
  [ "$(outputs "$reference")" = "$(outputs "$work/$other")" ] ||
    { echo "FAIL [$other]: other output files than ${names[0]}"; failures=$((failures + 1)); }
  for file in $(outputs "$reference"); do
    cmp -s "$reference/$file" "$work/$other/$file" ||
      { echo "FAIL [$other]: $file differs from ${names[0]}'s"; failures=$((failures + 1)); }
  done
done

for name in "${names[@]}"; do
  # shellcheck disable=SC2046 # one word per file name (the names have no blanks)
  "$python" "$here/check_outside.py" "$work/$name" $(outputs "$work/$name") || failures=$((failures + 1))
done

# The same file from 2 and 3 processes (compared above) holds the values of
# points owned by processes 1 and 2.
"$python" "$here/check_points.py" "$reference" "$rows" "${sums[@]}" || failures=$((failures + 1))
for entry in "${divided[@]}"; do
  n=${entry%%:*} name=${entry#*:}
  # The owners are read from the division grid with GDAL, which takes it as an
  # ASCII grid only.
  owners=(--owners "$n")
  [ "$(head -c 4 "$work/$name/output/MPIRegions_0" 2>/dev/null)" = ncol ] || owners=()
  "$python" "$here/check_points.py" "$work/$name" "$rows" "${sums[@]}" "${owners[@]}" || failures=$((failures + 1))
done
# Rows are written once per model day and at the end of the run: the last
# write comes after the last step (the last SpinUp repetition, when there
# are any).
log=$reference/Tarvel_Diag.xml
[ -f "$log" ] || log=$reference/Tarvel_Diag_0.xml
[ "$(grep -n 'description= "write .*/points.txt"' "$log" | tail -1 | cut -d: -f1)" -gt \
  "$(grep -n 'SpinUp reached end\|initializing module special_output' "$log" | tail -1 | cut -d: -f1)" ] ||
  { echo "FAIL [${names[0]}]: the point file was written before the last step"; failures=$((failures + 1)); }

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
