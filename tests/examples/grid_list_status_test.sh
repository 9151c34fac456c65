#!/usr/bin/env bash
# The example basin with its temperature read from grids (method 9) whose
# list names "-9999" from the start record on: there is no grid to keep, so
# tarvelvzo64 and tarvelmpi64 on 2 processes end with code 1050, which the
# shell sees as status 26 (its lowest 8 bits), and the diagnostics file holds
# the FATAL entry and the abort line.
# Usage: grid_list_status_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
# shellcheck source=basin_script_setup.sh
. "$(dirname "$0")/basin_script_setup.sh" tarvel-gridlist

run() {
  local name=$1
  shift
  local dir=$work/$name
  make_basin_for "$name" "$dir" || return
  "$python" - "$dir" <<'PY' || { fail "$name" "section not changed"; return; }
import sys
path = sys.argv[1] + "/basin.ctl"
text = open(path).read()
start, end = text.index("[temperature]"), text.index("[precipitation]")
lines = text[start:end].split("\n")
lines[1:4] = ["9        interpolation method: read grids", "$basin//list.txt   grid list",
              "8.9e-5 0.0767 127 6e-6 0.098   GIF mapping"]
open(path, "w").write(text[:start] + "\n".join(lines) + text[end:])
head = "grids\nYY MM DD HH 100\nYY MM DD HH 3480000\nYY MM DD HH 5260000\nskip\n"
records = "".join("2020 6 %d %d -9999\n" % (1 + h // 24, h % 24 + 1) for h in range(72))
open(sys.argv[1] + "/list.txt", "w").write(head + records)
PY
  (cd "$dir" && OMP_NUM_THREADS=1 \
    timeout 300 "$@" basin.ctl >console.txt 2>&1)
  local status=$?
  [ "$status" -eq 26 ] || { fail "$name" "status $status, expected 26"; tail -5 "$dir/console.txt"; }
  grep -qF 'level="0" description= "interpolation method 9 (read from grid) no valid grid name was found (-9999 as input)' \
    "$dir"/Tarvel_Diag*.xml || fail "$name" "no FATAL entry of the grid list"
  grep -qF 'level="0" description= "Program aborted with exit code 1050"' "$dir"/Tarvel_Diag*.xml ||
    fail "$name" "no abort line with code 1050"
}

run vzo "$vzo"
run mpi-2 "$mpiexec" "$npflag" 2 "$mpi"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
