#!/usr/bin/env bash
# tarvelvco64, the TOPMODEL program, run as a user runs it: the command line
# and its failures, a run of the tiny catchment of topmodel_basin.py (routed
# discharge, flow-time table, the same files with 1 and 4 threads), and the
# Ctrl-C menu answered on standard input.
# Usage: topmodel_program_test.sh TARVELVCO64 MAKE_BASIN TOPMODEL_BASIN [FULL_DISK_PRELOAD]
# Exit statuses are what the shell reports: the code's lowest eight bits.
# KEEP_WORK=1 keeps the work directory for a look at a failure.
set -u
program=$1 make_basin=$2 topmodel_basin=$3 full_disk_preload=${4:-}
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-topmodel.XXXXXX")
launched=
cleanup() {
  # Only the run this script started.
  [ -n "$launched" ] && kill -TERM "$launched" 2>/dev/null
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

# A fresh directory $dir; with basin options, the catchment made in it.
make_case() {
  case_name=$1
  shift
  dir=$work/$case_name
  mkdir -p "$dir"
  [ $# -eq 0 ] || "$python" "$topmodel_basin" "$make_basin" "$dir" "$@" >/dev/null || fail "basin not made"
}

# Runs the program in $dir; sets status and diag.
run_program() {
  (cd "$dir" && OMP_NUM_THREADS=${threads:-2} timeout 300 "$program" "$@" >console.txt 2>&1)
  status=$?
  diag=$dir/${diagname:-Tarvel_Diag.xml}
}

expect_status() { [ "$status" -eq "$1" ] || fail "status $status, expected $1"; }
expect_in_log() { grep -qF -- "$1" "$diag" 2>/dev/null || fail "log lacks: $1"; }
expect_not_in_log() { ! grep -qF -- "$1" "$diag" 2>/dev/null || fail "log has: $1"; }
count_in_log() { grep -cF -- "$1" "$diag" 2>/dev/null; }
expect_well_formed() {
  [ "$xml_check" = 1 ] || return 0
  xmllint --noout "$diag" 2>&1 || fail "diagnostics XML is not well-formed"
}
# Data lines of a statistics table (its header lines start with letters or --).
data_lines() { grep -cE '^-?[0-9]' "$dir/output/$1" 2>/dev/null; }
# The file keeps an entry's level, not its prefix ("FATAL: " is level 0).
top_level_lines() {
  expect_in_log '"Execption '"$1"' caught at top level!"'
  expect_in_log '"Program aborted with exit code '"$1"'"'
}

# --- The command line ---

make_case no-argument
run_program
expect_status 2
expect_in_log "Version: Topmodel 10.08.00, last change: 10 March, 20:48 compiled at "
expect_in_log "usage: tarvelvc[o]&lt;32|64&gt; &lt;1st cntrl-file&gt;"
top_level_lines 2
expect_well_formed

# The earlier of two -diagfile options is a control file: 28.
make_case option-twice
diagname=second.xml run_program -diagfile:first.xml -diagfile:second.xml
expect_status 28
expect_in_log "error opening -diagfile:first.xml"
expect_in_log "exceptions in ModellApplication::init() caught!"
top_level_lines 28
[ -f "$dir/first.xml" ] && fail "the earlier option named the diagnostics file"

# Lower-case warning is level 2: no INFO or DEBUG entry in the file.
make_case level-warning --without-meteo
run_program basin.ctl -diaglevel:warning
expect_status 0
[ -s "$diag" ] || fail "no diagnostics file"
# The start and finish lines of the file itself are always there.
grep -E 'level="[34]"' "$diag" | grep -qvE '"Tarvel (start|finished) at ' && fail "an entry above WARNING reached the file"
expect_well_formed

# Neither the named diagnostics file nor the default opens: 320 without the
# FATAL lines (status 64).
make_case diag-unopenable
mkdir "$dir/Tarvel_Diag.xml"
run_program -diagfile:no-such-dir/diag.xml control.txt
expect_status 64
grep -qF "Error opening diagnostics output file " "$dir/console.txt" || fail "console lacks the open error"
grep -qF "caught at top level" "$dir/console.txt" && fail "top-level lines written"

# Two control files: the exit status is the last run's. A good run, then a
# missing file: 28 after the whole first run; two good runs one after the
# other in one process: 0; a missing file first: the second is never run.
make_case two-control-files --without-meteo
run_program basin.ctl missing.ctl
expect_status 28
[ "$(count_in_log "end of simulation reached successfully!")" -eq 1 ] || fail "the first run did not end"
expect_in_log "error opening missing.ctl"
rm -f "$diag"
run_program basin.ctl basin.ctl
expect_status 0
[ "$(count_in_log "end of simulation reached successfully!")" -eq 2 ] || fail "not two runs"
[ "$(data_lines qges.sta)" -eq 1 ] || fail "the second run did not write its own table"
rm -f "$diag"
run_program missing.ctl basin.ctl
expect_status 28
expect_not_in_log "end of simulation reached successfully!"

# Without meteorological input: one step, dated -9999.
make_case without-meteo --without-meteo
run_program basin.ctl
expect_status 0
[ "$(data_lines qges.sta)" -eq 1 ] || fail "not one step line"
grep -qE '^-9999\s+-9999\s+-9999\s+-9999\s' "$dir/output/qges.sta" || fail "the step is not dated -9999"
expect_in_log "exitcode 0"

# --- The tiny catchment: 24 hourly steps ---

# Routed discharge of both subbasins every step, the flow-time table of
# both in modell.log, and the same files with 1 and 4 threads; with the
# evapotranspiration on, which draws on the root-zone store.
for threads in 1 4; do
  make_case "catchment-$threads-threads" --hours 24 --evapotranspiration
  OMP_SCHEDULE=dynamic,1 run_program basin.ctl
  expect_status 0
  [ "$(data_lines qgko.sta)" -eq 24 ] || fail "not 24 rows of routed discharge"
  grep -qE '^2020\s+6\s+1\s+24\s+[0-9.]+\s+[0-9.]+$' "$dir/output/qgko.sta" || fail "no routed discharge at 24:00"
  grep -qx "Fliesszeitverteilung:" "$dir/modell.log" || fail "no flow-time table"
  for code in 1 2; do
    grep -qE "^TG\s+$code\s" "$dir/modell.log" || fail "no flow times of subbasin $code"
  done
  [ -f "$dir/output/sd.asc" ] || fail "no final deficit grid"
  if check_with gdalinfo gdal-bin; then
    gdalinfo "$dir/output/sd.asc" | grep -q "Size is 4, 3" || fail "gdalinfo does not read the deficit grid"
  fi
done
threads=
[ "$(data_lines etr.sta)" -eq 24 ] || fail "not 24 rows of real evapotranspiration"
# The same catchment without evapotranspiration keeps more water in the
# root zone at the end (points.txt: the store's filling at two cells).
make_case catchment-without-evapotranspiration --hours 24
run_program basin.ctl
expect_status 0
paste <(tail -1 "$work/catchment-1-threads/output/points.txt") <(tail -1 "$dir/output/points.txt") |
  awk '{ exit !($5 < $11 && $6 <= $12) }' || fail "the evapotranspiration did not lower the root-zone store"
(cd "$work" && diff -r "catchment-1-threads/output" "catchment-4-threads/output" >/dev/null &&
  cmp -s catchment-1-threads/modell.log catchment-4-threads/modell.log) ||
  fail "1 and 4 threads write different files"

# --- The volume of the routed discharge ---

# The routed discharge in m3/s (the unit selector of [output_interval]).
m3_per_second() { sed -i 's/^0    third output value.*/1    routed discharge in m3 per second/' "$dir/basin.ctl"; }
# Parameter line k (0 m, 1 Tkorr, ... 9 SUZini) of both subbasins.
set_parameter() { sed -i "/^1 2   codes\$/{n;$(printf 'n;%.0s' $(seq 1 "$1"))s/.*/$2/}" "$dir/basin.ctl"; }
# Per step: the soil's runoff (qges.sta, the mean of the two equal
# subbasins in mm: x 0.12 km2 = 120 m3 per mm) and the routed discharge at
# the outlet of subbasin 2, which drains both (m3/s x 3600 s); prints
# "hour soil routed" summed up to that step, in m3.
volumes() {
  paste <(grep -E '^2020' "$dir/output/qges.sta") <(grep -E '^2020' "$dir/output/qgko.sta") |
    awk '{ soil += $5 * 120; routed += $NF * 3600; printf "%d %.3f %.3f\n", NR, soil, routed }'
}

# Without runoff before the first step (no base flow, Tkorr 0; an empty
# interflow store, SUZini 0) the routing's warm-up fills no channel, and
# 48 hours take the first day's showers through to the outlet: what the
# soil gave is what the outlet gave. The table shows three decimals of
# m3/s: each row is off by up to 0.0005 m3/s x 3600 s = 1.8 m3, evenly
# spread (standard deviation 1.8 / sqrt(3) = 1.04 m3), so 48 rows allow
# 3 x 1.04 x sqrt(48) = 21.6 m3.
make_case routed-volume --hours 48
m3_per_second
set_parameter 1 "0 0"
set_parameter 9 "0 0"
run_program basin.ctl
expect_status 0
grep -qF "routed discharge [ m3 per sec ]" "$dir/output/qgko.sta" || fail "the routed discharge is not in m3/s"
volumes | awk 'END { d = $3 - $2; printf "soil %.1f m3, routed %.1f m3 in 48 hours\n", $2, $3;
                     exit !($2 > 100 && d <= 21.6 && d >= -21.6) }' || fail "the outlet did not give what the soil gave"

# With the example's initial stores the soil runs off from the first step,
# and the warm-up fills the channel with that runoff before it: the outlet
# gives that water besides the soil's (about 300 m3 here), and gives it
# once. The channel's retention of 2 hours forgets its first filling
# within the first 12 hours (e^-6), so the excess grows by at most a tenth
# as much in hours 13 to 24 as in hours 1 to 12; a routing that made water
# each step would grow it alike in both halves.
make_case routed-volume-warm-up --hours 24
m3_per_second
run_program basin.ctl
expect_status 0
volumes | awk '$1 == 12 { first = $3 - $2 } END { second = $3 - $2 - first;
                printf "routed - soil: %.1f m3 after 12 hours, %.1f m3 more after 24\n", first, second;
                exit !(first > 100 && second <= first / 10 && second >= -first / 10) }' ||
  fail "the outlet's excess over the soil's runoff is not the warm-up's filling"

