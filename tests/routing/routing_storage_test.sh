#!/usr/bin/env bash
# The routing's section of the storage state file in runs of the example
# basin with the soil, the surface routing (surface_routing_basin.py) and
# the channel routing on (subbasin 1 drains into 2, 2 into 3).
#   restart: with the snow on as well, process 0's file holds the
#     routing's section first, then the soil's, the surface routing's and
#     the snow's, and a run from it reads every section. With the snow off,
#     10 hours, then 10 more from the state they left, give the routed
#     discharge of 20 hours in one run. On 1 thread and on 2 processes.
#   storage-18: a storage name in a directory that does not exist: the
#     routing logs the FATAL line, the other modules still end their run
#     and write their tables, and the run ends with 18.
# Usage: routing_storage_test.sh CASE MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
case=$1 make_basin=$2 vzo=$3 mpi=$4 mpiexec=$5 npflag=$6
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../examples" && pwd)
# shellcheck source=../examples/basin_script_setup.sh
. "$examples/basin_script_setup.sh" "tarvel-routing-storage-$case"
# shellcheck source=example_network.sh
. "$here/example_network.sh"

run_basin() {
  local dir=$1
  shift
  (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$@" basin.ctl >console.txt 2>&1)
}

# A channel that passes the water of hour 10 within the next hours.
channel="kh=1 kv=2 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.01 L=3000 AE=1"

# Makes in DIR the basin of 20 hours that runs hours 1 to LAST, its state
# continued by a second run (restart_basin.py, which turns the snow off),
# with the channel routing on; with "snow" the snow is on again.
make_full_basin() {
  local dir=$1 last=$2 grid
  "$python" - "$examples" "$make_basin" "$dir" <<'PY' >/dev/null || return 1
import sys
examples, make_basin, out_dir = sys.argv[1:]
sys.path.insert(0, examples)
import surface_routing_basin as basin
mb = basin.load(make_basin)
mb.MODEL_HOURS = 20
basin.FLOW_TIMES = False  # restart_basin.py brings its own
sys.exit(basin.main(["surface_routing_basin.py", make_basin, out_dir]))
PY
  echo 1.0 >"$dir/MpiSpeedFactor.dat"
  "$python" "$examples/restart_basin.py" "$dir" "$last" --flow-times || return 1
  # Every cell a channel cell: water on the slopes is not part of the state.
  for grid in river_depth river_width; do
    awk 'NR <= 6 {print; next} {for (i = 1; i <= NF; i++) if ($i + 0 == 0) $i = "1.0"; print}' \
      "$dir/$grid.asc" >"$dir/$grid.tmp" && mv "$dir/$grid.tmp" "$dir/$grid.asc" || return 1
  done
  if [ "${3:-}" = snow ]; then
    sed -i 's/^0     module switch: off$/1     module switch: on/' "$dir/basin.ctl"
    grep -A1 -x '\[snow_model\]' "$dir/basin.ctl" | grep -q '^1 ' || return 1
  fi
  use_example_network "$dir/basin.ctl" "$channel"
}

# Turns the basin of DIR, which ran hours 1 to 10, into the run of hours 11
# to 20 from the state it left.
continue_basin() {
  sed -i -e 's/^1      starting hour$/11     starting hour/' -e 's/^10     end hour$/20     end hour/' \
    -e 's/^0   storage: fresh start$/1   storage: read/' "$1/basin.ctl"
  grep -qx '11     starting hour' "$1/basin.ctl" && grep -qx '1   storage: read' "$1/basin.ctl"
}

# The routed table's rows from "2020 6 1 HOUR" on.
routed_rows() {
  awk -F'\t' -v h="$2" '$1 == 2020 && $2 + 0 == 6 && $3 + 0 == 1 && $4 + 0 >= h' "$1/output/qstat.txt"
}

# The section headers of a storage file, on one line.
sections() { grep -x '\[[A-Za-z_0-9]*\]' "$1" | tr '\n' ' '; }

# Runs the basin of FIRST (hours 1 to 10) and its continuation SECOND with
# the launch command in the rest; the restart must read every section.
run_chained() {
  local name=$1 first=$2 second=$3
  shift 3
  run_basin "$first" "$@" || { fail "$name" "first 10 hours: status $?"; tail -5 "$first/console.txt"; }
  cp -r "$first" "$second"
  sed -i "s#$first/#$second/#g" "$second/basin.ctl"
  continue_basin "$second" || { fail "$name" "basin not changed"; return 1; }
  run_basin "$second" "$@" || { fail "$name" "restart: status $?"; tail -5 "$second/console.txt"; }
  # A section that is not there or not read logs at the FATAL level (0).
  local refused
  refused=$(grep -hF 'level="0"' "$second"/Tarvel_Diag*.xml | grep -iE "storage|reading|locking")
  [ -z "$refused" ] || fail "$name" "restart: $refused"
  grep -qF "looking now for [routing_model]" "$second"/Tarvel_Diag*.xml && fail "$name" "routing section not found"
  return 0
}

restart_case() {
  local launch name whole
  for name in vzo mpi-2; do
    whole=$work/$name-whole
    if [ "$name" = vzo ]; then launch=("$vzo"); else launch=("$mpiexec" "$npflag" 2 "$mpi"); fi
    # Every module on: the routing creates the file, the others append.
    make_full_basin "$work/$name-all" 10 snow || { fail "$name" "basin not made"; continue; }
    run_chained "$name all modules" "$work/$name-all" "$work/$name-all-second" "${launch[@]}"
    [ "$(sections "$work/$name-all/storage.txt_0")" = \
      "[storage_state] [routing_model_v2] [unsatzon_model_v2] [SurfaceRoutingModel] [snow_model_v2] [landuse_parameters] [evapotranspiration] [end_of_step_grids] " ] ||
      fail "$name" "sections of storage.txt_0: $(sections "$work/$name-all/storage.txt_0")"

    # The routed discharge continues that of one run. The snow stays off:
    # its state is not under test here.
    make_full_basin "$whole" 20 && make_full_basin "$work/$name-first" 10 || { fail "$name" "basin not made"; continue; }
    run_basin "$whole" "${launch[@]}" || { fail "$name" "20 hours: status $?"; tail -5 "$whole/console.txt"; }
    run_chained "$name" "$work/$name-first" "$work/$name-second" "${launch[@]}" || continue
    [ "$(sections "$work/$name-first/storage.txt_0")" = \
      "[storage_state] [routing_model_v2] [unsatzon_model_v2] [SurfaceRoutingModel] [landuse_parameters] [evapotranspiration] [end_of_step_grids] " ] ||
      fail "$name" "sections of storage.txt_0: $(sections "$work/$name-first/storage.txt_0")"
    "$python" - <(routed_rows "$whole" 11) <(routed_rows "$work/$name-second" 11) <<'PY' || fail "$name" "restart differs"
import sys
whole = [list(map(float, l.split())) for l in open(sys.argv[1])]
second = [list(map(float, l.split())) for l in open(sys.argv[2])]
assert len(whole) == len(second) == 10, (len(whole), len(second))
for a, b in zip(whole, second):
    assert a[:4] == b[:4], (a[:4], b[:4])
    for x, y in zip(a[4:], b[4:]):
        # The other modules' sections keep six digits; the table three decimals.
        assert abs(x - y) <= 2e-5 * abs(x) + 1.001e-3, (a[:4], x, y)
assert any(v > 0.01 for v in whole[0][4:]), "no routed discharge at hour 11"
assert whole[0][4:] != whole[-1][4:], "the routed discharge does not change"
PY
  done
}

storage18_case() {
  local dir=$work/storage-18
  make_full_basin "$dir" 10 || { fail storage-18 "basin not made"; return; }
  sed -i 's#^\$basin//storage\.txt$#$basin//no/such/dir/storage.txt#' "$dir/basin.ctl"
  grep -qx '\$basin//no/such/dir/storage.txt' "$dir/basin.ctl" || { fail storage-18 "name not changed"; return; }
  run_basin "$dir" "$vzo"
  local status=$?
  [ "$status" -eq 18 ] || { fail storage-18 "status $status, expected 18"; tail -5 "$dir/console.txt"; }
  # Level 0 is the FATAL level of the diagnostics file.
  grep -F 'level="0" description= "couldn&apos;t open file &quot;' "$dir/Tarvel_Diag.xml" |
    grep -qF "no/such/dir/storage.txt_0&quot; ;(model version" || fail storage-18 "no FATAL line of the routing"
  # The modules after the routing still end their run: their tables hold
  # the last hour.
  local table
  for table in qstat.txt unsat_qg.sta qgsr.sta; do
    awk -F'\t' '$1 == 2020 && $4 + 0 == 10' "$dir/output/$table" | grep -q . || fail storage-18 "$table lacks hour 10"
  done
}

case $case in
  restart) restart_case ;;
  storage-18) storage18_case ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
