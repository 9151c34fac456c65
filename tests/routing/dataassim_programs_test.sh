#!/usr/bin/env bash
# The data assimilation run by the programs on the example basin with a lake
# of subbasin 3 (its water in the soil's ponding storage) and the snow model
# on: a grid rule replaces the total snow storage at one step and splits it
# into liquid and solid storage, a reservoir rule sets the lake's level at
# two steps (a -9999 between them changes nothing). tarvelmpi64 on 2 and 3
# processes writes the snow storage table, the grid rule's table of the
# water it changed, the ponded storage grids, the routed table and the lake's
# table of tarvelvzo64 (the lake's balance error, a difference of large
# volumes, within round-off), and the run without the rules writes other
# tables. With the lake model off the lake has no level-volume table, and
# the reservoir rule is refused at the set-up.
# Usage: dataassim_programs_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
. "$(dirname "$0")/../examples/basin_script_setup.sh" tarvel-assimilation
# shellcheck source=example_network.sh
. "$(dirname "$0")/example_network.sh"

channel="kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=1"
# make_case NAME with|without: the basin, its lake and, with, the rules.
make_case() {
  dir=$work/$1
  "$python" "$make_basin" "$dir" --hours 30 >/dev/null || { fail "$1" "basin not made"; return 1; }
  echo 1.0 >"$dir/MpiSpeedFactor.dat"
  "$python" - "$dir" <<'END' || { fail "$1" "lake and assimilation inputs not made"; return 1; }
import sys
import numpy as np

d = sys.argv[1]
head = open(d + "/subbasins.asc").read().splitlines()[:6]
zones = np.loadtxt(d + "/subbasins.asc", skiprows=6)
dem = np.loadtxt(d + "/dem.asc", skiprows=6)
rows, cols = np.indices(zones.shape)
lake = (zones == 3) & (rows >= 12) & (rows <= 22) & (cols >= 2) & (cols <= 6)
codes = np.where(lake, 1.0, -9999.0)
capacity = np.where(lake, dem[lake].max() + 1.0 - dem, 0.0)
capacity[zones == -9999] = -9999.0
# A new snow pack: 30 mm on the upper half of the basin, none below.
snow = np.where(zones == -9999, -9999.0, np.where(dem > np.median(dem[zones != -9999]), 30.0, 0.0))


def write(name, grid, form):
    body = "\n".join("\t".join(form % v for v in row) for row in grid)
    open(d + "/" + name, "w").write("\n".join(head) + "\n" + body + "\n")


write("lakes.asc", codes, "%.0f")
write("max_ponding.asc", capacity, "%.4f")
write("snow_observed.asc", snow, "%.2f")
header = "list of observations\nx x x x 1\nx x x x 2\nx x x x 3\nYY MM DD HH file\n"
open(d + "/snow_da.lst", "w").write(header + "2020 6 1 6 %s/snow_observed.asc\n" % d)
low, high = dem[lake].min(), dem[lake].max()
open(d + "/lake_da.txt", "w").write(header + "2020 6 1 8 %.3f\n2020 6 1 12 -9999\n2020 6 2 2 %.3f\n"
                                    % (low + 0.4, high - 0.2))
END
  sed -i -e 's#^6   number of standard grids#8   number of standard grids\n$basin//lakes.asc   lake_codes   0\n$basin//max_ponding.asc   max_ponding_storage   0#' \
    -e 's/^0   ponding: no/1   ponding: yes/' -e '/unsat_grid20.asc$/{n;s/^0$/2/}' "$dir/basin.ctl"
  use_example_network "$dir/basin.ctl" "$channel" 1 "SP 1 (file = lake_1.txt V0 = 20000 C0 = 0)"
  cat >>"$dir/basin.ctl" <<END

[lake_model]
1 flow control parameter
1 initialization method
3 b
4 c
0 readgrids for lakes

[abstraction_rule_reservoir_1]
2
0 0
1e7 5
END
  [ "$2" = with ] || return 0
  cat "$(dirname "$0")/dataassim_example_rules.ctl" >>"$dir/basin.ctl"
}

# run PROCESSES(0: tarvelvzo64): the status of the run in $dir.
run() {
  if [ "$1" -eq 0 ]; then
    (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$vzo" basin.ctl >console.txt 2>&1)
  else
    (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$mpiexec" "$npflag" "$1" "$mpi" basin.ctl >console.txt 2>&1)
  fi
}

# The lake's table without its balance error (the three columns from
# "Err[m3]" on, found by name).
without_error() {
  awk -F'\t' -v OFS='\t' 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "Err[m3]") e = i }
    NR > 3 { for (i = e; i < NF - 2; ++i) $i = $(i + 3); NF -= 3 } 1' "$1"
}
compared="output/snow_storage.sta output/qstat.txt output/assimilation_snow_storage_total.sta"

make_case plain without && { run 0 || fail plain "status $?, expected 0"; }
plain=$dir

reference=""
for processes in 0 2 3; do
  make_case "assimilated_p$processes" with || continue
  name=assimilated_p$processes
  run "$processes" || { fail "$name" "status $?, expected 0"; tail -5 "$dir/console.txt"; continue; }
  if [ -z "$reference" ]; then
    reference=$dir
    grep -qF "file dataassim, compiled at " "$dir/Tarvel_Diag.xml" || fail "$name" "no banner of the data assimilation"
    for file in output/snow_storage.sta output/lake_1.txt; do
      cmp -s "$plain/$file" "$dir/$file" && fail "$name" "$file is that of the run without the rules"
    done
    # The lake's level after the step of the first observation: the observed
    # level and what one hour's inflow adds to it.
    observed=$(awk 'NR == 6 { print $5 }' "$dir/lake_da.txt")
    awk -F'\t' -v h="$observed" '$1 == 2020 && $2 == 6 && $3 == 1 && $4 == 8 { found = 1; ok = $5 >= h && $5 < h + 0.5 }
      END { exit !(found && ok) }' "$dir/output/lake_1.txt" || fail "$name" "the lake's level does not follow the observation"
    continue
  fi
  for file in $compared $(cd "$reference" && ls output/unsat_grid20_*); do
    cmp -s "$reference/$file" "$dir/$file" || fail "$name" "$file differs from the one of tarvelvzo64"
  done
  cmp -s <(without_error "$reference/output/lake_1.txt") <(without_error "$dir/output/lake_1.txt") ||
    fail "$name" "the lake's table differs from the one of tarvelvzo64"
done

# The same rules with the lake model off: the reservoir has no level-volume
# table, so its level rule is refused at the set-up, naming the reservoir
# and the rule, on one process and on three, before any step.
for processes in 0 3; do
  name=without_lake_table_p$processes
  make_case "$name" with || continue
  sed -i '/^\[lake_model\]$/{n;s/^1 flow control parameter$/0 flow control parameter/}' "$dir/basin.ctl"
  grep -qx "0 flow control parameter" "$dir/basin.ctl" || { fail "$name" "lake model not switched off"; continue; }
  run "$processes"
  status=$?
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "$name" "status $status, expected a failure at the set-up"
  grep -qF "data-assimilation rule 2 (listfilename lake_da.txt) sets the level of reservoir 1, which has no lake" \
    "$dir/console.txt" || { fail "$name" "no FATAL naming the rule and the reservoir"; tail -5 "$dir/console.txt"; }
  [ ! -s "$dir/output/lake_1.txt" ] || [ "$(grep -c '^2020' "$dir/output/lake_1.txt")" -eq 0 ] ||
    fail "$name" "steps ran"
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