# --- A run that goes on from the state an earlier run left ---

# The catchment again in $dir (its output/ kept), with other options.
remake() { "$python" "$topmodel_basin" "$make_basin" "$dir" "$@" >/dev/null || fail "basin not made"; }
soil_sections() { grep -c '^\[soil_model\]$' "$dir/output/state.txt" 2>/dev/null; }
# Total runoff in the last row of qges.sta.
last_runoff() { tail -1 "$1/output/qges.sta" | awk '{ print $NF }'; }

# The continued run's tables and files against the last rows of the
# whole run's, to the printed digits.
same_as_whole() {
  "$python" - "$1/output" "$2/output" <<'PY' || fail "the restarted run differs from the whole run"
import os, sys
restarted, whole = sys.argv[1:]
def number(text):
    try:
        return float(text)
    except ValueError:
        return None
def rows(path):
    return [line for line in open(path) if line.split() and number(line.split()[0]) is not None]
compared = 0
for name in sorted(os.listdir(restarted)):
    if name.startswith("state"): continue
    a, b = rows(os.path.join(restarted, name)), rows(os.path.join(whole, name))
    # Tables and time series: the whole run's last rows.
    b = b[len(b) - len(a):]
    for x, y in zip(a, b):
        fx, fy = x.split(), y.split()
        for u, v in zip(fx, fy):
            u, v = number(u), number(v)
            if u is None or v is None:
                continue
            assert abs(u - v) <= 1e-6 * max(abs(u), abs(v)) + 1.5e-5, (name, x, y)
    compared += 1
assert compared > 0
print("compared", compared, "files:", " ".join(sorted(os.listdir(restarted))))
PY
}

