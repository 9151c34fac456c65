#!/usr/bin/env bash
# The programs coupled with an external model, played by this script: it
# writes the synchronisation file, waits for the answer file and reads it
# (cat, test -f). Covers the command words, the answers at the end of each
# SpinUp repetition, Ctrl-C during the wait (kill -INT, answers piped into
# standard input) and, for tarvelmpi64 on two processes, that only process 0
# touches the files while both end with the same status.
# Usage: coupling_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$(realpath "$2") mpi=$(realpath "$3") mpiexec=$4 npflag=$5
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-coupling.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
temporary=Tarvel_Lum_temporary_semaphore.file
# Long enough for a sanitizer build to start up.
deadline_seconds=120

fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}
. "$(dirname "$0")/../support/tools.sh"

# The example basin with [ExternalCoupling] (code I, no grids exchanged,
# answer "Command=Continue;") and SpinUp mode 1 with the given number of
# periods; the basin has no meteorological input, so each period is one step.
make_coupled_basin() {
  local dir=$1 periods=$2
  "$python" "$make_basin" --without-meteo "$dir" >/dev/null || return 1
  "$python" - "$dir/basin.ctl" "$periods" <<'EOF'
import sys
path, periods = sys.argv[1], int(sys.argv[2])
text = open(path).read()
off = "[SpinUp]\n0   SpinUp switch: off\n"
assert off in text
text = text.replace(off, "[SpinUp]\n1   SpinUp switch\n0 %d\n1   classification grid\nsoil_types 1 lin\n" % periods)
text += ("\n[ExternalCoupling]\n1   coupling on\nsync.txt   synchronisation file\n20   ms between two looks\n"
         "I   every step\n60   external time step\n0   grids to read\n0   grids to write\n0   statistics\n"
         "inform.txt   answer file\nCommand=Continue;   answer\n")
open(path, "w").write(text)
EOF
}

# Waits until the command succeeds; false after the deadline or, with a
# process id, when that process has ended without it.
wait_for() {
  local end=$((SECONDS + deadline_seconds))
  until eval "$1"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    # A program that ended may have written what is looked for on its way
    # out (the menu answered at once): look once more.
    [ -z "${2:-}" ] || kill -0 "$2" 2>/dev/null || { eval "$1"; return; }
    sleep 0.05
  done
}

# The partner's synchronisation file, written whole before it gets its name.
offer() { printf '%s\n' "$2" >"$1/sync.part" && mv "$1/sync.part" "$1/sync.txt"; }

same_bytes() { printf '%s' "$2" | cmp -s - "$1"; }

# Plays n rounds in dir: offers the command, waits for the answer and its
# "_Done" twin, checks both hold exactly "Command=Finish;" (each round ends
# a SpinUp period) and that no temporary file is left, then takes them away.
play_partner() {
  local dir=$1 rounds=$2 pid=$3 round
  for round in $(seq 1 "$rounds"); do
    offer "$dir" "Command=Continue;"
    wait_for "test -f '$dir/inform.txt_Done'" "$pid" || { fail "round $round: no answer"; return 1; }
    same_bytes "$dir/inform.txt" "Command=Finish;" || fail "round $round: answer is '$(cat "$dir/inform.txt")'"
    same_bytes "$dir/inform.txt_Done" "Command=Finish;" || fail "round $round: _Done is '$(cat "$dir/inform.txt_Done")'"
    [ ! -e "$dir/$temporary" ] || fail "round $round: the temporary file remains"
    [ ! -e "$dir/sync.txt" ] || fail "round $round: the synchronisation file was not taken away"
    rm -f "$dir/inform.txt" "$dir/inform.txt_Done"
  done
}

# Waits for a background program; kills it after the deadline. Sets status.
finish() {
  local pid=$1 end=$((SECONDS + deadline_seconds))
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$end" ]; then
      fail "the program still runs after ${deadline_seconds} s"
      kill -KILL "$pid"
      break
    fi
    sleep 0.05
  done
  wait "$pid"
  status=$?
}

diag() { cat "$1"/Tarvel_Diag*.xml 2>/dev/null; }
# Log file entries keep their level as a number and drop the prefix.
expect_in_log() { diag "$1" | grep -qF -- "$2" || fail "log lacks: $2"; }

# SpinUp with three periods: three synchronisations, three answers, status 0.
case_name=vzo-partner
dir=$work/$case_name
make_coupled_basin "$dir" 3 || fail "basin not made"
(cd "$dir" && exec "$vzo" basin.ctl >console.txt 2>&1 </dev/null) &
pid=$!
play_partner "$dir" 3 "$pid"
finish "$pid"
[ "$status" -eq 0 ] || fail "status $status"
[ "$(diag "$dir" | grep -cF 'waiting for external synchronisation file sync.txt...found it! ')" -eq 3 ] ||
  fail "not three waits in the log"
[ ! -e "$dir/$temporary" ] || fail "the temporary file remains"

# Command words of the synchronisation file, in a run of one step.
while read -r word expected; do
  case_name=vzo-word-$word
  dir=$work/$case_name
  make_coupled_basin "$dir" 1 || fail "basin not made"
  offer "$dir" "Command=$word;"
  (cd "$dir" && timeout "$deadline_seconds" "$vzo" basin.ctl >console.txt 2>&1 </dev/null)
  status=$?
  [ "$status" -eq "$expected" ] || fail "status $status, expected $expected"
  if [ "$expected" -eq 98 ]; then
    [ ! -e "$dir/inform.txt" ] || fail "an answer was written"
    expect_in_log "$dir" "program manually killed by pressing Ctrl-C and selecting 2!"
  else
    same_bytes "$dir/inform.txt" "Command=Finish;" || fail "answer is '$(cat "$dir/inform.txt")'"
    same_bytes "$dir/inform.txt_Done" "Command=Finish;" || fail "no _Done twin"
  fi
  [ ! -e "$dir/$temporary" ] || fail "the temporary file remains"
