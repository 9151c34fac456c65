#!/usr/bin/env bash
# The soil's section of the storage state file in runs of the example basin.
#   files: tarvelmpi64 on 3 processes writes one file per process, each
#     starting with the soil's section (created, the routing being off) and
#     the snow's section appended after it.
#   rank1-18: on 2 processes, only process 1's file cannot be created (its
#     name is a directory): the run ends with 18, every output equals those
#     of the run whose files could be written, and process 0 keeps its
#     earlier storage file (the files of all processes are one state) and
#     says why.
#   restart: 10 hours, then 10 more from the state they left (the soil's
#     section and its grids and stacks, written at the end in binary by
#     their write codes) give the subbasins' runoff of 20 hours in one run,
#     within 1e-5 relative (and the 6 decimals of the table), on 1 thread
#     and on 2 processes.
#   restart-snow: the same with the snow model on, its storage grids
#     written at the end of the first part and read at the start of the
#     second: the snow storage table of the last 10 hours equals that of
#     the uninterrupted run as well.
#   bad-level: on 2 processes, the second part's stored groundwater level
#     grid holds a level below the soil column in the top rows (process 1's):
#     both processes end the start with 71 and process 0 names the cell.
#   full-disk: the disk fills after the soil's section, while the snow's is
#     written (the preload library FULL_DISK_PRELOAD): tarvelvzo64 ends with
#     18 and the storage file is still the one of the run before, byte for
#     byte, with no side file left; the outputs equal those of a run that
#     could write. On 2 processes only process 1's file meets the full
#     disk: both processes keep their earlier files.
# Usage: soil_storage_test.sh CASE MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG [FULL_DISK_PRELOAD]
set -u
case=$1 make_basin=$2 vzo=$3 mpi=$4 mpiexec=$5 npflag=$6 full_disk_preload=${7:-}
# shellcheck source=basin_script_setup.sh
. "$(dirname "$0")/basin_script_setup.sh" "tarvel-soil-$case"

run_basin() {
  local dir=$1
  shift
  (cd "$dir" && OMP_NUM_THREADS=1 timeout 120 "$@" basin.ctl >console.txt 2>&1)
}

# Each storage file of DIR named in the rest starts with the process count
# (the third argument), then the soil's section, and the snow's follows it.
sections_in_order() {
  local name=$1 dir=$2 processes=$3 file
  shift 3
  for file in "$@"; do
    [ -s "$dir/$file" ] || { fail "$name" "no $file"; continue; }
    # The process count of the run, then the soil.
    [ "$(head -2 "$dir/$file" | tr '\n' ' ')" = "[storage_state] $processes (number of processes) " ] ||
      fail "$name" "$file does not start with the process count $processes"
    sed -n 3p "$dir/$file" | grep -qx '\[unsatzon_model_v2\]' || fail "$name" "$file does not start with the soil"
    grep -A1 -x '\[unsatzon_model_v2\]' "$dir/$file" | grep -qx '3 (number of subasins)' ||
      fail "$name" "$file: no subbasin count after the header"
    awk '/^\[unsatzon_model_v2\]$/ {s = NR} /^\[snow_model_v2\]$/ {n = NR} END {exit !(s && n > s)}' \
      "$dir/$file" || fail "$name" "$file: no snow section after the soil's"
  done
}

files_case() {
  local dir=$work/files
  make_basin_for files "$dir" || return
  run_basin "$dir" "$mpiexec" "$npflag" 3 "$mpi" || fail files "status $?, expected 0"
  sections_in_order files "$dir" 3 storage.txt_0 storage.txt_1 storage.txt_2
  [ ! -e "$dir/storage.txt_3" ] || fail files "a fourth storage file"
}

rank1_case() {
  local own=$work/own dir=$work/rank1
  make_basin_for own "$own" || return
  run_basin "$own" "$mpiexec" "$npflag" 2 "$mpi" || fail own "status $?, expected 0"
  sections_in_order own "$own" 2 storage.txt_0 storage.txt_1
  make_basin_for rank1 "$dir" || return
  mkdir "$dir/storage.txt_1"
  printf 'the state of the run before\n' >"$dir/storage.txt_0"
  run_basin "$dir" "$mpiexec" "$npflag" 2 "$mpi"
  local status=$?
  [ "$status" -eq 18 ] || { fail rank1 "status $status, expected 18"; tail -5 "$dir/console.txt"; }
  # Process 1's diagnostics are not written anywhere; process 0 ends its
  # run and tells why its file stays as it was.
  grep -qF "storage content file $dir/storage.txt_0 is not replaced: the rest of the storage state could not be written" \
    "$dir"/Tarvel_Diag_0.xml || fail rank1 "process 0 does not say why it keeps its storage file"
  grep -qF 'description= "reached end of simulation sucessfully"' "$dir"/Tarvel_Diag_0.xml ||
    fail rank1 "process 0 did not end its run"
  [ "$(cat "$dir/storage.txt_0")" = "the state of the run before" ] || fail rank1 "process 0's earlier file was replaced"
  [ -e "$dir/storage.txt_0.tmp" ] && fail rank1 "a side file left behind"
  diff -r "$own/output" "$dir/output" >/dev/null || fail rank1 "outputs differ from the run that could write"
}