# Twelve hours (through the showers of hours 7 to 12), then twelve more from
# the state; the same day in one run, and its second half
# from the initial state.
make_case restart --hours 12
run_program basin.ctl
expect_status 0
[ "$(soil_sections)" -eq 1 ] || fail "not one soil section after the first run"
# An independent reading of the section by its documented line formats.
"$python" - "$dir/output/state.txt" <<'PY' || fail "the section does not parse by its layout"
import re, sys
lines = open(sys.argv[1]).read().split("\n")
at = next(i for i, line in enumerate(lines) if "soil_model" in line)
n = int(lines[at + 1].split()[0])
assert lines[at + 1] == "%d (number of subasins)" % n and n == 2, lines[at + 1]
assert lines[at + 2].split("\t")[:n] == ["1", "2"], lines[at + 2]
row = at + 14
zmax = []
for h in range(1, n + 1):
    match = re.fullmatch(r"(\d+) (\d+) \(zone (\d+) and maxzeit\)", lines[row])
    assert match and int(match.group(1)) == h == int(match.group(3)), lines[row]
    zmax.append(int(match.group(2)))
    for z in range(zmax[-1]):
        assert len(lines[row + 1 + z].split()[:5]) == 5 and lines[row + 1 + z].endswith(
            "(zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)"), lines[row + 1 + z]
    assert re.fullmatch(r"-?\d+\.\d{6} \(QD\[%d\]\)" % h, lines[row + 1 + zmax[-1]]), lines[row + 1 + zmax[-1]]
    row += zmax[-1] + 2
