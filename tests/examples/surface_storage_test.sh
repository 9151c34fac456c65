#!/usr/bin/env bash
# The surface routing's section of the storage state file in runs of the
# example basin with the surface routing on (surface_routing_basin.py).
#   files: tarvelmpi64 on 2 processes writes one file per process in which
#     the soil's section comes first, the surface routing's after it and the
#     snow's last; an independent reader of the section's layout finds the
#     subbasin count, the tracer count and each subbasin's zones.
#   restart: with a flow-time grid of one to three steps and every cell a
#     channel cell, 10 hours and then
#     10 more from the state they left (the surface routing's and the soil's
#     sections, the soil's grids and stacks) give the surface routing's
#     total runoff of 20 hours in one run, within the six digits of the
#     state file, on 1 thread and on 2 processes.
# Usage: surface_storage_test.sh CASE MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
case=$1 make_basin=$2 vzo=$3 mpi=$4 mpiexec=$5 npflag=$6
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=basin_script_setup.sh
. "$here/basin_script_setup.sh" "tarvel-surface-$case"

run_basin() {
  local dir=$1
  shift
  (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$@" basin.ctl >console.txt 2>&1)
}

# Makes the surface routing basin in DIR over HOURS hours.
make_surface_basin() {
  "$python" - "$make_basin" "$here/surface_routing_basin.py" "$1" "$2" <<'PY' >/dev/null || return 1
import importlib.util, os, sys
make_basin, variant, out_dir, hours = sys.argv[1:]
def load(path):
    name = os.path.splitext(os.path.basename(path))[0]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module
mb = load(make_basin)
mb.MODEL_HOURS = int(hours)  # the default of --hours
basin = load(variant)
basin.FLOW_TIMES = False  # the restart swaps in its own flow-time grid
sys.exit(basin.main(["surface_routing_basin.py", make_basin, out_dir]))
PY
  echo 1.0 >"$1/MpiSpeedFactor.dat"
}

files_case() {
  local dir=$work/files file
  make_surface_basin "$dir" 6 || { fail files "basin not made"; return; }
  run_basin "$dir" "$mpiexec" "$npflag" 2 "$mpi" || { fail files "status $?, expected 0"; tail -5 "$dir/console.txt"; }
  for file in storage.txt_0 storage.txt_1; do
    [ -s "$dir/$file" ] || { fail files "no $file"; continue; }
    [ "$(grep -x '\[[A-Za-z_0-9]*\]' "$dir/$file" | tr '\n' ' ')" = \
      "[unsatzon_model_v2] [SurfaceRoutingModel] [snow_model_v2] " ] || fail files "$file: sections out of order"
    # The section ends with an empty line just before the snow's header.
    grep -B1 -x '\[snow_model_v2\]' "$dir/$file" | head -1 | grep -qx '' ||
      fail files "$file: no empty line before the snow's section"
    "$python" "$here/surface_storage_reader.py" "$dir/$file" >"$dir/$file.layout" ||
      { fail files "$file: the reader refused the section"; continue; }
    # Three subbasins, no tracer, one zone each (the basin has no flow times).
    printf 'n 3\nm 0\nsubbasin 1 maxzeit 1\nsubbasin 2 maxzeit 1\nsubbasin 3 maxzeit 1\n' |
      cmp -s - "$dir/$file.layout" || fail files "$file: layout $(tr '\n' ' ' <"$dir/$file.layout")"
  done
  [ ! -e "$dir/storage.txt_2" ] || fail files "a third storage file"
}

# Turns the basin of DIR into the restart variant that runs hours 1 to
# LAST of 20, with a flow-time grid of 1 to 3 hours (see restart_basin.py).
# Every cell of the basin is a channel cell: water still moving over the
# slopes at the end of a run is not part of the section.
restart_variant() {
  "$python" "$here/restart_basin.py" "$1" "$2" --flow-times || return 1
  local grid
  for grid in river_depth river_width; do
    awk 'NR <= 6 {print; next} {for (i = 1; i <= NF; i++) if ($i + 0 == 0) $i = "1.0"; print}' \
      "$1/$grid.asc" >"$1/$grid.tmp" && mv "$1/$grid.tmp" "$1/$grid.asc" || return 1
  done
}

# Turns the basin of DIR, which ran hours 1 to 10, into the run of hours 11
# to 20 from the state it left.
continue_basin() {
  sed -i -e 's/^1      starting hour$/11     starting hour/' -e 's/^10     end hour$/20     end hour/' \
    -e 's/^0   storage: fresh start$/1   storage: read/' "$1/basin.ctl"
  grep -qx '11     starting hour' "$1/basin.ctl" && grep -qx '1   storage: read' "$1/basin.ctl"
}

# The rows of the surface routing's total runoff from "2020 6 1 HOUR" on.
qg_rows() {
  awk -v h="$2" '$1 == 2020 && $2 == 6 && $3 == 1 && $4 >= h' "$1/output/qgsr.sta"
}

restart_case() {
  local launch name whole first second
  for name in vzo mpi-2; do
    whole=$work/$name-whole first=$work/$name-first second=$work/$name-second
    if [ "$name" = vzo ]; then launch=("$vzo"); else launch=("$mpiexec" "$npflag" 2 "$mpi"); fi
    make_surface_basin "$whole" 20 && restart_variant "$whole" 20 && make_surface_basin "$first" 20 &&
      restart_variant "$first" 10 || { fail "$name" "basin not made"; continue; }
    run_basin "$whole" "${launch[@]}" || { fail "$name" "20 hours: status $?"; tail -5 "$whole/console.txt"; }
    run_basin "$first" "${launch[@]}" || { fail "$name" "first 10 hours: status $?"; tail -5 "$first/console.txt"; }
    grep -q '^\[SurfaceRoutingModel\]$' "$first"/storage.txt_0 || fail "$name" "no section written"
    cp -r "$first" "$second"
    sed -i "s#$first/#$second/#g" "$second/basin.ctl"
    continue_basin "$second" || { fail "$name" "basin not changed"; continue; }
    run_basin "$second" "${launch[@]}" || { fail "$name" "restart: status $?"; tail -5 "$second/console.txt"; }
    grep -qF "error opening storage content file" "$second"/Tarvel_Diag*.xml && fail "$name" "state not read"
    grep -qF "error locking for the section" "$second"/Tarvel_Diag*.xml && fail "$name" "section not found"
    "$python" - <(qg_rows "$whole" 11) <(qg_rows "$second" 11) <<'PY' || fail "$name" "restart differs"
import sys
whole = [list(map(float, l.split())) for l in open(sys.argv[1])]
second = [list(map(float, l.split())) for l in open(sys.argv[2])]
assert len(whole) == len(second) == 10, (len(whole), len(second))
for a, b in zip(whole, second):
    assert a[:4] == b[:4], (a[:4], b[:4])
    for x, y in zip(a[4:], b[4:]):
        # Six digits in the state file, six decimals in the table.
        assert abs(x - y) <= 2e-5 * abs(x) + 1.5e-6, (a[:4], x, y)
assert any(v > 0 for v in whole[0][4:]), "no runoff at hour 11"
assert whole[0][4:] != whole[-1][4:], "the runoff does not change"
PY
  done
}

case $case in
  files) files_case ;;
  restart) restart_case ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
