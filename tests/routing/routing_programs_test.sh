#!/usr/bin/env bash
# The channel routing built by the programs on the example basin (subbasin 1
# drains into 2, 2 into 3): tarvelvzo64, and tarvelmpi64 under mpiexec -n 2,
# where process 0 alone builds the routing elements. The example basin runs
# no soil model, so the routing has no runoff to route: the set-up ends with
# code 43 once the network is built.
# Usage: routing_programs_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-routing.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

channel="kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=1"
make_case() {
  case_name=$1
  dir=$work/$case_name
  "$python" "$make_basin" --without-meteo "$dir" >/dev/null || { fail "basin not made"; return 1; }
  # Swap the basin's switched-off routing for the network below.
  sed -i '/^\[routing_model\]$/,+2d' "$dir/basin.ctl"
  cat >>"$dir/basin.ctl" <<END

[routing_model]
1 module switch: routing without comparison
60 time interval in minutes
1.0 1000.0 20 2 smallest and largest specific discharge, table rows, parts of a step
qstat.txt 2001 routed discharge table and its write code
observed_none.txt observed discharge (absent)
0 column descriptors
0 offset of the efficiency criteria
TG 2 (AE=1, AT=1)
OL 1 ($channel)
TG 3 (AE=1, AT=1)
OL 2 ($channel)
END of the routing descriptions
END
}

expect_built_on() {
  local log=$1
  grep -qF "file abfluss, compiled at " "$log" || fail "$log lacks the routing banner"
  grep -qF "reading routing description 2" "$log" || fail "$log lacks the second description"
  grep -qF "No valid discharges for discharge routing!" "$log" || fail "$log lacks the missing runoff"
}

make_case vzo && {
  (cd "$dir" && OMP_NUM_THREADS=1 timeout 120 "$vzo" basin.ctl >console.txt 2>&1)
  status=$?
  [ "$status" -eq 43 ] || fail "status $status, expected 43"
  grep -qF "Program aborted with exit code 43" "$dir/console.txt" || fail "console lacks the abort with 43"
  grep -qF "You have to run the model including at least precipitation interpolation and soil model" \
    "$dir/console.txt" || fail "console lacks the second line of the missing runoff"
  expect_built_on "$dir/Tarvel_Diag.xml"
  [ -f "$dir/wq_table.001" ] && [ -f "$dir/wq_table.002" ] || fail "no water level-discharge tables"
}

make_case mpi_np2 && {
  (cd "$dir" && OMP_NUM_THREADS=1 timeout 120 "$mpiexec" "$npflag" 2 "$mpi" basin.ctl >console.txt 2>&1)
  status=$?
  [ "$status" -eq 43 ] || fail "status $status, expected 43"
  expect_built_on "$dir/Tarvel_Diag_0.xml"
  if [ -f "$dir/Tarvel_Diag_1.xml" ]; then
    ! grep -qF "file abfluss" "$dir/Tarvel_Diag_1.xml" || fail "process 1 logged the routing banner"
    ! grep -qF "reading routing description" "$dir/Tarvel_Diag_1.xml" || fail "process 1 read descriptions"
  fi
  [ "$(grep -c "reading routing description 1" "$dir/console.txt")" -eq 1 ] || fail "console: not one reading"
}

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