done <<'EOF'
Continue 0
SaveAndContinue 0
Pause 0
Finish 99
StopWithoutSaving 98
EOF

# Ctrl-C while the program waits, the menu answered through a pipe. The
# program waits once its main thread sleeps between two looks.
ctrl_c_case() {
  local answer=$1
  case_name=vzo-ctrl-c-$answer
  dir=$work/$case_name
  make_coupled_basin "$dir" 1 || { fail "basin not made"; return; }
  printf '%s\n' "$answer" | (cd "$dir" && exec "$vzo" basin.ctl >console.txt 2>&1) &
  pid=$!
  wait_for "grep -q nanosleep /proc/$pid/wchan 2>/dev/null" "$pid" || fail "the program never waited"
  kill -INT "$pid"
  wait_for "grep -qF 'Ctrl-C pressed while waiting for sync.txt' '$dir/console.txt'" "$pid" || fail "no menu"
}

ctrl_c_case 0
sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "the wait did not go on"
offer "$dir" "Command=Continue;"
finish "$pid"
[ "$status" -eq 0 ] || fail "status $status"
expect_in_log "$dir" "found it! "

ctrl_c_case 2
finish "$pid"
[ "$status" -eq 98 ] || fail "status $status, expected 98"
# The wait's line, then the run's, then the program entry's.
line_of() { diag "$dir" | grep -nF -- "$1" | head -1 | cut -d: -f1; }
wait_line=$(line_of 'Exception in Modellapplication::WaitForFile() caught!')
run_line=$(line_of 'Exception in Modellapplication::run() caught!')
top_line=$(line_of 'Exception 98 caught at top level!')
[ -n "$wait_line" ] && [ -n "$run_line" ] && [ -n "$top_line" ] && [ "$wait_line" -lt "$run_line" ] &&
  [ "$run_line" -lt "$top_line" ] || fail "caught lines missing or out of order: '$wait_line' '$run_line' '$top_line'"
expect_in_log "$dir" 'level="0" description= "Exception in Modellapplication::WaitForFile() caught!"'
[ ! -e "$dir/inform.txt" ] || fail "an answer was written"

# SIGTERM while the program waits: the stop of the menu answer 2, named as
# such, the log closed and no answer written.
case_name=vzo-sigterm-while-waiting
dir=$work/$case_name
make_coupled_basin "$dir" 1 || fail "basin not made"
(cd "$dir" && exec "$vzo" basin.ctl >console.txt 2>&1 </dev/null) &
pid=$!
wait_for "grep -q nanosleep /proc/$pid/wchan 2>/dev/null" "$pid" || fail "the program never waited"
kill -TERM "$pid"
finish "$pid"
[ "$status" -eq 98 ] || fail "status $status, expected 98"
expect_in_log "$dir" "program killed by SIGTERM, cancelled now without saving buffers!"
if check_with xmllint libxml2-utils; then
  xmllint --noout "$dir"/Tarvel_Diag.xml 2>&1 || fail "diagnostics XML is not well-formed"
fi
[ ! -e "$dir/inform.txt" ] || fail "an answer was written"

# tarvelmpi64 on two processes, each in its own working directory: the
# partner plays in process 0's; process 1's synchronisation file stays as
# it is and no answer appears there. Each process writes its own status.
mpi_case() {
  local periods=$1 expected=$2
  case_name=mpi-2-$periods
  dir=$work/$case_name
  make_coupled_basin "$dir" "$periods" || { fail "basin not made"; return; }
  mkdir -p "$dir/rank0" "$dir/rank1"
  offer "$dir/rank1" "Command=StopWithoutSaving;"
  run='"$0" "$1" >console.txt 2>&1 </dev/null; echo $? >status.txt'
  (timeout "$((deadline_seconds * 2))" "$mpiexec" "$npflag" 1 -wdir "$dir/rank0" sh -c "$run" "$mpi" "$dir/basin.ctl" : \
    "$npflag" 1 -wdir "$dir/rank1" sh -c "$run" "$mpi" "$dir/basin.ctl" >"$dir/mpiexec.txt" 2>&1) &
  pid=$!
}

mpi_case 3 0
play_partner "$dir/rank0" 3 "$pid"
finish "$pid"
for rank in 0 1; do
  [ "$(cat "$dir/rank$rank/status.txt" 2>/dev/null)" = 0 ] || fail "process $rank ended with '$(cat "$dir/rank$rank/status.txt" 2>/dev/null)'"
done
same_bytes "$dir/rank1/sync.txt" "Command=StopWithoutSaving;
" || fail "process 1 touched its synchronisation file"
for name in inform.txt inform.txt_Done "$temporary"; do
  [ ! -e "$dir/rank1/$name" ] || fail "process 1 wrote $name"
done

mpi_case 1 99
offer "$dir/rank0" "Command=Finish;"
finish "$pid"
for rank in 0 1; do
  [ "$(cat "$dir/rank$rank/status.txt" 2>/dev/null)" = 99 ] || fail "process $rank ended with '$(cat "$dir/rank$rank/status.txt" 2>/dev/null)'"
done
same_bytes "$dir/rank0/inform.txt_Done" "Command=Finish;" || fail "no answer in process 0's directory"
[ ! -e "$dir/rank1/inform.txt" ] || fail "process 1 wrote an answer"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
