#!/usr/bin/env bash
# The soil's dump mode run by the programs on the example basin whose
# subbasin 1 takes a base flow far out of range (its reduction factor is
# -1e8, so water is pressed in from below in every cell):
# - "-dumpmode -closeAfterDump": tarvelvzo64 on 1 and 4 threads ends with
#   199 after one FATAL entry and one dump file (and, with soil heat, one
#   text file) per cell of subbasin 1, the files alike; tarvelmpi64 on 1, 2
#   and 3 processes ends with 199 too after the same files, each under the
#   number of the process that holds the cell; with every subbasin out of
#   range, process 0 ends the run only after the files of process 1, held
#   back in writing its first one;
# - "-dumpmode:3 -repairAfterDump" on 1 and 4 threads: the run ends with 0
#   after the same dump files (3 failures, at most 3 files) and 3 repair
#   messages, the last one saying that they stop, and the same outputs.
# Usage: soil_dump_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG SLOW_RENAME_PRELOAD
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5 preload=$6
. "$(dirname "$0")/basin_script_setup.sh" tarvel-soildump

# Usage: make_case NAME [all]; with "all" every subbasin's base flow is out
# of range, else that of subbasin 1.
make_case() {
  local dir=$work/$1
  make_basin_for "$1" "$dir" || return 1
  "$python" - "$dir/basin.ctl" "${2:-}" <<'PY'
import re, sys
path = sys.argv[1]
factors = r"-1e8\t-1e8\t-1e8" if sys.argv[2] == "all" else r"-1e8\t0.8\t0.8"
text = open(path).read()
text, n = re.subn(r"^0\.8\t0\.8\t0\.8(\s+QB-Red\.Faktor)$", factors + r"\1", text, flags=re.M)
if n != 1:
    sys.exit("no QB-Red.Faktor line")
open(path, "w").write(text)
PY
}

# Cells of subbasin 1 in the zone grid.
cells=
count_cells() {
  cells=$("$python" - "$1" <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
values = " ".join(line for line in lines if line[:1].isdigit() or line[:1] == "-").split()
print(sum(1 for v in values if float(v) == 1.0))
PY
)
}

run() {
  local name=$1
  shift
  (cd "$work/$name" && timeout 300 "$@" >console.txt 2>&1)
  status=$?
}

dumps() { (cd "$work/$1" && ls MPI_*_dump_* 2>/dev/null | sort); }
fatal_entries() { cat "$work/$1"/Tarvel_Diag*.xml | grep -o 'command line option -closeAfterDump active!' | wc -l; }

for name in vzo-1 vzo-4; do
  make_case "$name" || continue
  [ -n "$cells" ] || count_cells "$work/$name/subbasins.asc"
  run "$name" env OMP_NUM_THREADS="${name#vzo-}" "$vzo" basin.ctl -dumpmode -closeAfterDump
  [ "$status" -eq 199 ] || { fail "$name" "status $status, expected 199"; tail -5 "$work/$name/console.txt"; }
  [ "$(fatal_entries "$name")" -eq "$cells" ] || fail "$name" "$(fatal_entries "$name") FATAL entries, expected $cells"
  # With soil heat a text file beside each.
  for kind in dmp dmp_asc; do
    [ "$(dumps "$name" | grep -c "\.$kind\$")" -eq "$cells" ] || fail "$name" "not one .$kind file per cell"
  done
  dumps "$name" | grep -Eqv '^MPI_0_dgw_dump_row_[0-9]*_col_[0-9]*_substep_1_2020060101\.dmp(_asc)?$' &&
    fail "$name" "a dump file of another name: $(dumps "$name" | head -3)"
done
[ "${cells:-0}" -gt 0 ] || fail setup "no cell in subbasin 1"
for f in $(dumps vzo-1); do
  cmp -s "$work/vzo-1/$f" "$work/vzo-4/$f" || fail vzo-4 "$f differs from that of one thread"
done