# Then every store again at full precision, with the cells' stores.
assert lines[row] == "(stores at full precision)", lines[row]
row += 1
for h in range(1, n + 1):
    assert lines[row].endswith("(QD, QBB, mean deficit, runoff[%d])" % h), lines[row]
    assert all(len(lines[row + 1 + z].split()) == 3 for z in range(zmax[h - 1]))
    row += zmax[h - 1] + 1
cells = int(lines[row].split()[0])
assert cells > 0 and all(len(lines[row + 1 + i].split()) == 10 for i in range(cells))
# Then the cells whose surface saturated in the last step (the infiltration
# stage carries that on).
row += 1 + cells
assert lines[row] == "(infiltration saturation marker)", lines[row]
saturated = int(lines[row + 1].split()[0])
assert lines[row + 1].endswith(" (saturated cells: row column)"), lines[row + 1]
assert all(len(lines[row + 2 + i].split()) == 2 for i in range(saturated))
assert lines[row + 2 + saturated] == "", lines[row + 2 + saturated]
# Flow times of up to 2 and 3 hours in the two subbasins.
assert zmax == [2, 3], zmax
PY
cp -r "$dir" "$work/restart-old-state"
cp -r "$dir" "$work/restart-m-changed"
remake --hours 24 --first-hour 12 --read-storage 1
run_program basin.ctl
expect_status 0
expect_not_in_log "error in storage file content"
[ "$(data_lines qges.sta)" -eq 12 ] || fail "the second run did not do twelve steps"
restarted=$dir
make_case restart-whole --hours 24
run_program basin.ctl
expect_status 0
whole=$dir
make_case restart-cold --hours 24 --first-hour 12
run_program basin.ctl
expect_status 0
# 12 + 12 hours equal 24: every table's last twelve rows and every grid
# written at the end, to the printed digits.
same_as_whole "$restarted" "$whole"
r=$(last_runoff "$restarted") w=$(last_runoff "$whole") c=$(last_runoff "$dir")
echo "total runoff at hour 24: restarted $r, whole run $w, from the initial state $c"
[ "$r" = "$w" ] || fail "total runoff at hour 24: restarted $r, whole run $w"

# With the evapotranspiration on, a day and then a day more from the state
# against two days in one run: the night steps of the second day take the
# sunshine of the first from the state.
make_case restart-et --hours 24 --evapotranspiration
run_program basin.ctl
expect_status 0
remake --hours 48 --first-hour 24 --read-storage 1 --evapotranspiration
run_program basin.ctl
expect_status 0
expect_not_in_log "has no section"
restarted=$dir
make_case restart-et-whole --hours 48 --evapotranspiration
run_program basin.ctl
expect_status 0
same_as_whole "$restarted" "$dir"

# A state file of the programs before the full-precision stores: it still
# starts a run, which warns what it lacks.
case_name=restart-old-state dir=$work/restart-old-state
sed -i '/^(stores at full precision)$/,/^$/{/^$/!d}' "$dir/output/state.txt"
grep -q 'full precision' "$dir/output/state.txt" && fail "the stores were not removed"
remake --hours 24 --first-hour 12 --read-storage 1
run_program basin.ctl
expect_status 0
expect_in_log "holds no cell stores of soil_model (soil_storage, "
expect_in_log "holds no infiltration saturation marker of infiltration_model; every cell starts unsaturated"
[ "$(data_lines qges.sta)" -eq 12 ] || fail "the run from the old state did not do twelve steps"

