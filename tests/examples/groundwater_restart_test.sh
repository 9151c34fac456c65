#!/usr/bin/env bash
# A run of the example basin with the groundwater model on (groundwater_basin.py)
# continued from its state: hours 1 to 5 (in the middle of the heavy rain),
# then 6 to 20 from the state they left (the soil's section and its state
# grids and stacks, the aquifer's heads, in binary doubles) against 20
# hours in one run, with a second storm in hours 12 to 14 that moves the
# groundwater tables of the restarted part. Every table and control-point
# file of hours 6 to 20 equals the one run's to its printed digits, every
# grid written at the end to 1e-12 and the groundwater layer of every cell
# exactly, on 1 thread and on 3 processes. The continued run reads another
# "gw_storage_coeff_1" (0.37 for 0.1) from the control file: the soil sets
# that grid from its groundwater layer in every sub-step before the aquifer
# reads it, so it carries nothing from one step to the next.
# Usage: groundwater_restart_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=basin_script_setup.sh
. "$here/basin_script_setup.sh" tarvel-groundwater-restart

run_basin() {
  local dir=$1
  shift
  (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$@" basin.ctl >console.txt 2>&1)
}

# The basin of hours 1 to LAST of 20 in DIR.
make_groundwater_basin() {
  "$python" "$here/groundwater_basin.py" "$make_basin" "$1" --hours 20 >/dev/null &&
    "$python" "$here/restart_basin.py" "$1" "$2" || return 1
  echo 1.0 >"$1/MpiSpeedFactor.dat"
  # The second storm.
  awk 'BEGIN {OFS = "\t"} NF == 8 && $1 == 2020 && $4 >= 12 && $4 <= 14 {for (i = 5; i <= 8; i++) $i = 25} {print}' \
    "$1/precipitation.txt" >"$1/precipitation.tmp" && mv "$1/precipitation.tmp" "$1/precipitation.txt"
}

# Turns the basin of DIR, which ran hours 1 to 5, into the run of hours 6 to
# 20 from the state it left.
continue_basin() {
  "$python" - "$1" <<'PY'
import sys
path = sys.argv[1] + "/basin.ctl"
text = open(path).read()
for old, new in (("1      starting hour\n", "6      starting hour\n"), ("5      end hour\n", "20     end hour\n"),
                 ("0   storage: fresh start\n", "1   storage: read\n"),
                 ("0   grid read parameter: fresh start\n", "1   grid read parameter: heads of the run before\n"),
                 ("gw_storage_coeff_1   0 readcode=0 defaultValue=0.1\n",
                  "gw_storage_coeff_1   0 readcode=0 defaultValue=0.37\n")):
    assert text.count(old) == 1, old
    text = text.replace(old, new)
open(path, "w").write(text)
PY
}

# The rows of every table and control-point file of DIR from "2020 6 1 HOUR"
# on, with the file name in front.
table_rows() {
  local file
  for file in "$1"/output/*.sta "$1"/output/*.txt; do
    awk -v h="$2" -v name="${file##*/}" '$1 == 2020 && $2 == 6 && $3 == 1 && $4 >= h {print name, $0}' "$file"
  done
}

for name in vzo mpi-3; do
  whole=$work/$name-whole first=$work/$name-first second=$work/$name-second
  if [ "$name" = vzo ]; then launch=("$vzo"); else launch=("$mpiexec" "$npflag" 3 "$mpi"); fi
  make_groundwater_basin "$whole" 20 && make_groundwater_basin "$first" 5 || { fail "$name" "basin not made"; continue; }
  run_basin "$whole" "${launch[@]}" || { fail "$name" "20 hours: status $?"; tail -5 "$whole/console.txt"; }
  run_basin "$first" "${launch[@]}" || { fail "$name" "first 5 hours: status $?"; tail -5 "$first/console.txt"; }
  cp -r "$first" "$second"
  sed -i "s#$first/#$second/#g" "$second/basin.ctl"
  continue_basin "$second" || { fail "$name" "basin not changed"; continue; }
  run_basin "$second" "${launch[@]}" || { fail "$name" "restart: status $?"; tail -5 "$second/console.txt"; continue; }
  grep -qF "holds no" "$second"/Tarvel_Diag*.xml && fail "$name" "the state is taken as incomplete"
  [ "$(table_rows "$second" 6 | grep -c '^unsat_qg.sta ')" -eq 15 ] || fail "$name" "no 15 rows of unsat_qg.sta"
  diff <(table_rows "$whole" 6) <(table_rows "$second" 6) >"$work/$name.diff" ||
    fail "$name" "restart differs: $(head -4 "$work/$name.diff" | tr '\n' ' ')"
  "$python" - "$first/output" "$whole/output" "$second/output" <<'PY' || fail "$name" "grids at the end differ"
import os, struct, sys
first, whole, second = sys.argv[1:]
def values(path):
    data = open(path, "rb").read()
    return struct.unpack("<%dd" % (len(data) // 8), data)
names = ["gw_heads1.asc", "gw_flow_x1.asc", "gw_flow_y1.asc", "gw_balance1.asc"] + [
    "unsat_grid%d.asc" % n for n in (4, 5, 6, 8, 9, 11, 17)]
for name in names:
    a, b = values(os.path.join(whole, name)), values(os.path.join(second, name))
    assert len(a) == len(b), name
    worst = max(abs(x - y) / max(abs(x), abs(y), 1e-300) for x, y in zip(a, b))
    assert worst <= 1e-12, (name, worst)
# The groundwater layer of every cell, and tables that moved after hour 5.
assert values(os.path.join(whole, "unsat_grid11.asc")) == values(os.path.join(second, "unsat_grid11.asc"))
moved = sum(x != y for x, y in zip(values(os.path.join(first, "unsat_grid11.asc"))[12:],
                                   values(os.path.join(whole, "unsat_grid11.asc"))[12:]))
print("groundwater layer moved in %d cells after hour 5" % moved)
assert moved >= 1, moved
PY
done
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