for n in 1 2 3; do
  name=mpi-$n
  make_case "$name" || continue
  run "$name" env OMP_NUM_THREADS=2 "$mpiexec" "$npflag" "$n" "$mpi" basin.ctl -dumpmode -closeAfterDump
  [ "$status" -eq 199 ] || { fail "$name" "status $status, expected 199"; tail -5 "$work/$name/console.txt"; }
  # Only process 0 keeps a diagnostics file.
  if [ "$n" -eq 1 ]; then
    [ "$(fatal_entries "$name")" -eq "$cells" ] || fail "$name" "$(fatal_entries "$name") FATAL entries, expected $cells"
  fi
  [ "$(dumps "$name" | as_process_0)" = "$(dumps vzo-1)" ] ||
    fail "$name" "not the dump files of one process"
  for f in $(dumps "$name"); do
    cmp -s "$work/$name/$f" "$work/vzo-1/MPI_0_${f#MPI_*_}" || fail "$name" "$f differs from that of one process"
  done
done

# Subbasin 1 lies on the last process only, so every subbasin fails here:
# process 0, which ends the run at once, has to wait for process 1, held back
# in writing its first file. Every basin cell has its two files, those of
# subbasin 1 the same as on one thread.
name=mpi-2-all-held-back
if make_case "$name" all; then
  hold_back "$preload" 1
  run "$name" env "${held_back[@]}" OMP_NUM_THREADS=2 "$mpiexec" "$npflag" 2 "$mpi" basin.ctl -dumpmode \
    -closeAfterDump
  [ "$status" -eq 199 ] || { fail "$name" "status $status, expected 199"; tail -5 "$work/$name/console.txt"; }
  for p in 0 1; do
    dumps "$name" | grep -q "^MPI_${p}_" || fail "$name" "no dump file of process $p"
  done
  expected=$(basin_cells "$work/$name/subbasins.asc" | while read -r r c; do
    for kind in dmp dmp_asc; do echo "MPI_0_dgw_dump_row_${r}_col_${c}_substep_1_2020060101.$kind"; done
  done)
  [ "$(dumps "$name" | as_process_0)" = "$(echo "$expected" | sort)" ] ||
    fail "$name" "not two dump files per basin cell"
  for f in $(dumps vzo-1); do
    held=$(cd "$work/$name" && ls MPI_*_"${f#MPI_0_}" 2>/dev/null | head -1)
    cmp -s "$work/$name/${held:-none}" "$work/vzo-1/$f" ||
      { fail "$name" "${held:-$f} missing or not that of one thread"; break; }
  done
fi

for threads in 1 4; do
  name=repair-$threads
  make_case "$name" || continue
  run "$name" env OMP_NUM_THREADS=$threads "$vzo" basin.ctl -dumpmode:3 -repairAfterDump
  [ "$status" -eq 0 ] || { fail "$name" "status $status, expected 0"; tail -5 "$work/$name/console.txt"; }
  # A cell failing again in the sub-step keeps its first dump.
  files=$(dumps "$name" | grep -c '\.dmp$')
  [ "$files" -ge 1 ] && [ "$files" -le 3 ] || fail "$name" "$files dump files, expected 1 to 3"
  messages=$(grep -o 'setting the misbehaving parameter back to what is expected of it' "$work/$name"/Tarvel_Diag*.xml | wc -l)
  [ "$messages" -eq 3 ] || fail "$name" "$messages repair messages, expected 3"
  [ "$(grep -c 'continuing from now on without that message' "$work/$name"/Tarvel_Diag*.xml)" -eq 1 ] ||
    fail "$name" "the last repair message does not say that they stop"
done
[ "$(dumps repair-1)" = "$(dumps repair-4)" ] || fail repair-4 "other dump files than with one thread"
for f in $(dumps repair-1); do
  cmp -s "$work/repair-1/$f" "$work/repair-4/$f" || fail repair-4 "$f differs from that of one thread"
done
# The run's outputs, control point files among them, do not depend on the threads.
diff -r "$work/repair-1/output" "$work/repair-4/output" >/dev/null || fail repair-4 "outputs differ from one thread"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "soil dump mode: all cases passed"
