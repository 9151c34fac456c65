#!/usr/bin/env bash
# The irrigation in the programs on the example basin, routed 1 -> 2 -> 3:
# subbasin 1 irrigates from groundwater (the soil gives it no pumping room in
# this basin, so it gets none), subbasin 2 from the river it gets from 1,
# subbasin 3 not at all. tarvelvzo64 on 1 and 4 threads and
# tarvelmpi64 on 1, 2 and 3 processes write the same files: the irrigation
# amounts of every step, both irrigation tables, the soil's and the routed
# tables.
# Usage: irrigation_programs_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
. "$(dirname "$0")/../examples/basin_script_setup.sh" tarvel-irrigation
# shellcheck source=example_network.sh
. "$(dirname "$0")/example_network.sh"

channel="kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=1"
make_irrigated_basin() {
  case_name=$1
  dir=$work/$case_name
  "$python" "$make_basin" "$dir" --hours 24 >/dev/null || { fail "$case_name" "basin not made"; return 1; }
  # Codes of the irrigation table by subbasin; the table's suctions are so
  # small that the root zone starts below SBLOW.
  "$python" - "$dir" <<'END' || { fail "$case_name" "codes grid not made"; return 1; }
import sys
import numpy as np
d = sys.argv[1]
head = open(d + "/subbasins.asc").read().splitlines()[:6]
zones = np.loadtxt(d + "/subbasins.asc", skiprows=6)
codes = np.select([zones == 1, zones == 2, zones == 3], [2.0, 1.0, 0.0], -9999.0)
body = "\n".join(" ".join("%.0f" % v for v in row) for row in codes)
open(d + "/irrigation_codes.asc", "w").write("\n".join(head) + "\n" + body + "\n")
END
  sed -i '/^\[irrigation\]$/,+2d' "$dir/basin.ctl"
  sed -i -e 's/^6\( *number of standard grids\)/7\1/' \
    -e 's#^\$basin//subbasins.asc *zonegrid_soilmodel.*#&\n$basin//irrigation_codes.asc   irrigation_codes   0#' \
    -e '/unsat_grid24.asc$/{n;s/^0$/2/}' -e 's#^\(\$basin//output/unsat_qg\.sta\) 1001$#\1 2001#' "$dir/basin.ctl"
  grep -q "^7 *number of standard grids" "$dir/basin.ctl" || { fail "$case_name" "codes grid not listed"; return 1; }
  cat >>"$dir/basin.ctl" <<END

[irrigation]
1 irrigation switch
60 time step in minutes
\$basin//output/irrigation_gw.sta 2001
\$basin//output/irrigation_sw.sta 2001

[irrigation_table]
2
1 river 3 2 0.01 0.001
2 well 3 1 0.01 0.001
END
  use_example_network "$dir/basin.ctl" "$channel"
}

# run PROCESSES(0: tarvelvzo64) THREADS
run() {
  if [ "$1" -eq 0 ]; then
    (cd "$dir" && OMP_NUM_THREADS=$2 timeout 300 "$vzo" basin.ctl >console.txt 2>&1)
  else
    (cd "$dir" && OMP_NUM_THREADS=$2 timeout 300 "$mpiexec" "$npflag" "$1" "$mpi" basin.ctl >console.txt 2>&1)
  fi
}

reference=""
for setting in "0 1" "0 4" "1 1" "2 1" "3 1"; do
  set -- $setting
  make_irrigated_basin "irrigation_p$1_t$2" || continue
  run "$1" "$2"
  status=$?
  [ "$status" -eq 0 ] || { fail "$case_name" "status $status, expected 0"; tail -5 "$dir/console.txt"; continue; }
  if [ -z "$reference" ]; then
    reference=$dir
    log=$dir/Tarvel_Diag.xml
    grep -qF "file irrigate, compiled at " "$log" || fail "$case_name" "no irrigation banner"
    grep -qF "irrigation water amount from  surface water [mm]" "$dir/output/irrigation_sw.sta" ||
      fail "$case_name" "the surface-water table lacks its title"
    ls "$dir"/output/unsat_grid24_* >/dev/null 2>&1 || { fail "$case_name" "no irrigation amounts written"; continue; }
    awk -F'\t' 'NR > 3 && $6 > 0 { found = 1 } END { exit !found }' "$dir/output/irrigation_sw.sta" ||
      fail "$case_name" "no surface water in the table of subbasin 2"
    awk -F'\t' 'NR > 3 && ($5 != 0 || $7 != 0) { bad = 1 } END { exit bad }' "$dir/output/irrigation_sw.sta" ||
      fail "$case_name" "surface water outside subbasin 2"
    # The river irrigates subbasin 2, the precipitation carries the water
    # there; subbasin 3 is never irrigated.
    "$python" - "$dir/output" <<'END' || fail "$case_name" "the amounts do not show the river irrigation"
import glob, sys
import numpy as np
d = sys.argv[1]
zones = np.loadtxt(d + "/../subbasins.asc", skiprows=6)
total = sum(np.loadtxt(f, skiprows=6) for f in sorted(glob.glob(d + "/unsat_grid24_*")))
inside = zones != -9999
assert total[(zones == 2) & inside].max() > 0, "no surface-water irrigation"
assert total[(zones == 3) & inside].max() == 0, "subbasin 3 irrigated"
END
    continue
  fi
  for file in $(cd "$reference/output" && ls | grep -v '^T_Lower_Boundary_Condition_'); do
    cmp -s "$reference/output/$file" "$dir/output/$file" || fail "$case_name" "$file differs from the one of tarvelvzo64"
  done
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
