#!/usr/bin/env bash
# How the snow model's failures end a run of the example basin.
#   storage-18: tarvelvzo64 with the storage state file in a directory that
#     does not exist (the tests run as root, so permissions would not stop
#     the write): the snow section cannot be written, the run ends with 18
#     after every module is released; its outputs, the land-use object's
#     "_End" stack among them, equal those of a run that could write.
#     The same basin with its own storage name writes the section and ends
#     with 0.
#   glacier-80: a dynamic glacier model whose glacier grid holds no glacier
#     cell; only process 0 checks the grids, so on 2 and 3 processes the
#     others must be ended by the abort instead of waiting for it.
# Usage: snow_end_status_test.sh CASE MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
case=$1 make_basin=$2 vzo=$3 mpi=$4 mpiexec=$5 npflag=$6
# shellcheck source=basin_script_setup.sh
. "$(dirname "$0")/basin_script_setup.sh" "tarvel-snow-$case"

# Changes the control file of DIR for the named variant.
change_basin() {
  "$python" - "$1" "$2" <<'PY'
import sys
d, variant = sys.argv[1], sys.argv[2]
path = d + "/basin.ctl"
text = open(path).read()
if variant in ("missing-dir", "own-name"):
    # Grassland with a phenology of its own per cell, so that the land-use
    # object writes its "_End" stack at its release, the last of all.
    start = text.index(" grassland method = VariableDayCount {")
    end = text.index("}", start)
    block = text[start:end].replace("VariableDayCount", "DynamicPhenology_3")
    block = block.replace("JulDays = 90 150 240 300;", "JulDays = 1 150 240 366;")
    block += ("  ForcingThreshold = 0 0 0 0;\n  F* = 100;\n  DP1_t1_dorm = 300;\n  DP1_T_Bf = 5;\n"
              "  JDReset_TStart = 1;\n  maxStartJDforDP1 = 150;\n")
    text = text[:start] + block + text[end:]
if variant == "missing-dir":
    assert "$basin//storage.txt\n" in text
    text = text.replace("$basin//storage.txt\n", "$basin//no_such_dir/storage.txt\n")
elif variant == "no-glacier-cell":
    lines = open(d + "/subbasins.asc").read().splitlines()
    head, body = lines[:6], [l.split() for l in lines[6:] if l.strip()]
    nodata = next(l.split()[1] for l in head if l.lower().startswith("nodata"))
    for name, value in (("glacierized.asc", "0"), ("glacier_codes.asc", "7")):
        with open(d + "/" + name, "w") as f:
            f.write("\n".join(head) + "\n")
            f.writelines(" ".join(nodata if v == nodata else value for v in row) + "\n" for row in body)
    old = "6   number of standard grids\n"
    assert old in text
    text = text.replace(old, "8   number of standard grids\n$basin//glacierized.asc   GlacierizedCells   1\n"
                        "$basin//glacier_codes.asc   GlacierCodes   1\n")
    out = "$basin//output/"
    rows = ["11   method: dynamic glaciers", "3.0", "12.0", "2.4", "1.0", "0.1", "0.3", "0.05", "0.15", "100", "200",
            "50", "1.0", "2.0", "3.0", out + "firnmelt.asc", "0", out + "firnmelt.sta 0", out + "icemelt.asc", "0",
            out + "icemelt.sta 0", out + "qglac.sta 0", out + "qsnowglac.sta 0", "0   readGlacierGrids",
            "3 2000 0.5", "15 9", "28.5 1.36 3 2", out + "firn.stk", "0", out + "firn.sta 0", out + "gmb.asc", "0",
            out + "gmbold.asc", "0", out + "gmb1.sta 0", out + "gmb2.sta 0", "1.5", out + "snowglac.sta 0"]
    for name in ("solidg", "liquidg", "totalg", "meltg", "surftempg", "snowtempg", "evapg"):
        rows += [out + name + ".asc", "0"]
    rows.append("1500 0.3")
    text += "\n[ice_firn]\n" + "".join(row + "\n" for row in rows)
open(path, "w").write(text)
PY
}

# Runs the basin of DIR with the program and its launcher; a run that hangs
# ends with the status of timeout.
run_basin() {
  local dir=$1
  shift
  (cd "$dir" && OMP_NUM_THREADS=2 timeout 120 "$@" basin.ctl >console.txt 2>&1)
}