# Makes the restart variant in DIR: 20 hourly steps of weather, hours 1 to
# LAST run (see restart_basin.py, which takes the options in the rest).
make_restart_basin() {
  local dir=$1 last=$2
  shift 2
  "$python" "$make_basin" "$dir" --hours 20 >/dev/null || return 1
  echo 1.0 >"$dir/MpiSpeedFactor.dat"
  "$python" "$(dirname "$0")/restart_basin.py" "$dir" "$last" "$@"
}

# Turns the basin of DIR, which ran hours 1 to 10, into the run of hours 11
# to 20 from the state it left.
continue_basin() {
  "$python" - "$1" <<'PY'
import sys
path = sys.argv[1] + "/basin.ctl"
text = open(path).read()
for old, new in (("1      starting hour\n", "11     starting hour\n"), ("10     end hour\n", "20     end hour\n"),
                 ("0   storage: fresh start\n", "1   storage: read\n")):
    assert old in text, old
    text = text.replace(old, new)
open(path, "w").write(text)
PY
}

# The rows of the output table TABLE of DIR from the date "2020 6 1 HOUR" on.
# Usage: table_rows DIR TABLE HOUR
table_rows() {
  awk -v h="$3" '$1 == 2020 && $2 == 6 && $3 == 1 && $4 >= h' "$1/output/$2"
}

