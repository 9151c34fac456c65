#!/usr/bin/env bash
# The time loop as the programs run it on the example basin (mostly without
# meteorological input): one step with -9999 dates, the SpinUp repetitions
# counted in the per-step lines of a standard-grid statistics table, the
# temperature pre-SpinUp on the basin's station inputs, an unknown coupled
# statistic ending init with 1005, and, under mpiexec -n 2, a Ctrl-C sent to
# process 1 alone and answered on process 0's standard input.
# Usage: time_loop_programs_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
# Exit statuses are what the shell reports: the code's lowest eight bits.
# KEEP_WORK=1 keeps the work directory for a look at a failure.
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-timeloop.XXXXXX")
launched=
cleanup() {
  # A run left behind by a failed case: only the one this script started.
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

# A fresh basin in $dir whose albedo grid keeps a zone statistics table with
# one line per step. spinup: "" keeps the basin's SpinUp (off), else
# "MODE COUNT [PRE]" with units by soil type and the pre-SpinUp switch PRE.
# extra: text appended to the control file. meteo: "with-meteo" keeps the
# basin's temperature and precipitation inputs (72 hourly steps).
make_case() {
  case_name=$1
  local spinup=$2 extra=${3:-} meteo=${4:-}
  dir=$work/$case_name
  if [ "$meteo" = with-meteo ]; then
    "$python" "$make_basin" "$dir" >/dev/null || { fail "basin not made"; return 1; }
  else
    "$python" "$make_basin" --without-meteo "$dir" >/dev/null || { fail "basin not made"; return 1; }
  fi
  "$python" - "$dir/basin.ctl" "$spinup" "$extra" "$meteo" <<'EOF' || { fail "control file not altered"; return 1; }
import re, sys
path, spinup, extra, meteo = sys.argv[1:5]
text = open(path).read()
def swap(pattern, replacement, flags=0):
    global text
    text, n = re.subn(pattern, replacement, text, count=1, flags=flags)
    if n != 1:
        sys.exit("no match for %r" % pattern)
swap(r"^(\S*albedo\.asc\s+albedo\s.*)$", r"\1 statfile=albedo_stat.txt statcode=1001", re.M)
# Without meteorological input a period is one step.
if meteo != "with-meteo":
    swap(r"^\[meteo_data_count\]\n.*$", "[meteo_data_count]\n0", re.M)
if spinup:
    mode, count, pre = (spinup.split() + ["0"])[:3]
    swap(r"^\[SpinUp\]\n[^\[]*", "[SpinUp]\n%s   SpinUp mode\n%s\n%s   repetitions\n"
         "1   classification grids\nsoil_types 1 linear\n\n" % (mode, pre, count), re.M)
open(path, "w").write(text + extra)
EOF
}

run_vzo() {
  (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$vzo" basin.ctl >console.txt 2>&1)
  status=$?
  diag=$dir/Tarvel_Diag.xml
}

expect_status() { [ "$status" -eq "$1" ] || fail "status $status, expected $1"; }
expect_in_log() { grep -qF -- "$1" "$diag" 2>/dev/null || fail "log lacks: $1"; }
expect_not_in_log() { ! grep -qF -- "$1" "$diag" 2>/dev/null || fail "log has: $1"; }
# Lines of the statistics table after its three header lines.
step_lines() { grep -cE '^-?[0-9]' "$dir/output/albedo_stat.txt" 2>/dev/null; }
expect_steps() {
  local n
  n=$(step_lines)
  [ "${n:-0}" -eq "$1" ] || fail "${n:-no} step lines in the statistics table, expected $1"
}
spinup_line() {
  echo "INFO: SpinUp reached end of defined time range for run #$1, resetting inputs and starting again now (repetition $(($1 + 1)) of $2)"
}

# No input, no SpinUp: exactly one step, dated -9999 in every field.
make_case one-step "" && {
  run_vzo
  expect_status 0
  expect_steps 1
  awk '/^-?[0-9]/ && !($1 == -9999 && $2 == -9999 && $3 == -9999 && $4 == -9999) { bad = 1 } END { exit bad }' \
    "$dir/output/albedo_stat.txt" || fail "a step line without the -9999 date"
  expect_in_log "exitcode 0"
}

# SpinUp mode 1 repeats the period; the log's description attribute drops
# the "INFO: " prefix.
make_case spinup-1-3 "1 3" && {
  run_vzo
  expect_status 0
  expect_steps 3
  for run in 1 2; do expect_in_log "$(spinup_line "$run" 3 | sed 's/^INFO: //')"; done
  # The step timers count the steps of every repetition.
  expect_in_log "time of the model steps, steps 3, seconds: meteo "
  expect_not_in_log "for run #3"
}
make_case spinup-1-0 "1 0" && {
  run_vzo
  expect_status 0
  [ -f "$dir/output/albedo_stat.txt" ] || fail "no statistics table"
  expect_steps 0
  expect_in_log "exitcode 0"
}
make_case spinup-2-3 "2 3" && {
  run_vzo
  expect_status 0
  expect_steps 1
  expect_not_in_log "SpinUp reached end of defined time range"
}

# The pre-SpinUp steps the temperature input, which the basin has not:
# 1035 & 0xFF = 11 before any step.
make_case pre-spinup-without-temperature "1 3 1" && {
  run_vzo
  expect_status 11
  expect_in_log "temperature interpolation not found. This is required for pre-SpinUp! (no regions should be used for pre-SpinUp)"
  expect_steps 0
}

# The pre-SpinUp on the basin's hourly temperature, whose day ends at hour
# 24: one progress line per day, then the real run from the start date, the
# same as the program's run without a pre-SpinUp (the precipitation was not
# advanced); under mpiexec -n 2 as with tarvelvzo64.
pre_spinup_day() { echo "temperature pre-SpinUp $1.6.2020 24:0 h "; }
# A statistics line per step of the interpolated precipitation.
precipitation_per_step() {
  sed -i 's|^\(\$basin//output/precipitation_stat.txt\) 0 |\1 1001 |' "$dir/basin.ctl"
  grep -q "precipitation_stat.txt 1001 " "$dir/basin.ctl" || fail "no precipitation statistics"
}
# Data lines of an output file, without the header lines that name the case.
data_lines() { grep -E '^-?[0-9]' "$1/output/$2" 2>/dev/null; }
same_data() {
  [ "$(data_lines "$1" "$3" | wc -l)" -eq 72 ] && cmp -s <(data_lines "$1" "$3") <(data_lines "$2" "$3") ||
    fail "$3 differs from the one of $(basename "$2")"
}
run_program() {
  if [ "$1" = vzo ]; then
    run_vzo
  else
    (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$mpiexec" "$npflag" 2 "$mpi" basin.ctl >console.txt 2>&1)
    status=$?
    diag=$dir/Tarvel_Diag_0.xml
  fi
}
for program in vzo mpi; do
  plain=
  make_case "without-pre-spinup-$program" "2 1 0" "" with-meteo && {
    precipitation_per_step
    run_program $program
    expect_status 0
    expect_steps 72
    expect_not_in_log "temperature pre-SpinUp"
    expect_in_log "time of the model steps, steps 72, seconds: meteo "
    # Process 0 also logs the other process's times, which a run of one lacks.
    if [ $program = mpi ]; then
      expect_in_log "time of the model steps of process 1, steps 72, seconds: meteo "
    else
      expect_not_in_log "time of the model steps of process"
    fi
    plain=$dir
  }
  make_case "pre-spinup-$program" "2 1 1" "" with-meteo && {
    precipitation_per_step
    run_program $program
    expect_status 0
    expect_steps 72
    [ "$(grep -c "temperature pre-SpinUp " "$diag")" -eq 3 ] || fail "not three progress lines"
    for day in 1 2 3; do expect_in_log "$(pre_spinup_day $day)"; done
    expect_in_log "pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
    last_progress=$(grep -n "$(pre_spinup_day 3)" "$diag" | cut -d: -f1)
    done_line=$(grep -n "pre-SpinUp reached end of defined time range" "$diag" | cut -d: -f1)
    [ -n "$last_progress" ] && [ -n "$done_line" ] && [ "$done_line" -gt "$last_progress" ] ||
      fail "the INFO line does not follow the last progress line"
    data_lines "$dir" points.txt | head -1 | grep -qE '^2020\s+6\s+1\s+1\s' ||
      fail "the first point row is not at the start date"
    for file in points.txt albedo_stat.txt precipitation_stat.txt; do same_data "$dir" "${plain:-/none}" $file; done
    # Each process numbers the response units of its own cells, so a unit's
    # master, and with it the snow pack that SpinUp carries over, depends on
    # the division: each program is compared only with its own plain run.
  }
done

# A basin of 30 hourly steps (--hours): the run ends at hour 6 of the
# second day, after 30 steps.
case_name=hours-30
dir=$work/$case_name
"$python" "$make_basin" "$dir" --hours 30 >/dev/null || fail "basin not made"
run_vzo
expect_status 0
expect_in_log "time of the model steps, steps 30, seconds: "
[ "$(data_lines "$dir" points.txt | wc -l)" -eq 30 ] || fail "not 30 point rows"
data_lines "$dir" points.txt | tail -1 | grep -qE '^2020\s+6\s+2\s+6\s' || fail "the last point row is not at 2 June 06:00"

# Alters a table of the case's control file: "repeat" lists its first entry
# once more at its end, "overcount" raises its count by one.
alter_table() {
  "$python" - "$dir/basin.ctl" "$1" "$2" <<'EOF' || fail "table not altered"
import re, sys
path, section, how = sys.argv[1:4]
text = open(path).read()
start = text.index("[%s]\n" % section) + len(section) + 3
end = text.index("\n[", start)
body = text[start:end]
count_line, entries_text = body.split("\n", 1)
count = re.match(r"(\d+)", count_line)
entries = re.findall(r"^\S[^\n]*\{.*?^\}\n", entries_text, re.M | re.S)
if how == "repeat":
    entries_text = entries_text.replace(entries[-1], entries[-1] + entries[0])
body = str(int(count.group(1)) + 1) + count_line[count.end():] + "\n" + entries_text
open(path, "w").write(text[:start] + body + text[end:])
EOF
}

# A code listed twice: a WARNING, and the run goes on as before.
make_case repeated-soil-code "" && {
  alter_table soil_table repeat
  run_vzo
  expect_status 0
  # Entry 3 carries its own number as code: its cells would keep it, but the
  # cells of code 3 become entry 1.
  expect_in_log "soil table [soil_table]: code 3 is listed in entries 1, 3; entry 1 is used"
  expect_steps 1
}

# A count above the entries: the table, the count and the entries read,
# then the land-use table's code 29.
make_case overcounted-landuse-table "" && {
  alter_table landuse_table overcount
  run_vzo
  expect_status 29
  expect_in_log "landuse table [landuse_table]: the count asks for 4 entries, but only 3 come before the next section header [soil_table]"
  expect_not_in_log "some values could not be read"
}

# The registry is searched when init has built every component; 1005 & 0xFF = 237.
make_case unknown-coupled-statistic "" $'\n[ExternalCoupling]\n1   coupling on\nsync.txt\n50\nD\n60\n0\n0\n1\nstat.txt snowcover Other\ninform.txt\nCommand=Continue;\n' && {
  run_vzo
  expect_status 237
  expect_in_log "error looking for zonal statistic with internal name &quot;snowcover&quot;"
  expect_in_log "possible reason: name of the statistic entity is wrong (case sensitive!)"
  expect_in_log "Exception 1005 caught at top level!"
  expect_not_in_log "end of initialization reached"
  last_built=$(grep -n "initializing module data_assimilation" "$diag" | cut -d: -f1)
  missing=$(grep -n "error looking for zonal statistic" "$diag" | cut -d: -f1)
  [ -n "$last_built" ] && [ -n "$missing" ] && [ "$missing" -gt "$last_built" ] ||
    fail "1005 came before the last component was built"
}

# A snow section whose redistribution slope is out of range ends init with
# 405 & 0xFF = 149; the soil-model zones it ranks first are the zone grid.
make_case snow-deposition-slope-out-of-range "" && {
  "$python" - "$dir/basin.ctl" <<'EOF' || fail "snow section not replaced"
import re, sys
path = sys.argv[1]
text = open(path).read()
rows = ["6", "1.0", "0.5", "0.0", "0.1", "0.05", "2.5", "1.0", "0.5", "0.001", "1.0", "2.0", "0.4", "0.9"]
for name in ["rain", "snow", "days", "age"]:
    rows += [name + ".asc", "0", name + ".sta 0"]
rows += ["albedo.sta 0", "outflow.asc", "0", "outflow.sta 0", "melt.asc", "0", "melt.sta 0",
         "solid.asc", "0", "liquid.asc", "0", "total.sta 0", "total.asc", "0", "0"]
for name in ["snowtemp", "surftemp", "input", "mobile", "deposition"]:
    rows += [name + ".asc", "0", name + ".sta 0"]
rows += ["95", "1", "30", "0.01", "1", "1", "1.0"]
section = "[snow_model]\n1   snow model on\n60  time step in minutes\n" + "\n".join(rows) + "\n"
text, n = re.subn(r"^\[snow_model\]\n[^\[]*", lambda m: section, text, count=1, flags=re.M)
zones = re.search(r"^\[zone_grid\]\n(\S+)", text, re.M).group(1)
text, k = re.subn(r"^(\d+)(\s+number of standard grids\n)", lambda m: "%d%s%s   zonegrid_soilmodel   1\n"
                  % (int(m.group(1)) + 1, m.group(2), zones), text, count=1, flags=re.M)
if n != 1 or k != 1:
    sys.exit("no snow section or no standard grids")
open(path, "w").write(text)
EOF
  run_vzo
  expect_status 149
  expect_in_log "maxDepositionSlope not within parameter bounds of [0...90] Here: 95"
  expect_in_log "Exception 405 caught at top level!"
}

# --- tarvelmpi64 on two processes: Ctrl-C on process 1 only. ---

# Every process notes its own exit status, named by its rank, in a session
# of its own. Only where every process finishes MPI: after a process has
# ended without, mpiexec kills whatever of the others is still there, and
# a note made after the program has ended would widen that window.
wrapper=$work/record_status.sh
cat >"$wrapper" <<'EOF'
#!/usr/bin/env bash
exec setsid --fork --wait bash -c \
  '"$@"; status=$?; echo "$status" >"status_rank${PMI_RANK:-unknown}.txt"; exit "$status"' record_status "$@"
EOF

# The program's process of the given rank in this case's directory: the
# run this script launched, never another one.
rank_pid() {
  local pid here
  here=$(realpath "$dir")
  for pid in $(pgrep -x "$(basename "$mpi" | cut -c1-15)"); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$here" ] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "PMI_RANK=$1" && echo "$pid"
  done
}

# Waits while the run lives until the file holds the text, at most the
# given tenths of seconds (default 3000).
wait_for() {
  local i
  for ((i = 0; i < ${3:-3000}; i++)); do
    grep -qF -- "$1" "$2" 2>/dev/null && return 0
    kill -0 "$launched" 2>/dev/null || { grep -qF -- "$1" "$2" 2>/dev/null; return; }
    sleep 0.1
  done
  return 1
}

# SpinUp mode 1 repeats the one-step period often enough that a later poll
# sees the state: the poll before the first step comes before a signal sent
# from outside can arrive. A sanitizer build steps some fifteen times slower:
# there a tenth of the periods still outlasts the presses, and the run that
# goes on to the end (answer 0) stays well within its timeout.
repetitions=60000
[ -n "${TARVEL_SANITIZER_BUILD:-}" ] && repetitions=6000

# Waits like wait_for until the file holds the text on n lines.
wait_for_count() {
  local i
  for ((i = 0; i < ${4:-3000}; i++)); do
    [ "$(grep -cF -- "$1" "$2" 2>/dev/null)" -ge "$3" ] && return 0
    kill -0 "$launched" 2>/dev/null || { [ "$(grep -cF -- "$1" "$2" 2>/dev/null)" -ge "$3" ]; return; }
    sleep 0.1
  done
  return 1
}

# Presses Ctrl-C on the process that the command prints until the console
# shows the n-th Ctrl-C taken. A Ctrl-C that comes while a file is being
# written, or before the menu of the last one was answered, is ignored, as
# for a user, who presses again. Once the run has ended, an abort may have
# cut off the console before the message.
# Optional: the tenths of a second to wait for it to be taken before the next
# press, and the number of presses.
press_ctrl_c() {
  local n=$1 pid_of=$2 polls=${3:-50} tries=${4:-10} try pid found=
  for ((try = 0; try < tries; try++)); do
    pid=$($pid_of)
    [ -n "$pid" ] && found=1 && kill -INT "$pid" 2>/dev/null
    wait_for_count "Cntr-C pressed! please wait..." "$dir/console.txt" "$n" "$polls" && return 0
    kill -0 "$launched" 2>/dev/null || return 0
  done
  if [ -z "$found" ]; then fail "no process to press Ctrl-C on"; else fail "Ctrl-C $n never taken"; fi
  return 1
}

# Waits until the run has ended one more period: after a menu answered with
# 0 the handler is back only once the run steps on, and a Ctrl-C before that
# is ignored, as for a user.
wait_for_next_period() {
  local periods
  periods=$(grep -c "for run #" "$diag" 2>/dev/null)
  wait_for_count "for run #" "$diag" $((periods + 1))
}

launched_pid() { echo "$launched"; }
rank1_pid() { rank_pid 1; }

# Starts the stepping basin in the background with the answers, one a line,
# on standard input; the program is the rest of the command line, run in
# the case's directory. False when the run does not reach its 20th period.
start_stepping() {
  local answers=$1
  shift
  printf '%s\n' $answers >"$dir/answer.txt"
  (cd "$dir" && OMP_NUM_THREADS=1 exec "$@" basin.ctl <answer.txt >console.txt 2>&1) &
  launched=$!
  # A signal before the handlers are installed would end the run: the
  # periods are counted after that.
  wait_for "for run #20," "$diag" || { fail "the run did not reach its 20th period"; return 1; }
}

end_of_run() {
  wait "$launched"
  status=$?
  launched=
}

well_formed_log() {
  if check_with xmllint libxml2-utils; then
    xmllint --noout "$diag" 2>&1 || fail "diagnostics XML is not well-formed"
  fi
}

# Runs the basin on two processes with the answers on process 0's standard
# input and sends SIGINT to process 1 alone, once per answer, once both are
# stepping. Further arguments come before the program (a wrapper).
run_mpi_ctrl_c() {
  local answers=$1 n=0 answer
  shift
  make_case "mpi-ctrl-c-answer-${answers// /-}" "1 $repetitions" || return 1
  diag=$dir/Tarvel_Diag_0.xml
  # Process 0 only steps on after process 1 has joined the poll of the step,
  # which comes after its handlers were installed.
  if start_stepping "$answers" timeout 300 "$mpiexec" "$npflag" 2 "$@" "$mpi"; then
    for answer in $answers; do
      n=$((n + 1))
      [ "$n" -eq 1 ] || { wait_for_count "choose one of the above options" "$dir/console.txt" $((n - 1)) &&
        wait_for_next_period; } || break
      press_ctrl_c "$n" rank1_pid || break
    done
  fi
  end_of_run
}

# One menu for every Ctrl-C taken.
expect_menu_per_ctrl_c() {
  local taken menus
  taken=$(grep -c "Cntr-C pressed! please wait" "$dir/console.txt")
  menus=$(grep -c "choose one of the above options" "$dir/console.txt")
  [ "$taken" -ge 1 ] && [ "$menus" -eq "$taken" ] || fail "$taken Ctrl-C taken, $menus menus"
}
expect_menu_per_ctrl_c_at_least() {
  local taken menus
  taken=$(grep -c "Cntr-C pressed! please wait" "$dir/console.txt")
  menus=$(grep -c "choose one of the above options" "$dir/console.txt")
  [ "$taken" -ge "$1" ] && [ "$menus" -eq "$taken" ] || fail "$taken Ctrl-C taken, $menus menus, expected $1 of each"
}

# Both processes themselves ended with the status.
ranks_ended() {
  local rank i
  for rank in 0 1; do
    # A note may come after mpiexec has returned.
    for ((i = 0; i < 50; i++)); do
      [ -s "$dir/status_rank$rank.txt" ] && break
      sleep 0.1
    done
    [ "$(cat "$dir/status_rank$rank.txt" 2>/dev/null)" = "$1" ] ||
      fail "process $rank ended with '$(cat "$dir/status_rank$rank.txt" 2>/dev/null)', expected $1"
  done
}

# Answers 0 then 2: the first Ctrl-C's menu is answered with 0, then a
# second Ctrl-C must bring the menu back. Far more periods than the other
# cases: on an idle machine the rest of a run of the usual length can end
# within a second of the answer, before a second press is taken; answer 2
# ends the run early anyway.
make_case vzo-ctrl-c-0-then-2 "1 $((repetitions * 20))" && {
  diag=$dir/Tarvel_Diag.xml
  start_stepping "0 2" "$vzo" && press_ctrl_c 1 launched_pid &&
    wait_for_count "choose one of the above options" "$dir/console.txt" 1 && wait_for_next_period &&
    press_ctrl_c 2 launched_pid 5 100
  end_of_run
  expect_status 98
  expect_menu_per_ctrl_c_at_least 2
  expect_in_log "program manually killed by pressing Ctrl-C and selecting 2!"
  well_formed_log
}

# Answer 0: the run goes on to the end of the last repetition.
run_mpi_ctrl_c 0 bash "$wrapper" && {
  expect_menu_per_ctrl_c
  expect_status 0
  ranks_ended 0
  expect_steps "$repetitions"
  expect_in_log "exitcode 0"
}

# Answer 2: both processes stop in the same step without finishing MPI,
# and mpiexec reports 98. The abort may cut off the console's last lines, the
# menu among them; the log has the answer. After a first menu answered with
# 0, the 2 can only come from the menu of a second Ctrl-C.
for answers in "2" "0 2"; do
  run_mpi_ctrl_c "$answers" && {
    expect_status 98
    expect_in_log "program manually killed by pressing Ctrl-C and selecting 2!"
    expect_not_in_log "exitcode"
    well_formed_log
  }
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
