#!/usr/bin/env bash
# The snow model's dump mode run by the programs on the example basin made
# cold (-5 deg C at every station and hour) with 40 mm of snow in the first
# hour, on a snow type whose middle layer has no room (thicknesses 0.1 0
# 0.1 m): the new snow fills the bottom layer, skips the middle one and
# lands in the top one, so every basin cell ends the first snow step with
# snow above an empty layer.
# - "-dumpmode -closeAfterDump": tarvelvzo64 on 1 thread and on 4 threads
#   (static schedule) ends with 199 after one FATAL entry and one file
#   "MPI_0_swes(1)_dump_row_<r>_col_<c>_2020060101.dmp" per basin cell, the
#   files alike; the record decodes (Python struct) to the cell's stacks,
#   storages and date. tarvelmpi64 on 2 and 3 processes ends with 199
#   after the same files, each under the number of the process that holds
#   the cell, also when process 1 is held back in writing its first file.
# - "-dumpmode:2" on 1 thread and on 4 threads (schedule dynamic,1): the
#   run ends with 0 after the files of the first two basin cells in row,
#   then column order, and the "has now be written" entry once; the dump
#   mode's entries are the same on both.
# Usage: snow_dump_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG SLOW_RENAME_PRELOAD
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5 preload=$6
# shellcheck source=basin_script_setup.sh
. "$(dirname "$0")/basin_script_setup.sh" tarvel-snowdump

make_case() {
  local dir=$work/$1
  make_basin_for "$1" "$dir" || return 1
  "$python" - "$dir" <<'PY' || { fail "$1" "basin not changed"; return 1; }
import sys
d = sys.argv[1]
path = d + "/basin.ctl"
text = open(path).read()
old = ("1 snow method = MultipleHorizons { layers = 3; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02;\n"
       "  alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 300; }")
assert old in text
text = text.replace(old, old.replace("layers = 3;", "layers = 1 1 1;").replace("thickness = 0.1;",
                                                                               "thickness = 0.1 0 0.1;"))
open(path, "w").write(text)


def stations(name, value):
    rows = []
    for row in open(d + "/" + name):
        f = row.split()
        if len(f) == 8 and f[0] == "2020":
            row = "\t".join(f[:4] + ["%g" % value(int(f[2]), int(f[3]))] * 4) + "\n"
        rows.append(row)
    open(d + "/" + name, "w").write("".join(rows))


stations("temperature.txt", lambda day, hour: -5.0)
stations("precipitation.txt", lambda day, hour: 40.0 if (day, hour) == (1, 1) else 0.0)
PY
}

run() {
  local name=$1
  shift
  (cd "$work/$name" && timeout 300 "$@" >console.txt 2>&1)
  status=$?
}

snow_dumps() { (cd "$work/$1" && ls | grep -E '^MPI_[0-9]+_sw' | sort); }
fatal_entries() { cat "$work/$1"/Tarvel_Diag*.xml | grep -o 'Snowm odel: command line option -closeAfterDump active!' | wc -l; }
expected_names() {
  while read -r r c; do echo "MPI_0_swes(1)_dump_row_${r}_col_${c}_2020060101.dmp"; done | sort
}