# Another m in the control file: the state does not belong to this run.
case_name=restart-m-changed dir=$work/restart-m-changed
remake --hours 24 --first-hour 12 --read-storage 1 --m 0.02
run_program basin.ctl
expect_status 71
expect_in_log "error in storage file content reading m:"
# No storage file at all: 64 (flag 2 reads no state grids before it).
make_case restart-no-file --hours 6 --read-storage 2
run_program basin.ctl
expect_status 64
expect_in_log "error opening storage content file "

# Without the routing the soil model is the first writer: each run writes
# the file anew, so a run that goes on reads the last run's section.
make_case without-routing --hours 6 --without-routing
run_program basin.ctl
expect_status 0
run_program basin.ctl
expect_status 0
[ "$(soil_sections)" -eq 1 ] || fail "the second run did not write the file anew"
remake --hours 12 --first-hour 6 --read-storage 1 --without-routing
run_program basin.ctl
expect_status 0
[ "$(soil_sections)" -eq 1 ] || fail "the restarted run did not write the file anew"

# The routing starts the file, the soil model's section follows and the snow
# model's comes last; a run that goes on reads them all.
make_case storage-with-snow --hours 6 --snow
run_program basin.ctl
expect_status 0
[ "$(grep -E '^\[' "$dir/output/state.txt" | tr '\n' ' ')" = \
  "[storage_state] [routing_model_v2] [soil_model] [snow_model_v2] [landuse_parameters] [end_of_step_grids] " ] ||
  fail "sections: $(grep -E '^\[' "$dir/output/state.txt" | tr '\n' ' ')"
remake --hours 12 --first-hour 6 --read-storage 1 --snow
run_program basin.ctl
expect_status 0
expect_not_in_log "error in storage file content"

# A disk that fills while the snow model's section is written (a preload
# library stands in for it): the run ends with 18, and the state file the
# run started from stays as it was, with no side file left.
make_case storage-full-disk --hours 6 --snow
run_program basin.ctl
expect_status 0
limit=$(($(sed -n '/^\[snow_model_v2\]$/q;p' "$dir/output/state.txt" | wc -c) + 5))
printf 'the state of the run before\n' >"$dir/output/state.txt"
LD_PRELOAD=$full_disk_preload ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
  TARVEL_FULL_DISK_PREFIX=state.txt TARVEL_FULL_DISK_BYTES=$limit run_program basin.ctl
expect_status 18
expect_in_log "error writing storage content file $dir/output/state.txt"
[ "$(cat "$dir/output/state.txt")" = "the state of the run before" ] || fail "the earlier state was not kept"
[ -e "$dir/output/state.txt.tmp" ] && fail "a side file left behind"

# A storage file that cannot be written: every section that opens it is
# reported (the land-use parameters' and the end-of-step grids' too), the
# other end outputs are still written, and the run ends with 18.
make_case storage-unwritable --hours 6 --snow --storage no-such-dir/state.txt
run_program basin.ctl
expect_status 18
[ "$(count_in_log "error opening storage content file $dir/no-such-dir/state.txt for writing")" -eq 4 ] ||
  fail "not every section reported"
[ -f "$dir/output/sd.asc" ] && [ -f "$dir/output/snow_melt.asc" ] || fail "end grids not written"
expect_in_log "Exception in Modellapplication::ClearMemory() caught!"
top_level_lines 18

# --- The Ctrl-C menu, answered on standard input ---

