#!/bin/bash
# Irrigation from the groundwater in the whole-run water balance: the basin
# of tests/examples/water_balance_test.sh with subbasins 1 and 2 pumping
# 100 mm a day, as much as their pumping room gives (irrigated_basin.py
# --pumping), with or without the groundwater model. The pumped water is
# part of the precipitation that the soil receives and comes from inside
# the basin, so the balance books it as leaving: with the groundwater model
# the budget's pumping columns, which must be the irrigation table's volumes
# of every step and subbasin; without it the groundwater table of the
# irrigation (--flux irrigation_gw=-1). The balance closes only where the
# water applied is what the groundwater or the base flow lost. The run must
# pump: at least 20 mm over the run in each pumping subbasin.
# Usage: groundwater_irrigation_balance_test.sh MAKE_BASIN PROGRAM TOLERANCE with-groundwater|without-groundwater
#        [MPIEXEC NP_FLAG N]
set -u
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../examples
make_basin=$1 program=$2 tolerance=$3 variant=$4
shift 4
launch=("$program")
[ $# -eq 3 ] && launch=("$1" "$2" "$3" "$program")
. "$examples/basin_script_setup.sh" groundwater_irrigation
dir=$work/basin
"$python" "$here/irrigated_basin.py" "$make_basin" "$dir" --pumping "$variant" --hours 48 >/dev/null ||
  { echo "FAIL: basin not made"; exit 1; }
cd "$dir" || exit 1
# shellcheck source=../examples/water_balance_runs.sh
. "$examples/water_balance_runs.sh"
run_first_hour_and_run
"$python" - output/irrigation_gw.sta <<'PY' || exit 1
import sys
lines = open(sys.argv[1]).read().splitlines()
rows = [[float(v) for v in line.split("\t")[4:]] for line in lines[3:] if line.strip()]
pumped = [sum(row[i] for row in rows[1:]) for i in range(2)]
print("pumped after the first hour, subbasins 1 and 2: %.4f %.4f mm" % tuple(pumped))
if min(pumped) < 20.0:
    print("FAIL: the run pumps too little to show the balance")
    sys.exit(1)
PY
pumping=(--flux irrigation_gw=-1)
if [ "$variant" = with-groundwater ]; then
  pumping=()
  "$python" - output/irrigation_gw.sta output/groundwater_budget.txt <<'PY' || exit 1
import sys
import numpy as np
lines = open(sys.argv[1]).read().splitlines()
codes = [int(h.strip('"')) for h in lines[0].split("\t")[4:] if h.startswith('"')]
table = np.array([[float(v) for v in line.split("\t")[4:4 + len(codes)]] for line in lines[3:] if line.strip()])
decimals = max(len(v.split(".")[1]) for line in lines[3:] for v in line.split("\t")[4:] if "." in v)
with open(sys.argv[2]) as budget:
    names = budget.readline().rstrip("\n").split("\t")
    budget.readline()
    areas = budget.readline().rstrip("\n").split("\t")
rows = np.loadtxt(sys.argv[2], skiprows=3, ndmin=2)
worst = 0.0
for i, code in enumerate(codes):
    columns = [k for k, n in enumerate(names) if n.startswith("L") and n.endswith("_%d_pump[m3]" % code)]
    if not columns:
        print("FAIL: no pumping column of subbasin %d in the budget" % code)
        sys.exit(1)
    # mm over the subbasin, summed over the layers; pumped water is negative.
    pumped = -sum(rows[:, k] for k in columns) * 1000.0 / float(areas[columns[0]])
    worst = max(worst, np.abs(pumped - table[:, i]).max())
print("largest |budget pumping - irrigation table| per step: %.3g mm" % worst)
if worst > 0.5 * 10.0 ** -decimals + 1e-9:
    print("FAIL: the budget's pumping is not the irrigation table's")
    sys.exit(1)
PY
fi
"$python" "$here/../support/water_balance.py" . first_hour_storage.txt --first-output first_hour_output \
  --tolerance "$tolerance" "${pumping[@]}"
