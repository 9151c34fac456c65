#!/usr/bin/env bash
# The rows of the output tables on every way a run ends early, for the three
# programs: a FATAL error in the middle of the run (a precipitation record of
# hour 35 with a wrong date, code 52), SIGTERM (status 98 through the stop
# of the menu answer 2) and SIGKILL after two model days.
# Usage: run_end_rows_test.sh MAKE_BASIN TOPMODEL_BASIN TARVELVZO64 TARVELMPI64 TARVELVCO64 MPIEXEC NUMPROC_FLAG
# Exit statuses are what the shell reports: the code's lowest eight bits.
# KEEP_WORK=1 keeps the work directory for a look at a failure.
set -u
make_basin=$1 topmodel_basin=$2 vzo=$3 mpi=$4 vco=$5 mpiexec=$6 npflag=$7
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-runend.XXXXXX")
launched=
cleanup() {
  # Only the run this script started.
  [ -n "$launched" ] && kill -KILL "$launched" 2>/dev/null
  if [ -n "${KEEP_WORK:-}" ]; then echo "work directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}
. "$(dirname "$0")/../support/tools.sh"
case_name=tools
xml_check=0
check_with xmllint libxml2-utils && xml_check=1

# The basin of the program in $dir: the example basin for tarvelvzo64 and
# tarvelmpi64, the TOPMODEL catchment (with routing) for tarvelvco64; hours
# of hourly steps from 1 June 2020 01:00.
make_case() {
  case_name=$1
  local program=$2 hours=$3
  dir=$work/$case_name
  if [ "$program" = vco ]; then
    # The catchment runs thousands of steps a second: a run to be stopped
    # must still be alive when the console shows the day it waits for.
    [ "$hours" -ge 2000 ] && hours=150000
    "$python" "$topmodel_basin" "$make_basin" "$dir" --hours "$hours" >/dev/null || fail "basin not made"
  else
    "$python" "$make_basin" "$dir" --hours "$hours" >/dev/null || fail "basin not made"
  fi
}

# The command line of the program, run in $dir; sets diag.
command_of() {
  case $1 in
    vzo) echo "$vzo" ;;
    vco) echo "$vco" ;;
    mpi) echo "$mpiexec $npflag 2 $mpi" ;;
  esac
}
diag_of() { if [ "$1" = mpi ]; then echo "$dir/Tarvel_Diag_0.xml"; else echo "$dir/Tarvel_Diag.xml"; fi; }

run_program() {
  # shellcheck disable=SC2046
  (cd "$dir" && OMP_NUM_THREADS=1 exec timeout 300 $(command_of "$1") basin.ctl >console.txt 2>&1 </dev/null)
  status=$?
  diag=$(diag_of "$1")
}

# Starts the program in the background; true once the console shows a step
# of the given day of June.
start_until_day() {
  local i
  # shellcheck disable=SC2046
  (cd "$dir" && OMP_NUM_THREADS=1 exec $(command_of "$1") basin.ctl >console.txt 2>&1 </dev/null) &
  launched=$!
  diag=$(diag_of "$1")
  for ((i = 0; i < 3000; i++)); do
    grep -qE " $2\.6\.2020 [0-9]+\. h \(time of meteo data\)" "$dir/console.txt" 2>/dev/null && return 0
    kill -0 "$launched" 2>/dev/null || break
    sleep 0.1
  done
  fail "the run never reached day $2"
  return 1
}

end_of_run() {
  wait "$launched"
  status=$?
  launched=
}