# Usage: restart_case [RESTART_BASIN_OPTION]
restart_case() {
  local launch name whole first second table decimals
  # Each table compared, with the decimals it keeps.
  local tables=(unsat_qg.sta:16)
  [ "$*" = --with-snow ] && tables+=(snow_storage.sta:3)
  for name in vzo mpi-2; do
    whole=$work/$name-whole first=$work/$name-first second=$work/$name-second
    if [ "$name" = vzo ]; then launch=("$vzo"); else launch=("$mpiexec" "$npflag" 2 "$mpi"); fi
    make_restart_basin "$whole" 20 "$@" && make_restart_basin "$first" 10 "$@" || { fail "$name" "basin not made"; continue; }
    run_basin "$whole" "${launch[@]}" || fail "$name" "20 hours: status $?"
    run_basin "$first" "${launch[@]}" || fail "$name" "first 10 hours: status $?"
    # The second part runs in the same directory, from the files of the first.
    cp -r "$first" "$second"
    sed -i "s#$first/#$second/#g" "$second/basin.ctl"
    continue_basin "$second" || { fail "$name" "basin not changed"; continue; }
    run_basin "$second" "${launch[@]}" || { fail "$name" "restart: status $?"; tail -5 "$second/console.txt"; }
    grep -qF "error opening storage content file" "$second"/Tarvel_Diag*.xml && fail "$name" "state not read"
    for table in "${tables[@]}"; do
      decimals=${table#*:} table=${table%:*}
      [ "$(table_rows "$second" "$table" 11 | wc -l)" -eq 10 ] || fail "$name" "the restart's $table has not 10 rows"
      "$python" - <(table_rows "$whole" "$table" 11) <(table_rows "$second" "$table" 11) "$decimals" <<'PY' ||
import sys
whole = [list(map(float, l.split())) for l in open(sys.argv[1])]
second = [list(map(float, l.split())) for l in open(sys.argv[2])]
rounding = 1.5 * 10.0 ** -int(sys.argv[3])
assert len(whole) == len(second) == 10, (len(whole), len(second))
moving = False
for a, b in zip(whole, second):
    assert a[:4] == b[:4], (a[:4], b[:4])
    for x, y in zip(a[4:], b[4:]):
        assert abs(x - y) <= 1e-5 * abs(x) + rounding, (a[:4], x, y)
    moving = moving or a[4:] != whole[0][4:]
assert moving, "the table does not change over the ten hours"
assert any(v > 0 for row in whole for v in row[4:]), "all values are 0"
PY
        fail "$name" "restart differs in $table"
    done
  done
  # The mean soil water at the end is summed over all processes.
  cmp -s <(grep "at model-end" "$work/vzo-whole/modell_0.log") <(grep "at model-end" "$work/mpi-2-whole/modell_0.log") ||
    fail restart "the end-of-run soil water differs between 1 and 2 processes"
  grep -q "mean soil water content for all cells at model-end: " "$work/vzo-whole/modell_0.log" ||
    fail restart "no end-of-run soil water"
}

# Usage: bad_level_case
bad_level_case() {
  local first=$work/bad-first second=$work/bad-second
  local launch=("$mpiexec" "$npflag" 2 "$mpi")
  make_restart_basin "$first" 10 || { fail bad-level "basin not made"; return; }
  run_basin "$first" "${launch[@]}" || { fail bad-level "first 10 hours: status $?"; return; }
  cp -r "$first" "$second"
  sed -i "s#$first/#$second/#g" "$second/basin.ctl"
  continue_basin "$second" || { fail bad-level "basin not changed"; return; }
  # The level grid is written in binary doubles: 12 header values, then the
  # rows from the top. Every basin cell of the top three rows gets layer 42.
  "$python" - "$second/output/unsat_grid11.asc" <<'PY' || { fail bad-level "level grid not changed"; return; }
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
header = struct.unpack_from("<12d", data)
ncols, nodata = int(header[0]), header[5]
changed = 0
for i in range(12, 12 + 3 * ncols):
    if struct.unpack_from("<d", data, 8 * i)[0] != nodata:
        struct.pack_into("<d", data, 8 * i, 42.0)
        changed += 1
assert changed > 0, "no basin cell in the top rows"
open(sys.argv[1], "wb").write(data)
PY
  run_basin "$second" "${launch[@]}"
  local status=$?
  [ "$status" -eq 71 ] || { fail bad-level "status $status, expected 71"; tail -5 "$second/console.txt"; }
  grep -qE "the stored groundwater level 42 at row [123], col [0-9]+ of $second/output/unsat_grid11.asc is no layer of the soil column \(0 to [0-9]+\)" \
    "$second/console.txt" || { fail bad-level "the cell is not named"; grep -i "fatal\|groundwater" "$second/console.txt" | head -5; }
  grep -qF "reached end of simulation" "$second"/Tarvel_Diag*.xml && fail bad-level "the run went on"
}

# Usage: full_disk_case
full_disk_case() {
  local own=$work/disk-own dir name launch limit status file
  [ -f "$full_disk_preload" ] || { fail full-disk "no preload library"; return; }
  for name in vzo mpi-2; do
    own=$work/$name-own dir=$work/$name-full
    if [ "$name" = vzo ]; then launch=("$vzo"); else launch=("$mpiexec" "$npflag" 2 "$mpi"); fi
    make_basin_for "$name" "$own" && make_basin_for "$name" "$dir" || continue
    run_basin "$own" "${launch[@]}" || { fail "$name" "run that could write: status $?"; continue; }
    sections_in_order "$name" "$own" "$([ "$name" = vzo ] && echo 1 || echo 2)" storage.txt_0
    ls "$own"/storage.txt_*.tmp >/dev/null 2>&1 && fail "$name" "a side file left after a run that could write"
    local limited=storage.txt_0
    [ "$name" = mpi-2 ] && limited=storage.txt_1
    # The disk fills a few bytes into the snow's section.
    limit=$(($(sed -n '/^\[snow_model_v2\]$/q;p' "$own/$limited" | wc -c) + 5))
    printf 'the state of the run before\n' >"$dir/storage.txt_0"
    printf 'the state of the run before\n' >"$dir/storage.txt_1"
    (cd "$dir" && OMP_NUM_THREADS=1 timeout 120 env "LD_PRELOAD=$full_disk_preload" \
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" TARVEL_FULL_DISK_PREFIX=$limited \
      TARVEL_FULL_DISK_BYTES=$limit "${launch[@]}" basin.ctl >console.txt 2>&1)
    status=$?
    [ "$status" -eq 18 ] || { fail "$name" "status $status, expected 18"; tail -5 "$dir/console.txt"; }
    for file in storage.txt_0 storage.txt_1; do
      [ "$(cat "$dir/$file")" = "the state of the run before" ] || fail "$name" "$file was not kept"
    done
    if [ "$name" = mpi-2 ]; then
      grep -qF "storage content file $dir/storage.txt_0 is not replaced" "$dir"/Tarvel_Diag_0.xml ||
        fail "$name" "process 0 does not say why it keeps its storage file"
    else
      grep -qF "error writing storage content file $dir/storage.txt_0" "$dir"/Tarvel_Diag*.xml ||
        fail "$name" "the lost state is not reported"
    fi
    ls "$dir"/storage.txt_*.tmp >/dev/null 2>&1 && fail "$name" "a side file left behind"
    diff -r "$own/output" "$dir/output" >/dev/null || fail "$name" "outputs differ from the run that could write"
  done
}

case $case in
  files) files_case ;;
  rank1-18) rank1_case ;;
  restart) restart_case ;;
  restart-snow) restart_case --with-snow ;;
  bad-level) bad_level_case ;;
  full-disk) full_disk_case ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