cells=
for name in close-1 close-4; do
  make_case "$name" || continue
  [ -n "$cells" ] || cells=$(basin_cells "$work/$name/subbasins.asc")
  threads=${name#close-}
  run "$name" env OMP_NUM_THREADS="$threads" OMP_SCHEDULE=static "$vzo" basin.ctl -dumpmode -closeAfterDump
  [ "$status" -eq 199 ] || { fail "$name" "status $status, expected 199"; tail -5 "$work/$name/console.txt"; }
  count=$(echo "$cells" | wc -l)
  [ "$(fatal_entries "$name")" -eq "$count" ] || fail "$name" "$(fatal_entries "$name") FATAL entries, expected $count"
  [ "$(snow_dumps "$name")" = "$(echo "$cells" | expected_names)" ] ||
    fail "$name" "not one dump file per basin cell: $(snow_dumps "$name" | head -3)"
  grep -qF 'Program aborted with exit code 199' "$work/$name/Tarvel_Diag.xml" || fail "$name" "no abort line with 199"
  # No maximum: its entry never comes.
  grep -qF 'has now be written' "$work/$name/Tarvel_Diag.xml" && fail "$name" "the maximum's entry without a maximum"
done
[ -n "$cells" ] || fail setup "no basin cell"
[ "$(snow_dumps close-1)" = "$(snow_dumps close-4)" ] || fail close-4 "other dump files than with one thread"
for f in $(snow_dumps close-1); do
  cmp -s "$work/close-1/$f" "$work/close-4/$f" || fail close-4 "$f differs from that of one thread"
done

# The record of the first cell: the four stacks of levels 0..3 (the solid
# one 40 mm in the bottom layer and the rest in the top one, the middle one
# empty and without thickness), the upper index 1, then the storages, air
# temperature, albedo, land use, elevation, precipitation and radiation
# correction, and the date 0 min, 1 h, 1 June 2020.
first=$(echo "$cells" | head -1 | expected_names)
"$python" - "$work/close-1/$first" <<'PY' || fail close-1 "the record of $first does not decode as written"
import struct, sys
data = open(sys.argv[1], "rb").read()
n = (len(data) - 20) // 8
assert len(data) == 8 * n + 20 and n == 27, len(data)
v = struct.unpack("<%dd5i" % n, data)
solid, liquid, thickness, density = v[0:4], v[4:8], v[8:12], v[12:16]
assert solid[2] == 0.0 and solid[1] > 0.0 and solid[3] > 0.0, solid
assert abs(solid[0] - solid[1] - solid[3]) < 1e-9, solid
assert liquid == (0.0,) * 4, liquid
assert thickness[2] == -9999.0 and density[2] == -9999.0, (thickness, density)
assert abs(thickness[3] - 0.1) < 1e-12, thickness
assert v[16] == 1.0, v[16]
assert abs(v[21] - -5.0) < 1e-9, v[21]  # air temperature
assert v[27:] == (0, 1, 1, 6, 2020), v[27:]
PY

for name in mpi-2 mpi-3 mpi-3-held-back; do
  n=${name#mpi-}
  n=${n%%-*}
  held_back=()
  [ "$name" = "${name%-held-back}" ] || hold_back "$preload" 1
  make_case "$name" || continue
  run "$name" env "${held_back[@]}" OMP_NUM_THREADS=2 "$mpiexec" "$npflag" "$n" "$mpi" basin.ctl -dumpmode \
    -closeAfterDump
  [ "$status" -eq 199 ] || { fail "$name" "status $status, expected 199"; tail -5 "$work/$name/console.txt"; }
  # Every cell once, under the number of its process.
  [ "$(snow_dumps "$name" | as_process_0)" = "$(snow_dumps close-1)" ] ||
    fail "$name" "not the dump files of one process"
  [ "$(snow_dumps "$name" | grep -c -v '^MPI_0_')" -gt 0 ] || fail "$name" "no dump file of another process"
  for f in $(snow_dumps "$name"); do
    cmp -s "$work/$name/$f" "$work/close-1/MPI_0_${f#MPI_*_}" || fail "$name" "$f differs from that of one process"
  done
done

# The entries of the dump mode (the soil's among them) in their order; the
# lines naming a path (the work directory holds "dump") are not among them.
dump_entries() { grep -io 'description= "[^"/]*dump[^"/]*"' "$work/$1/Tarvel_Diag.xml"; }
for threads in 1 4; do
  name=max2-$threads
  make_case "$name" || continue
  run "$name" env OMP_NUM_THREADS=$threads OMP_SCHEDULE=dynamic,1 "$vzo" basin.ctl -dumpmode:2
  [ "$status" -eq 0 ] || { fail "$name" "status $status, expected 0"; tail -5 "$work/$name/console.txt"; }
  [ "$(snow_dumps "$name")" = "$(echo "$cells" | head -2 | expected_names)" ] ||
    fail "$name" "not the files of the first two cells: $(snow_dumps "$name")"
  [ "$(grep -o 'has now be written' "$work/$name/Tarvel_Diag.xml" | wc -l)" -eq 1 ] ||
    fail "$name" "the maximum's entry not once"
done
[ -n "$(dump_entries max2-1)" ] && [ "$(dump_entries max2-1)" = "$(dump_entries max2-4)" ] ||
  fail max2-4 "other dump mode entries than with one thread"
for f in $(snow_dumps max2-1); do
  cmp -s "$work/max2-1/$f" "$work/close-1/$f" || fail max2-1 "$f differs from that of the closing run"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "snow dump mode: all cases passed"