# The tables of the run: the statistics tables, the special output's points
# and the unsaturated zone's control-point files.
tables() { ls "$dir"/output/*.sta "$dir"/output/*.txt 2>/dev/null; }
data_rows() { grep -cE '^-?[0-9]' "$1"; }
expect_tables() {
  local name
  for name in "$@"; do [ -f "$dir/output/$name" ] || fail "no table $name"; done
}
# Every table holds rows 1..n of the run, each a whole line.
expect_rows() {
  local table rows
  for table in $(tables); do
    rows=$(data_rows "$table")
    [ "$rows" -eq "$1" ] || fail "$(basename "$table") holds $rows rows, expected $1"
    [ -z "$(tail -c 1 "$table")" ] || fail "$(basename "$table") ends within a row"
  done
}
# Every table holds the same number of rows, at least the given count.
expect_same_rows_at_least() {
  local table rows first=
  for table in $(tables); do
    rows=$(data_rows "$table")
    [ "$rows" -ge "$1" ] || fail "$(basename "$table") holds $rows rows, expected at least $1"
    [ -z "$(tail -c 1 "$table")" ] || fail "$(basename "$table") ends within a row"
    first=${first:-$rows}
    [ "$rows" -eq "$first" ] || fail "$(basename "$table") holds $rows rows, another table $first"
  done
}
expect_well_formed() {
  [ "$xml_check" = 1 ] || return 0
  xmllint --noout "$diag" 2>&1 || fail "diagnostics XML is not well-formed"
}
named_tables() { if [ "$1" = vco ]; then echo qges.sta qgko.sta points.txt; else echo etp.sta unsat_gwn.sta points.txt; fi; }

# --- A FATAL error at step 35 of 72: every table holds the 34 steps done. ---
for program in vzo mpi vco; do
  make_case "fatal-at-hour-35-$program" $program 72
  sed -i 's/^2020\t6\t2\t11\t/1999\t6\t2\t11\t/' "$dir/precipitation.txt"
  grep -q '^1999' "$dir/precipitation.txt" || fail "precipitation record not altered"
  run_program $program
  [ "$status" -eq 52 ] || fail "status $status, expected 52"
  # The altered record itself is named, in its file and line.
  grep -qF "precipitation.txt of precipitation, line 40: the record of 2.6.1999 11:0 follows the record of 2.6.2020 10:0" \
    "$diag" || fail "log lacks the date error"
  # shellcheck disable=SC2046
  expect_tables $(named_tables $program)
  expect_rows 34
  grep -E '^-?[0-9]' "$dir/output/points.txt" | tail -1 | grep -qE '^2020\s+6\s+2\s+10\s' ||
    fail "the last point row is not hour 10 of 2 June"
  expect_well_formed
done
# Each process holds the values of its own points until process 0 writes
# them: the rows written at the failure are the one-process rows.
cmp -s "$work/fatal-at-hour-35-vzo/output/points.txt" "$work/fatal-at-hour-35-mpi/output/points.txt" ||
  { case_name=fatal-at-hour-35; fail "the points of tarvelmpi64 differ from those of tarvelvzo64"; }

# --- SIGKILL once the run is in its third day: the first day is written. ---
for program in vzo vco; do
  make_case "sigkill-$program" $program 2000
  start_until_day $program 3 && kill -KILL "$launched"
  end_of_run
  [ "$status" -eq 137 ] || fail "status $status, expected 137 (SIGKILL)"
  # shellcheck disable=SC2046
  expect_tables $(named_tables $program)
  for table in $(tables); do
    rows=$(data_rows "$table")
    [ "$rows" -ge 24 ] || fail "$(basename "$table") holds $rows rows, expected at least the first day's 24"
  done
done

# --- SIGTERM: the stop of the menu answer 2 with its warning on the console
# and in the log, status 98 and the rows of every step done. tarvelmpi64
# gets it from mpiexec, which passes it on to both processes. ---
for program in vzo mpi vco; do
  make_case "sigterm-$program" $program 2000
  start_until_day $program 2 && kill -TERM "$launched"
  end_of_run
  [ "$status" -eq 98 ] || fail "status $status, expected 98"
  warning="program killed by SIGTERM, cancelled now without saving buffers!"
  grep -qF -- "$warning" "$diag" || fail "log lacks the warning"
  grep -qF -- "$warning" "$dir/console.txt" || fail "console lacks the warning"
  ! grep -qF "exitcode" "$diag" || fail "the run ended as a finished one"
  expect_well_formed
  # shellcheck disable=SC2046
  expect_tables $(named_tables $program)
  expect_same_rows_at_least 24
  if [ $program = mpi ]; then
    sleep 0.5
    here=$(realpath "$dir")
    for pid in $(pgrep -x "$(basename "$mpi" | cut -c1-15)"); do
      [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$here" ] && fail "process $pid is still running"
    done
  fi
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