steps_done() { grep -c "routing_model .* h (time of meteo data)" "$dir/console.txt" 2>/dev/null; }
menus_shown() { grep -c "choose one of the above options" "$dir/console.txt" 2>/dev/null; }
# Waits while the run lives until the count command gives at least n.
wait_until() {
  local i
  for ((i = 0; i < 3000; i++)); do
    [ "$($1)" -ge "$2" ] && return 0
    kill -0 "$launched" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Presses Ctrl-C until the k-th menu shows. A Ctrl-C that comes while a
# table is being written is ignored, as for a user, who presses again; one
# that was taken makes the run ignore the others until the menu's answer.
press_until_menu() {
  local i try
  for ((try = 0; try < 300; try++)); do
    kill -INT "$launched" 2>/dev/null
    for ((i = 0; i < 3; i++)); do
      [ "$(menus_shown)" -ge "$1" ] && return 0
      kill -0 "$launched" 2>/dev/null || return 1
      sleep 0.1
    done
  done
  return 1
}

# A long run (enough steps to be alive for every press) with a FIFO on
# standard input; per answer a Ctrl-C once the run has stepped on since the
# last menu (the handler is back before that step), then the answer once the
# menu waits for it. Sets status, and per menu k the steps done (menu_steps[k])
# and the data lines of the total-runoff table (menu_lines[k]).
# The sanitizer build steps about five times slower: a fifth of the steps
# keeps the run alive as long and saves minutes where it runs to its end.
menu_hours=150000
[ -n "${TARVEL_SANITIZER_BUILD:-}" ] && menu_hours=30000
run_ctrl_c() {
  local answer k=0
  make_case "$1" --hours "$menu_hours"
  shift
  menu_steps=() menu_lines=()
  mkfifo "$dir/answers"
  (cd "$dir" && OMP_NUM_THREADS=1 exec "$program" basin.ctl <answers >console.txt 2>&1) &
  launched=$!
  exec 3>"$dir/answers"
  for answer in "$@"; do
    k=$((k + 1))
    wait_until steps_done $((${menu_steps[k - 1]:-0} + 1)) || break
    press_until_menu $k || break
    menu_steps[k]=$(steps_done)
    menu_lines[k]=$(data_lines qges.sta)
    echo "$answer" >&3
  done
  exec 3>&-
  wait "$launched"
  status=$?
  launched=
  diag=$dir/Tarvel_Diag.xml
}

# Words that are no answer 1 to 3 continue the run to its end.
for word in 7 -1 abc; do
  run_ctrl_c "ctrl-c-$word" "$word"
  expect_status 0
  [ "$(menus_shown)" -eq 1 ] || fail "not one menu"
  [ "$(data_lines qges.sta)" -eq "$menu_hours" ] || fail "the run did not go on to its end"
done

# 1 ends after the step with every final output: status 99.
run_ctrl_c ctrl-c-1 1
expect_status 99
[ "$(data_lines qges.sta)" -eq $((${menu_steps[1]:-0} + 1)) ] || fail "not one step after the menu"
[ "$(data_lines qgko.sta)" -eq $((${menu_steps[1]:-0} + 1)) ] || fail "the routed discharge lacks steps"
[ -f "$dir/output/sd.asc" ] || fail "no final deficit grid"
expect_in_log "end of simulation reached successfully!"
expect_in_log "exitcode 99"

# 2 stops at once through the FATAL lines: status 98, nothing final written
# but the table rows of the steps done.
run_ctrl_c ctrl-c-2 2
expect_status 98
for table in qges.sta qgko.sta points.txt; do
  [ "$(data_lines $table)" -eq "${menu_steps[1]:--1}" ] ||
    fail "$table holds $(data_lines $table) rows, expected the ${menu_steps[1]:-?} steps done"
done
expect_in_log 'level="2" description= "program manually killed by pressing Ctrl-C and selecting 2!"'
expect_in_log 'level="0" description= "Exception in Modellapplication::run() caught!"'
top_level_lines 98
expect_not_in_log "end of simulation reached successfully!"
[ -f "$dir/output/sd.asc" ] && fail "a final grid was written"
expect_well_formed

# 3 flushes the statistics and goes on: at the next menu the table holds
# every step done by the first.
run_ctrl_c ctrl-c-3-then-2 3 2
expect_status 98
[ "${menu_lines[2]:-0}" -ge "${menu_steps[1]:-1}" ] && [ "${menu_lines[2]:-0}" -gt "${menu_lines[1]:-0}" ] ||
  fail "the answer 3 did not flush: ${menu_lines[1]:-?} lines at the first menu after ${menu_steps[1]:-?} steps, ${menu_lines[2]:-?} at the second"

# A word longer than the menu's buffer counts as no answer, and is read
# whole: the next menu reads the next word, 2.
run_ctrl_c ctrl-c-long-word "$(printf '1%.0s' $(seq 1 400))" 2
expect_status 98
expect_in_log 'level="2" description= "program manually killed by pressing Ctrl-C and selecting 2!"'
[ "$(menus_shown)" -eq 2 ] || fail "not two menus"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