# The rows of a table or point file: three header lines and one row per hour
# up to the last step, 3 June 2020 24:00.
complete_rows() {
  [ "$(wc -l <"$2")" -eq 75 ] && tail -1 "$2" | grep -q "^2020[[:space:]]*6[[:space:]]*3[[:space:]]*24[[:space:]]" ||
    fail "$1" "$2 is not complete"
}

storage_case() {
  local dir=$work/missing-dir
  make_basin_for missing-dir "$dir" || return
  change_basin "$dir" missing-dir || { fail missing-dir "basin not changed"; return; }
  run_basin "$dir" "$vzo"
  local status=$?
  [ "$status" -eq 18 ] || { fail missing-dir "status $status, expected 18"; tail -5 "$dir/console.txt"; }
  local diag=$dir/Tarvel_Diag.xml
  local fatal="level=\"0\" description= \"error opening storage content file $dir/no_such_dir/storage.txt_0 for writing\""
  grep -qF "$fatal" "$diag" || fail missing-dir "no FATAL entry naming the storage file"
  # The snow model's own release and that of every module after it end
  # after the failed write, in the release order.
  "$python" - "$diag" "$fatal" <<'PY' || fail missing-dir "a module was not released after the failed write"
import sys
text = open(sys.argv[1]).read()
at = text.find(sys.argv[2])
for module in ("snow_model", "evapotranspiration", "radiation_correction", "RegionalSuperposition",
               "precipitation_correction", "groundwater_flow", "tracer_ini", "special_output",
               "data_assimilation", "defaults"):
    found = text.find('"deleting module %s"' % module, at)
    if at < 0 or found < 0:
        print("no release of", module, "after the FATAL entry")
        sys.exit(1)
    at = found
PY
  grep -qF 'level="0" description= "Exception in Modellapplication::ClearMemory() caught!"' "$diag" ||
    fail missing-dir "no FATAL line of ClearMemory"
  grep -qF 'level="0" description= "Program aborted with exit code 18"' "$diag" || fail missing-dir "no abort line"
  for file in points.txt snow_storage.sta snow_melt.sta evap_real.sta unsat_qd.sta; do
    complete_rows missing-dir "$dir/output/$file"
  done
  [ ! -e "$dir/no_such_dir" ] || fail missing-dir "the missing directory was made"

  local own=$work/own-name
  make_basin_for own-name "$own" || return
  change_basin "$own" own-name || { fail own-name "basin not changed"; return; }
  run_basin "$own" "$vzo" || fail own-name "status $?, expected 0"
  # Every output, the land-use object's end state written after the failed
  # write among them, is that of the run whose storage file could be written.
  [ -s "$own/output/MultipleStartTimes1_End" ] || fail own-name "no _End stack"
  diff -r "$dir/output" "$own/output" >/dev/null || fail missing-dir "outputs differ from the run that could write"
  dir=$own
  grep -qx '\[snow_model_v2\]' "$dir/storage.txt_0" || fail own-name "no snow section in the storage file"
  grep -qF 'storage content file' "$dir/Tarvel_Diag.xml" && fail own-name "a storage file message"
}

glacier_case() {
  local name dir status
  for name in vzo mpi-2 mpi-3; do
    dir=$work/$name
    make_basin_for "$name" "$dir" || continue
    change_basin "$dir" no-glacier-cell || { fail "$name" "basin not changed"; continue; }
    if [ "$name" = vzo ]; then
      run_basin "$dir" "$vzo"
    else
      run_basin "$dir" "$mpiexec" "$npflag" "${name#mpi-}" "$mpi"
    fi
    status=$?
    [ "$status" -eq 80 ] || { fail "$name" "status $status, expected 80"; tail -5 "$dir/console.txt"; }
    grep -qF 'There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!' \
      "$dir"/Tarvel_Diag*.xml || fail "$name" "no FATAL entry for the glacier grid"
    grep -qF 'level="0" description= "Program aborted with exit code 80"' "$dir"/Tarvel_Diag*.xml ||
      fail "$name" "no abort line with code 80"
  done
}

case $case in
  storage-18) storage_case ;;
  glacier-80) glacier_case ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
