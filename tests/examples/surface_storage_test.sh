#!/usr/bin/env bash
# The surface routing's section of the storage state file in runs of the
# example basin with the surface routing on (surface_routing_basin.py).
#   files: tarvelmpi64 on 2 processes writes one file per process in which
#     the soil's section comes first, the surface routing's after it and the
#     snow's last; an independent reader of the section's layout finds the
#     subbasin count, the tracer count and each subbasin's zones.
#   restart: with a flow-time grid of one to three steps and the channels
#     of the example (most cells are ordinary cells, on which water is
#     still running at the end of a run), 10 hours and then 10 more from the
#     state they left (the surface routing's and the soil's sections, the
#     soil's grids and stacks) give every table of 20 hours in one run to
#     its printed digits, and the velocity and flux stacks written at the
#     end byte for byte, on 1 thread and on 2 processes. The same 10 more
#     hours from a state of the programs before the full-precision block
#     (the block removed) still run, with a WARNING of what the state
#     lacks.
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
      "[storage_state] [unsatzon_model_v2] [SurfaceRoutingModel] [snow_model_v2] [landuse_parameters] [evapotranspiration] [end_of_step_grids] " ] ||
      fail files "$file: sections out of order"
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
restart_variant() {
  "$python" "$here/restart_basin.py" "$1" "$2" --flow-times
}

# Turns the basin of DIR, which ran hours 1 to 10, into the run of hours 11
# to 20 from the state it left.
continue_basin() {
  sed -i -e 's/^1      starting hour$/11     starting hour/' -e 's/^10     end hour$/20     end hour/' \
    -e 's/^0   storage: fresh start$/1   storage: read/' "$1/basin.ctl"
  grep -qx '11     starting hour' "$1/basin.ctl" && grep -qx '1   storage: read' "$1/basin.ctl"
}

# Every table of DIR's output, each row from "2020 6 1 HOUR" on with its
# file name in front.
table_rows() {
  local table
  for table in "$1"/output/*.sta; do
    awk -v h="$2" -v name="${table##*/}" '$1 == 2020 && $2 == 6 && $3 == 1 && $4 >= h {print name, $0}' "$table"
  done
}

restart_case() {
  local launch name whole first second old file
  for name in vzo mpi-2; do
    whole=$work/$name-whole first=$work/$name-first second=$work/$name-second old=$work/$name-old
    if [ "$name" = vzo ]; then launch=("$vzo"); else launch=("$mpiexec" "$npflag" 2 "$mpi"); fi
    make_surface_basin "$whole" 20 && restart_variant "$whole" 20 && make_surface_basin "$first" 20 &&
      restart_variant "$first" 10 || { fail "$name" "basin not made"; continue; }
    run_basin "$whole" "${launch[@]}" || { fail "$name" "20 hours: status $?"; tail -5 "$whole/console.txt"; }
    run_basin "$first" "${launch[@]}" || { fail "$name" "first 10 hours: status $?"; tail -5 "$first/console.txt"; }
    grep -q '^\[SurfaceRoutingModel\]$' "$first"/storage.txt_0 || fail "$name" "no section written"
    # Water is still on ordinary cells when the first part ends.
    awk '/^\(surface water at full precision\)$/ {on = 1} on && /cells: row column/ {n += $1} END {exit !(n > 0)}' \
      "$first"/storage.txt_* || fail "$name" "no cell holds surface water at hour 10"
    cp -r "$first" "$second"
    sed -i "s#$first/#$second/#g" "$second/basin.ctl"
    continue_basin "$second" || { fail "$name" "basin not changed"; continue; }
    cp -r "$second" "$old"
    sed -i "s#$second/#$old/#g" "$old/basin.ctl"
    run_basin "$second" "${launch[@]}" || { fail "$name" "restart: status $?"; tail -5 "$second/console.txt"; }
    grep -qF "error opening storage content file" "$second"/Tarvel_Diag*.xml && fail "$name" "state not read"
    grep -qF "error locking for the section" "$second"/Tarvel_Diag*.xml && fail "$name" "section not found"
    grep -qF "holds no" "$second"/Tarvel_Diag*.xml && fail "$name" "the state is taken as incomplete"
    [ "$(table_rows "$whole" 11 | grep -c '^qgsr.sta ')" -eq 10 ] || fail "$name" "no 10 rows of qgsr.sta"
    diff <(table_rows "$whole" 11) <(table_rows "$second" 11) >"$work/$name.diff" ||
      { fail "$name" "restart differs: $(head -4 "$work/$name.diff" | tr '\n' ' ')"; }
    [ "$(table_rows "$whole" 11 | awk '$1 == "qgsr.sta" {print $6}' | sort -u | wc -l)" -gt 1 ] ||
      fail "$name" "the runoff does not change"
    for file in sr_velocity.stk sr_fluxes.stk; do
      cmp -s "$whole/output/$file" "$second/output/$file" || fail "$name" "$file differs"
    done
    # A state of the programs before: the block removed from every file.
    sed -i '/^(surface water at full precision)$/,/^$/{/^$/!d}' "$old"/storage.txt_*
    run_basin "$old" "${launch[@]}" || { fail "$name" "older state: status $?"; tail -5 "$old/console.txt"; }
    grep -qF "holds no surface water of SurfaceRoutingModel (the water on the cells" "$old"/Tarvel_Diag*.xml ||
      fail "$name" "no WARNING of what the older state lacks"
    [ "$(table_rows "$old" 11 | grep -c '^qgsr.sta ')" -eq 10 ] || fail "$name" "the older state did not run 10 hours"
    # It lacks the water on the slopes, which the runoff shows.
    "$python" - <(table_rows "$whole" 11 | grep '^qgsr.sta ') <(table_rows "$old" 11 | grep '^qgsr.sta ') <<'PY' ||
import sys
whole, old = ([float(l.split()[5]) for l in open(path)] for path in sys.argv[1:])
low = [100.0 * (w - o) / w for w, o in zip(whole, old) if w > 0]
print("older state: total runoff of hours 11 to 20 lower by %.2f to %.2f %%" % (min(low), max(low)))
assert max(low) > 0.01
PY
      fail "$name" "the run from the older state equals the whole run: the test does not see the surface water"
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
