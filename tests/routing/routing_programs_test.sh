#!/usr/bin/env bash
# The channel routing built by the programs on the example basin (subbasin 1
# drains into 2, 2 into 3): tarvelvzo64, and tarvelmpi64 under mpiexec -n 2,
# where process 0 alone builds the routing elements. Without meteorological
# input the example basin runs no soil model, so the routing has no runoff to
# route: the set-up ends with code 43 once the network is built. With it the
# soil's runoff is routed every step. With -mode:routing the runoff comes from
# a former run's total-runoff table instead, whose rows pace the run.
# Usage: routing_programs_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-routing.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
# shellcheck source=example_network.sh
. "$(dirname "$0")/example_network.sh"
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

channel="kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=1"
# Divisions whose tables must be alike: tarvelvzo64 on 1 and 4 threads,
# tarvelmpi64 on 1 to 3 processes ("PROCESSES THREADS", 0 processes for
# tarvelvzo64). The sanitizer build runs one thread, four threads and three
# processes, which take every exchange path; the normal build runs them all.
divisions=("0 1" "0 4" "1 1" "2 1" "3 1")
[ -n "${TARVEL_SANITIZER_BUILD:-}" ] && divisions=("0 1" "0 4" "3 1")
# make_case NAME [with-meteo [SHARE_OF_TG_3]]: the basin with the example network;
# with meteorological input the soil model runs and feeds the routing.
make_case() {
  case_name=$1
  dir=$work/$case_name
  local meteo=--without-meteo share3=${3:-1}
  [ "${2:-}" = with-meteo ] && meteo=""
  "$python" "$make_basin" $meteo "$dir" >/dev/null || { fail "basin not made"; return 1; }
  # Without snow layers on the soil: the snow runoff share of the basin's
  # late pack is then its direct runoff, the water these runs route.
  sed -i 's/^1\(   layered snow: on\)$/0\1/' "$dir/basin.ctl"
  use_example_network "$dir/basin.ctl" "$channel" "$share3"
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

# With meteorological input the soil model runs and its runoff feeds the
# routing. The third value of "[output_interval]" selects the unit of the
# routed table: 1 gives m3/s, 0 mm. Subbasin 1 has no routing description:
# its value is its soil runoff in mm times its area A (km2) times
# 16.6666667/dt. Subbasins 2 and 3 route their tributary; their values are
# divided by their share factor T (the second value after "TG") as well,
# 1 for subbasin 2 and 2 for subbasin 3.
# run_with_soil NAME UNIT PROCESSES(0: tarvelvzo64) THREADS: the status of the run.
run_with_soil() {
  make_case "$1" with-meteo 2 || return 1
  sed -i "s/^0\( *third output value\)/$2\1/" "$dir/basin.ctl"
  grep -q "^$2 *third output value" "$dir/basin.ctl" || { fail "unit selector not set"; return 1; }
  # The soil's runoff table per subbasin.
  sed -i 's#^\(\$basin//output/unsat_qg\.sta\) 1001$#\1 2001#' "$dir/basin.ctl"
  if [ "$3" -eq 0 ]; then
    (cd "$dir" && OMP_NUM_THREADS=$4 timeout 300 "$vzo" basin.ctl >console.txt 2>&1)
  else
    (cd "$dir" && OMP_NUM_THREADS=$4 timeout 300 "$mpiexec" "$npflag" "$3" "$mpi" basin.ctl >console.txt 2>&1)
  fi
  local status=$?
  [ "$status" -eq 0 ] || { fail "status $status, expected 0"; return 1; }
  [ -f "$dir/output/qstat.txt" ] || { fail "no routed table"; return 1; }
}

run_with_soil soil_mm 0 0 1 && mm_dir=$dir
if run_with_soil soil_m3s 1 0 1 && [ -n "${mm_dir:-}" ]; then
  m3s_dir=$dir
  "$python" - "$dir/subbasins.asc" "$dir/output/unsat_qg.sta" "$mm_dir/output/qstat.txt" \
    "$dir/output/qstat.txt" <<'END' || fail "routed values do not follow the runoff"
import sys
import numpy as np

grid_path, soil_path, mm_path, m3s_path = sys.argv[1:]
header = dict(line.split()[:2] for line in open(grid_path).readlines()[:6])
cell_km2 = (float(header["cellsize"]) / 1000.0) ** 2
zones = np.loadtxt(grid_path, skiprows=6)
# The network: 1 drains into 2, 2 into 3; a routing subbasin's area takes
# in its tributaries.
own = {code: (zones == code).sum() * cell_km2 for code in (1, 2, 3)}
area = {1: own[1], 2: own[1] + own[2], 3: own[1] + own[2] + own[3]}
share = {1: 1.0, 2: 1.0, 3: 2.0}
dt = 60.0


def table(path):
    lines = open(path).read().splitlines()
    names = [name.strip('"') for name in lines[0].split("\t")[4:]]
    rows = {}
    for line in lines[3:]:
        fields = line.split("\t")
        if fields[0] == "--":
            continue
        rows[tuple(int(f) for f in fields[:4])] = dict(zip(names, (float(f) for f in fields[4:])))
    return rows


soil, mm, m3s = table(soil_path), table(mm_path), table(m3s_path)
assert len(m3s) == 72 and sorted(m3s) == sorted(soil) == sorted(mm), "the tables do not share their dates"
# Half a unit of the last printed digit: 3 decimals in the routed tables, 6 in the soil's.
half_routed, half_soil = 0.5e-3, 0.5e-6
bad = []
for date in sorted(m3s):
    factor = {code: area[code] * 16.6666667 / dt / share[code] for code in (1, 2, 3)}
    runoff = soil[date]["1"]
    checks = [("1 in mm", mm[date]["1"], runoff, half_routed + half_soil),
              ("1 in m3/s", m3s[date]["1"], runoff * factor[1], half_routed + half_soil * factor[1])]
    for code in (2, 3):
        key = str(code)
        checks.append((key + " in m3/s", m3s[date][key], mm[date][key] * factor[code],
                       half_routed * (1.0 + factor[code])))
    for name, got, want, tolerance in checks:
        if abs(got - want) > tolerance * (1 + 1e-9):
            bad.append("%s %s: %.6f, expected %.6f" % (date, name, got, want))
# The check means something only with runoff in the table.
assert max(m3s[date]["1"] for date in m3s) > 0.01, "subbasin 1 carries no runoff"
print("\n".join(bad[:10]))
sys.exit(1 if bad else 0)
END
  grep -qF "routed discharge [ m3 per sec ] " "$dir/output/qstat.txt" || fail "the table's title lacks m3/s"
  grep -qF "routed discharge [mm per subbasin] " "$mm_dir/output/qstat.txt" || fail "the table's title lacks mm"
fi

# The same run on 4 threads and under mpiexec writes the same routed table.
for run in "${divisions[@]:1}"; do
  set -- $run
  run_with_soil "soil_m3s_p$1_t$2" 1 "$1" "$2" || continue
  [ -n "${m3s_dir:-}" ] && ! cmp -s "$m3s_dir/output/qstat.txt" "$dir/output/qstat.txt" &&
    fail "routed table differs from the one of tarvelvzo64 with one thread"
done

# Routing-only runs. The former run's table stands in the output directory
# under the name of line 21 of "[unsatzon_model]"; its hourly rows run from
# 2020-05-30 01:00 to the given day's hour 24, subbasin 1 with a value of its
# own in every row. The model runs 2020-06-01 01:00 to 2020-06-03 24:00.
make_routing_only_case() {
  local last_day=$2
  make_case "$1" || return 1
  # Swap the basin's switched-off unsaturated zone for one that names the table.
  sed -i '/^\[unsatzon_model\]$/,+2d' "$dir/basin.ctl"
  { printf '\n[unsatzon_model]\n0 module switch\n60 time step\n'
    for line in $(seq 3 20); do echo "$line (not read in routing-only runs)"; done
    echo "qgstat.txt 2001 name of the Qgstatfiles"; } >>"$dir/basin.ctl"
  "$python" - "$dir/output/qgstat.txt" "$last_day" <<'END'
import datetime, sys
path, last_day = sys.argv[1], int(sys.argv[2])
rows = ['YY\tMM\tDD\tHH\t"1"\t"2"\t"3"\ttot_average', "Qg_submodel:unsatzon_model",
        "--\t--\t--\t--\t0.3\t0.3\t0.4\t1.0000"]
t, k = datetime.datetime(2020, 5, 30, 1), 0
while t <= datetime.datetime(2020, 6, last_day + 1, 0):
    end = t - datetime.timedelta(hours=1)
    y, m, d, h = (end.year, end.month, end.day, 24) if t.hour == 0 else (t.year, t.month, t.day, t.hour)
    k += 1
    rows.append("%d\t%2d\t%2d\t%2d\t%.3f\t%.3f\t%.3f\t%.3f" % (y, m, d, h, 0.1 + k * 0.001, 0.2, 0.3, 0.2))
    t += datetime.timedelta(hours=1)
open(path, "w").write("\n".join(rows) + "\n")
END
}

# run_routing_only PROCESSES(0: tarvelvzo64) THREADS: the status of the run.
run_routing_only() {
  if [ "$1" -eq 0 ]; then
    (cd "$dir" && OMP_NUM_THREADS=$2 timeout 120 "$vzo" basin.ctl -mode:routing >console.txt 2>&1)
  else
    (cd "$dir" && OMP_NUM_THREADS=$2 timeout 120 "$mpiexec" "$npflag" "$1" "$mpi" basin.ctl -mode:routing \
      >console.txt 2>&1)
  fi
}

# Data rows of the routed table: date and subbasin 1 as a number (the
# routed table keeps more decimals than the former run's), one row per line.
routed_rows() { awk -F'\t' 'NR > 3 { print $1, $2+0, $3+0, $4+0, $5+0 }' "$1"; }

reference=""
for run in "${divisions[@]}"; do
  set -- $run
  make_routing_only_case "routing_only_p$1_t$2" 5 || continue
  run_routing_only "$1" "$2"
  status=$?
  [ "$status" -eq 0 ] || { fail "status $status, expected 0"; continue; }
  table=$dir/output/qstat.txt
  [ -f "$table" ] || { fail "no routed table"; continue; }
  if [ -z "$reference" ]; then
    reference=$table
    log=$dir/Tarvel_Diag.xml
    grep -qF "looking for starting date in $dir/output/qgstat.txt." "$log" ||
      fail "the start search lacks its dot for the new month"
    grep -qF "no LAKE-grid was found in routing_model" "$log" || fail "no INFO about the missing lake grid"
    # No soil hands the routing a storage name: its state goes to storage.ftz.
    # It begins with the process count, as every state file does.
    [ "$(head -3 "$dir/output/storage.ftz" | tr '\n' ' ')" = "[storage_state] 1 (number of processes) [routing_model_v2] " ] ||
      fail "no storage.ftz in the output directory"
    # One row per table row from the start date to the end date, each with
    # subbasin 1's own value of that row (it has no channel to pass).
    rows=$(routed_rows "$table")
    [ "$(echo "$rows" | wc -l)" -eq 72 ] || fail "$(echo "$rows" | wc -l) routed rows, expected 72"
    [ "$(echo "$rows" | head -1 | cut -d' ' -f1-4)" = "2020 6 1 1" ] || fail "first row: $(echo "$rows" | head -1)"
    [ "$(echo "$rows" | tail -1 | cut -d' ' -f1-4)" = "2020 6 3 24" ] || fail "last row: $(echo "$rows" | tail -1)"
    expected=$(awk -F'\t' 'NR > 3 { print $1, $2+0, $3+0, $4+0, $5+0 }' "$dir/output/qgstat.txt" |
               awk '$1 == 2020 && $2 == 6 && $3 <= 3 && !($3 == 1 && $4 == 0)')
    [ "$rows" = "$expected" ] || fail "subbasin 1 does not carry the former run's values of its dates"
  elif ! cmp -s "$reference" "$table"; then
    fail "routed table differs from the one of tarvelvzo64 with one thread"
  fi
done

# A normal run writes the soil's total-runoff table (line 21 of
# "[unsatzon_model]"); the same control file with -mode:routing routes that
# table again and gives the routed table of the normal run, within half a unit
# of the last printed digit of both tables. The normal run has no lakes,
# irrigation or river exchange, which a routing-only run could not repeat.
# Only the first rows may differ: the normal run starts its delay lines and
# storages from the soil's runoff before its first step, the routing-only run
# from the table's first row. A short, steep channel lets that start die
# out within the first day.
slow_channel=$channel
channel="kh=1 kv=2 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.01 L=500 AE=1"
if run_with_soil normal_then_routing 1 0 1; then
  mv "$dir/output/qstat.txt" "$dir/normal_qstat.txt"
  for processes in 0 2 3; do
    run_routing_only "$processes" 1
    status=$?
    [ "$status" -eq 0 ] || { fail "routing-only on $processes: status $status, expected 0"; continue; }
    mv "$dir/output/qstat.txt" "$dir/routing_only_p$processes.txt" || { fail "no routed table"; continue; }
    ! cmp -s "$dir/routing_only_p0.txt" "$dir/routing_only_p$processes.txt" &&
      fail "routing-only table on $processes processes differs from the one of tarvelvzo64"
  done
  "$python" - "$dir/normal_qstat.txt" "$dir/routing_only_p0.txt" "$dir/subbasins.asc" "$dir/output/unsat_qg.sta" \
    <<'END' || fail "the routing-only run does not give the routed table of the normal run"
import sys
import numpy as np

normal_path, routed_path, grid_path, soil_path = sys.argv[1:]


def table(path):
    lines = open(path).read().splitlines()
    names = [name.strip('"') for name in lines[0].split("\t")[4:]]
    rows = []
    for line in lines[3:]:
        fields = line.split("\t")
        if fields[0] != "--":
            rows.append((tuple(int(f) for f in fields[:4]), dict(zip(names, (float(f) for f in fields[4:])))))
    return rows


normal, routed = table(normal_path), table(routed_path)
assert [d for d, _ in normal] == [d for d, _ in routed], "the tables do not share their dates"
assert len(routed) == 72, "%d rows" % len(routed)
# Bounded as if the soil's table kept 6 decimals and the routed ones 3
# (both keep 16); the routed values are mm times the area over the step, at
# most this factor over the soil's.
header = dict(line.split()[:2] for line in open(grid_path).readlines()[:6])
cells = (np.loadtxt(grid_path, skiprows=6) > 0).sum()
largest_factor = cells * (float(header["cellsize"]) / 1000.0) ** 2 * 16.6666667 / 60.0
tolerance = 2 * 0.5e-3 + 0.5e-6 * largest_factor
# The start has died out after the largest flow time (two reaches of at
# most 4 h each) and several storage constants (1 h and 2 h): a day.
settled = 24
bad = []
for (date, a), (_, b) in list(zip(normal, routed))[settled:]:
    for code in a:
        if abs(a[code] - b[code]) > tolerance:
            bad.append("%s subbasin %s: normal %.3f, routing-only %.3f" % (date, code, a[code], b[code]))
# The compared rows carry the second day's showers through both channels.
assert max(row["3"] for _, row in normal[settled:]) > 0.1, "subbasin 3 carries no water"
print("\n".join(bad[:10]))
sys.exit(1 if bad else 0)
END
fi
channel=$slow_channel

# A table that ends before the end date ends the run with its last row, on
# one process and on two (the others must not wait for more rows); one whose
# last row is the end date ends after that row.
for run in "0 1" "2 1" "0 3" "2 3"; do
  set -- $run
  processes=$1 last_day=$2
  make_routing_only_case "table_to_day${last_day}_p$processes" "$last_day" || continue
  run_routing_only "$processes" 1
  status=$?
  [ "$status" -eq 0 ] || { fail "status $status, expected 0"; continue; }
  rows=$(routed_rows "$dir/output/qstat.txt")
  [ "$(echo "$rows" | wc -l)" -eq $((24 * last_day)) ] ||
    fail "$(echo "$rows" | wc -l) routed rows, expected $((24 * last_day))"
  [ "$(echo "$rows" | tail -1 | cut -d' ' -f1-4)" = "2020 6 $last_day 24" ] ||
    fail "last row: $(echo "$rows" | tail -1)"
done

# Lakes on every seventh basin cell, so that every process of a divided run
# holds some: the soil ponds water, the routing's lake model starts afresh.
# Each process logs its count of lake cells; a run on 2 or 3 processes writes
# the files of tarvelvzo64, ponded storage and soil state on the lake cells
# included.
# run_with_lakes PROCESSES(0: tarvelvzo64): the status of the run.
run_with_lakes() {
  make_case "lakes_p$1" with-meteo || return 1
  echo 1.0 >"$dir/MpiSpeedFactor.dat"
  printf '\n[lake_model]\n1 flow control parameter\n2 a\n3 b\n4 c\n0 readgrids for lakes\n' >>"$dir/basin.ctl"
  awk 'NR <= 6 { print; next }
       { for (i = 1; i <= NF; ++i) if ($i != -9999 && ++cells % 7 == 0) $i = 1; else $i = -9999; print }' \
    "$dir/subbasins.asc" >"$dir/lakes.asc"
  sed -i -e 's/^6\( *number of standard grids\)/8\1/' \
    -e 's#^\$basin//subbasins.asc *zonegrid_soilmodel.*#&\n$basin//lakes.asc lake_codes 0\n$basin//pond_capacity.asc max_ponding_storage 1 readcode=0 defaultValue=0.05#' \
    -e 's/^0\( *ponding: \)no/1\1yes/' -e '/unsat_grid20.asc$/{n;s/^0$/2/}' "$dir/basin.ctl"
  grep -q "^8 *number of standard grids" "$dir/basin.ctl" && grep -q "^1 *ponding: yes" "$dir/basin.ctl" ||
    { fail "lake grid or ponding not set"; return 1; }
  if [ "$1" -eq 0 ]; then
    (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$vzo" basin.ctl -diaglevel:DEBUG >console.txt 2>&1)
  else
    (cd "$dir" && OMP_NUM_THREADS=1 timeout 300 "$mpiexec" "$npflag" "$1" "$mpi" basin.ctl -diaglevel:DEBUG \
      >console.txt 2>&1)
  fi
  local status=$?
  [ "$status" -eq 0 ] || { fail "status $status, expected 0"; return 1; }
  local lakes logged
  lakes=$(awk 'NR > 6 { for (i = 1; i <= NF; ++i) n += $i == 1 } END { print n }' "$dir/lakes.asc")
  logged=$(cat "$dir"/Tarvel_Diag*.xml | grep -o 'lakeCellsPerMPIRank\[[0-9]*\] [0-9]*' | sort -u |
           awk '{ n += $2; k++ } END { print k, n }')
  [ "$logged" = "$(($1 > 0 ? $1 : 1)) $lakes" ] || fail "logged lake cells (processes, sum): $logged, expected $lakes"
  [ -n "$(ls "$dir"/output/unsat_grid20_* 2>/dev/null)" ] || fail "no ponded storage written"
}
if run_with_lakes 0; then
  lakes_reference=$dir
  for processes in 2 3; do
    run_with_lakes "$processes" || continue
    # The soil's lower-boundary temperature grids are written per process.
    for file in $(cd "$lakes_reference/output" && ls | grep -v '^T_Lower_Boundary_Condition_'); do
      cmp -s "$lakes_reference/output/$file" "$dir/output/$file" || fail "$file differs from the one of tarvelvzo64"
    done
  done
fi

# Bad former-run tables: the ERROR entry, and the run ends with the code.
expect_refused() {
  local processes=$1 code=$2 text=$3
  run_routing_only "$processes" 1
  status=$?
  [ "$status" -eq $((code % 256)) ] || fail "status $status, expected $((code % 256))"
  grep -qF "Program aborted with exit code $code" "$dir/console.txt" || fail "console lacks the abort with $code"
  local log=$dir/Tarvel_Diag.xml
  [ "$processes" -eq 0 ] || log=$dir/Tarvel_Diag_0.xml
  grep -F "level=\"1\"" "$log" | grep -qF "$text" || fail "$log lacks the ERROR entry: $text"
}
for processes in 0 2; do
  make_routing_only_case "one_column_too_few_p$processes" 5 &&
    cut -f1-7 "$dir/output/qgstat.txt" >"$dir/cut.txt" && mv "$dir/cut.txt" "$dir/output/qgstat.txt" &&
    expect_refused "$processes" 1410 "error: number of expected columns in $dir/output/qgstat.txt doesn&apos;t match"
done
make_routing_only_case start_missing 5 && sed -i '/^2020\t 6\t 1\t 1\t/d' "$dir/output/qgstat.txt" &&
  expect_refused 0 1420 "error looking for start date 2020-06-01 01:00 (run into error at actual position: \
2020-06-05 24:00) in $dir/output/qgstat.txt"
make_routing_only_case table_missing 5 && rm "$dir/output/qgstat.txt" &&
  expect_refused 0 1400 "error opening $dir/output/qgstat.txt;separate routing with -mode:routing can only be done"

# A reservoir at the outlet of subbasin 3 (a bucket: routing-only runs keep
# the lakes off) with two seasonal columns, the second released from 6 h to
# 20 h only. Its table and the routed table are the same for every program,
# thread and process count, and the reservoir changes what leaves subbasin 3.
reference=""
reservoir_rules='[abstraction_rule_reservoir_1]
3 1 182
0 0 0
2e4 1 0.5
1e6 20 10
WeekDays = -1 1234567
start_hour = -1 6
stop_hour = -1 20
'
for run in "${divisions[@]}"; do
  set -- $run
  make_routing_only_case "reservoir_p$1_t$2" 5 || continue
  sed -i "s/^OL 2 (.*)$/&\nSP 1 (file = reservoir_1.txt V0 = 3e4 A0 = 1e5 W0 = 10 C0 = 0 UseRunningAvg = 3)/" "$dir/basin.ctl"
  printf '\n%s' "$reservoir_rules" >>"$dir/basin.ctl"
  run_routing_only "$1" "$2"
  status=$?
  [ "$status" -eq 0 ] || { fail "status $status, expected 0"; continue; }
  [ -f "$dir/output/reservoir_1.txt" ] || { fail "no reservoir table"; continue; }
  if [ -z "$reference" ]; then
    reference=$dir
    # The warm-up routings write rows of year 0 before the 72 of the run.
    [ "$(grep -c '^2020' "$dir/output/reservoir_1.txt")" -eq 72 ] || fail "not 72 reservoir rows of the run"
    grep -qxF "reservoir_1" "$dir/output/reservoir_1.txt" || fail "the reservoir table lacks its name line"
    # Subbasin 3 (the seventh field) differs from the run without the reservoir.
    cmp -s <(cut -f7 "$dir/output/qstat.txt") <(cut -f7 "$work/routing_only_p0_t1/output/qstat.txt") &&
      fail "the reservoir leaves subbasin 3's discharge unchanged"
  else
    for file in output/qstat.txt output/reservoir_1.txt; do
      cmp -s "$reference/$file" "$dir/$file" || fail "$file differs from the one of tarvelvzo64 with one thread"
    done
  fi
done

# A lake of subbasin 3 whose cells lie on rows of every process: its water
# sits in the soil's ponding storage, its level-volume table is built from
# the elevation model. The table, the lake's table and the routed table are
# the same for every program, thread and process count; only the lake's
# balance error (a difference of large volumes) is compared within round-off.
make_lake_case() {
  make_case "$1" with-meteo || return 1
  "$python" - "$dir" <<'END' || { fail "lake grids not made"; return 1; }
import sys
import numpy as np

d = sys.argv[1]
head = open(d + "/subbasins.asc").read().splitlines()[:6]
zones = np.loadtxt(d + "/subbasins.asc", skiprows=6)
dem = np.loadtxt(d + "/dem.asc", skiprows=6)
rows, cols = np.indices(zones.shape)
lake = (zones == 3) & (rows >= 12) & (rows <= 22) & (cols >= 2) & (cols <= 6)
codes = np.where(lake, 1.0, -9999.0)
# One top for every lake cell: elevation plus ponding capacity.
capacity = np.where(lake, dem[lake].max() + 1.0 - dem, 0.0)
capacity[zones == -9999] = -9999.0
for name, grid, form in (("lakes.asc", codes, "%.0f"), ("max_ponding.asc", capacity, "%.4f")):
    body = "\n".join("\t".join(form % v for v in row) for row in grid)
    open(d + "/" + name, "w").write("\n".join(head) + "\n" + body + "\n")
END
  sed -i 's#^6   number of standard grids#8   number of standard grids\n$basin//lakes.asc   lake_codes   0\n$basin//max_ponding.asc   max_ponding_storage   0#' \
    "$dir/basin.ctl"
  sed -i 's/^0   ponding: no/1   ponding: yes/' "$dir/basin.ctl"
  sed -i "s/^OL 2 (.*)$/&\nSP 1 (file = lake_1.txt V0 = 20000 C0 = 0)/" "$dir/basin.ctl"
  # Method 1: the elevation model already gives the lake one top (method 2
  # would sink it by the ponding room once more).
  printf '\n[lake_model]\n1 flow control parameter\n1 initialization method\n3 b\n4 c\n0 readgrids for lakes\n' \
    >>"$dir/basin.ctl"
  printf '\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 5\n' >>"$dir/basin.ctl"
}
# The lake's table without its balance error (the three columns from
# "Err[m3]" on, found by name).
without_error() {
  awk -F'\t' -v OFS='\t' 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "Err[m3]") e = i }
    NR > 3 { for (i = e; i < NF - 2; ++i) $i = $(i + 3); NF -= 3 } 1' "$1"
}
reference=""
for run in "${divisions[@]}"; do
  set -- $run
  make_lake_case "lake_p$1_t$2" || continue
  if [ "$1" -eq 0 ]; then
    (cd "$dir" && OMP_NUM_THREADS=$2 timeout 300 "$vzo" basin.ctl >console.txt 2>&1)
  else
    (cd "$dir" && OMP_NUM_THREADS=$2 timeout 300 "$mpiexec" "$npflag" "$1" "$mpi" basin.ctl >console.txt 2>&1)
  fi
  status=$?
  [ "$status" -eq 0 ] || { fail "status $status, expected 0"; continue; }
  [ -f "$dir/W_V_Table_01.dat" ] && [ -f "$dir/output/lake_1.txt" ] || { fail "no lake tables"; continue; }
  if [ -z "$reference" ]; then
    reference=$dir
    [ "$(grep -c '^2020' "$dir/output/lake_1.txt")" -eq 72 ] || fail "not 72 lake rows of the run"
    # The lake holds water on its cells: its level lies above its bottom.
    awk -F'\t' '$1 == 2020 && !($5 > 0 && $6 > 0) { bad = 1 } END { exit bad }' "$dir/output/lake_1.txt" ||
      fail "the lake lacks a level or an area"
    # Every change of the lake's volume is in its accounts, what seeps into
    # the soil under it included.
    awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "Err[m3]") k = i }
      NR > 3 && $1 > 0 { e = $k < 0 ? -$k : $k; if (e > 1e-9 * $7) { print "row " NR ": Err " $k; bad = 1 } }
      END { exit bad }' "$dir/output/lake_1.txt" || fail "the lake's balance error exceeds round-off"
    continue
  fi
  for file in W_V_Table_01.dat output/qstat.txt; do
    cmp -s "$reference/$file" "$dir/$file" || fail "$file differs from the one of tarvelvzo64 with one thread"
  done
  cmp -s <(without_error "$reference/output/lake_1.txt") <(without_error "$dir/output/lake_1.txt") ||
    fail "the lake's table differs from the one of tarvelvzo64 with one thread"
  paste "$reference/output/lake_1.txt" "$dir/output/lake_1.txt" | awk -F'\t' '
    NR == 1 { n = NF / 2; for (i = 1; i <= n; ++i) if ($i == "Err[m3]") k = i }
    NR > 3 { v = $7; e = $k - $(n + k); if (e < 0) e = -e
             if (e > 1e-9 * (v > 1 ? v : 1)) { print "row " NR ": Err " $k " against " $(n + k); bad = 1 } }
    END { exit bad }' || fail "the lake's balance error differs by more than round-off"
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
