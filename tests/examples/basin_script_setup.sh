# Sourced by the end-to-end scripts of the example basin: the Python that has
# numpy, a work directory removed at exit, the failure count, and the helpers
# below.
# Usage: . basin_script_setup.sh WORK_PREFIX
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL [$1]: $2"
  failures=$((failures + 1))
}

# Makes the example basin in DIR with equal speed for every process; a
# failure counts for NAME. Usage: make_basin_for NAME DIR (needs $make_basin).
make_basin_for() {
  "$python" "$make_basin" "$2" >/dev/null || { fail "$1" "basin not made"; return 1; }
  echo 1.0 >"$2/MpiSpeedFactor.dat"
}

# Sets held_back to the "env" arguments that hold back the first dump file
# of process N for some seconds through the preload library PRELOAD.
# Usage: hold_back PRELOAD N
hold_back() {
  held_back=("LD_PRELOAD=$1" "TARVEL_SLOW_RENAME_PREFIX=MPI_$2_"
    "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
}

# The basin cells in row, then column order, as "row col" lines.
basin_cells() {
  "$python" - "$1" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
nodata = next(float(l.split()[1]) for l in lines[:6] if l.lower().startswith("nodata"))
for r, row in enumerate(lines[6:], 1):
    for c, v in enumerate(row.split(), 1):
        if float(v) != nodata:
            print(r, c)
PY
}

# The dump file names of standard input as process 0 would name them, sorted.
as_process_0() { sed 's/^MPI_[0-9]*_/MPI_0_/' | sort; }
