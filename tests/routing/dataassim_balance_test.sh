#!/usr/bin/env bash
# The whole-run water balance of a run with data assimilation: the example
# basin with every model on but the groundwater (water_balance_basin.py),
# where a grid rule replaces the snow storage at one step (split into liquid
# and solid) and a reservoir rule lowers the lake at one step and raises it
# at a later one. The balance of every subbasin and of the basin closes with
# the assimilation's terms (the grid rule's table and the lake's Assim
# column), and fails without them; the lake's Err stays at round-off in
# every row, the assimilated ones included, where dV is the change of V.
# Usage: dataassim_balance_test.sh MAKE_BASIN PROGRAM TOLERANCE [MPIEXEC NP_FLAG N]
set -u
here=$(cd "$(dirname "$0")" && pwd)
make_basin=$1 program=$2 tolerance=$3
shift 3
launch=("$program")
[ $# -eq 3 ] && launch=("$1" "$2" "$3" "$program")
. "$here/../examples/basin_script_setup.sh" dataassim_balance
examples=$here/../examples
dir=$work/basin
"$python" "$examples/water_balance_basin.py" "$make_basin" "$dir" --hours 40 --without-groundwater >/dev/null ||
  { echo "FAIL: basin not made"; exit 1; }
cd "$dir" || exit 1

"$python" - <<'END' || { echo "FAIL: assimilation inputs not made"; exit 1; }
import numpy as np

head = open("subbasins.asc").read().splitlines()[:6]
zones = np.loadtxt("subbasins.asc", skiprows=6)
dem = np.loadtxt("dem.asc", skiprows=6)
lake = np.loadtxt("lakes.asc", skiprows=6) == 1
# A new snow pack: 30 mm on the upper half of the basin, none below.
inside = zones != -9999
snow = np.where(inside, np.where(dem > np.median(dem[inside]), 30.0, 0.0), -9999.0)
open("snow_observed.asc", "w").write(
    "\n".join(head) + "\n" + "\n".join("\t".join("%.2f" % v for v in row) for row in snow) + "\n")
header = "list of observations\nx x x x 1\nx x x x 2\nx x x x 3\nYY MM DD HH value\n"
open("snow_da.lst", "w").write(header + "2020 6 1 10 snow_observed.asc\n")
low = dem[lake].min()
open("lake_da.txt", "w").write(header + "2020 6 1 20 %.3f\n2020 6 2 6 %.3f\n" % (low + 0.3, low + 6.0))
END
# The rules of both data-assimilation scripts: the snow storage from
# "snow_da.lst" split into liquid and solid, the level of lake 1 from
# "lake_da.txt".
cat "$here/dataassim_example_rules.ctl" >>basin.ctl

# shellcheck source=../examples/water_balance_runs.sh
. "$examples/water_balance_runs.sh"
run_first_hour_and_run
whole_run_balance || fail balance "the balance with the assimilation's terms does not close"

# Every dated row: dV is the change of V from the row before and Err 0, to
# the table's six digits; Assim is what the observations changed, at their
# steps alone.
awk -F'\t' '
  NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
  $1 + 0 < 2020 { next }
  {
    v = $col["V[m3]"]; dv = $col["dV[m3]"]; err = $col["Err[m3]"]; assim = $col["Assim[m3]"]
    scale = (v > prev ? v : prev) + 1
    if ((err < 0 ? -err : err) > 1e-5 * scale) { print "Err " err " at " $1 "-" $2 "-" $3 " " $4; bad = 1 }
    if (seen && ((v - prev - dv) < 0 ? prev + dv - v : v - prev - dv) > 1e-5 * scale) {
      print "dV " dv " is not the change of V from " prev " to " v " at " $1 "-" $2 "-" $3 " " $4; bad = 1
    }
    if (assim != 0) { assimilated[($3 + 0) " " ($4 + 0)] = assim; ++count }
    prev = v; seen = 1
  }
  END {
    if (!(("1 20" in assimilated) && ("2 6" in assimilated) && assimilated["1 20"] < -1000 &&
          assimilated["2 6"] > 1000) || count != 2) {
      print "Assim is not booked at the two observed steps alone"; bad = 1
    }
    exit bad
  }' output/lake_1.txt || fail lake "the lake table does not close in the assimilated rows"

# The snow rule's table: the mean change of each subbasin at its step alone.
awk -F'\t' 'NR > 3 && ($3 + 0 != 1 || $4 + 0 != 10) { for (i = 5; i <= NF; ++i) if ($i + 0 != 0) bad = 1 }
  NR > 3 && $3 + 0 == 1 && $4 + 0 == 10 { found = 1; if ($NF + 0 == 0) bad = 1 }
  END { exit bad || !found }' output/assimilation_snow_storage_total.sta ||
  fail snow "the snow rule's change is not in its table at its step alone"

# Without the terms the same run does not close.
mv output/assimilation_snow_storage_total.sta output/snow_rule.txt
sed -i '1s/Assim\[m3\]/Hidden/' output/lake_1.txt
whole_run_balance >without.txt
grep -qF "FAIL: |residual| >" without.txt || fail balance "the balance closes without the assimilation's terms"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
