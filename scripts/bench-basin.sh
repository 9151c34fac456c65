#!/usr/bin/env bash
# Runs the benchmark basin (examples/make_basin.py --all-models at a given
# scale or number of copies, hourly steps, every process model on) with tarvelvzo64 on 1/2/4/8
# threads and tarvelmpi64 on 1/2/4 processes, and prints for each run the
# cell-steps per second per core of the time loop, the share of the step each
# process model takes and the peak memory per cell; for several processes
# also each process's seconds of the step and of its larger models, whose
# differences show an imbalance, and each process's peak memory, their sum
# and the largest. The step times come from the programs' own timers (the
# DEBUG lines "time of the model steps" of process 0's diagnostics log), the
# peak memory from /usr/bin/time (one per process under mpiexec).
# tarvelvco64 runs the same cells with the TOPMODEL soil model instead
# (scripts/topmodel_bench_basin.py) on the same thread counts; it has no step
# timer, so its rate is that of the whole run less a run of one step.
#
# Usage: scripts/bench-basin.sh [-b BUILD_DIR] [-s SCALE | -T TILES] [-n STEPS]
#          [-t "THREADS..."] [-p "PROCESSES..."] [-k BASIN_DIR] [-c]
#   SCALE 3 gives about 1e4 grid cells, 9 about 1e5, 29 about 1e6 (default 9),
#   in finer cells; TILES N lays N x N copies of the basin in cells of 100 m
#   instead, with the same counts for 3, 9 and 29.
#   STEPS hourly steps per run (default 24). -t "" or -p "" leaves that
#   program out (-t "" tarvelvco64 too). -k keeps the basin in BASIN_DIR
#   (made there if missing). -c: see below.
# On a shared virtual machine the cores need not be equally fast, and a
# speed-up cannot reach the number of cores. -c therefore also runs one
# one-thread tarvelvzo64 per core at the same time, each held to its core
# in a copy of the basin (so it needs the cores times the memory of one
# run), and prints the capacity: how many runs of one thread alone the
# cores give together. The speed-up of the run on as many threads as cores
# is then read against it. THREADS must hold 1.
# Machine-readable lines start with "run"; bench-compare.sh reads them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build size="--scale 9" steps=24 threads="1 2 4 8" processes="1 2 4" keep='' capacity=''
while getopts "b:s:T:n:t:p:k:c" option; do
  case $option in
    b) build=$OPTARG ;;
    s) size="--scale $OPTARG" ;;
    T) size="--tiles $OPTARG" ;;
    n) steps=$OPTARG ;;
    t) threads=$OPTARG ;;
    p) processes=$OPTARG ;;
    k) keep=$OPTARG ;;
    c) capacity=1 ;;
    *) sed -n '16,32p' "$0" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
if [ -n "$capacity" ] && [[ " $threads " != *" 1 "* ]]; then
  echo "$0: -c needs 1 among the thread counts" >&2
  exit 2
fi

python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import numpy' >/dev/null 2>&1; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "$0: no python3 with numpy found" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is needed for the peak memory" >&2; exit 1; }
mpiexec=$(sed -n 's/^MPIEXEC_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
npflag=$(sed -n 's/^MPIEXEC_NUMPROC_FLAG:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)

copies=()
if [ -n "$keep" ]; then
  basin=$keep
else
  basin=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-bench-basin.XXXXXX")
fi
trap '[ -n "$keep" ] || rm -rf "$basin"; [ ${#copies[@]} -eq 0 ] || rm -rf "${copies[@]}"' EXIT
# shellcheck disable=SC2086 # $size is an option and its number
[ -f "$basin/basin.ctl" ] || "$python" "$root/examples/make_basin.py" --all-models "$basin" $size --hours "$steps" >/dev/null
# Cells the models compute: those of the zone grid that are not nodata.
read -r grid_cells cells < <("$python" - "$basin/subbasins.asc" <<'EOF'
import sys
import numpy as np
with open(sys.argv[1]) as f:
    head = [f.readline().split() for _ in range(6)]
    nodata = float(head[5][1])
    values = np.loadtxt(f)
print(values.size, int(np.count_nonzero(values != nodata)))
EOF
)
echo "basin: ${size#--}, $grid_cells grid cells, $cells basin cells, $steps hourly steps; $(nproc) cores here;" \
  "OMP_SCHEDULE ${OMP_SCHEDULE:-unset (the OpenMP default)}, OMP_WAIT_POLICY ${OMP_WAIT_POLICY:-unset}"
printf '%-16s %5s %10s %18s %10s %12s\n' "run program" cores step_s cell-steps/s/core peak_MB bytes/cell

# The command of one MPI process: its own peak memory goes to a file named by
# its rank (PMI_RANK from hydra, OMPI_COMM_WORLD_RANK from Open MPI).
# shellcheck disable=SC2016 # expanded by the bash of each process
peak_of_each_process='exec /usr/bin/time -f %M -o "peak.${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-$$}}.txt" "$@"'

# run LABEL CORES COMMAND...: one run in the basin directory; prints the
# "run" line and the shares.
run() {
  local label=$1 cores=$2
  shift 2
  rm -f "$basin"/Tarvel_Diag*.xml "$basin"/peak.*.txt
  # Each run in a session of its own, as mpiexec starts its processes: where
  # the scheduler groups by session, the runs then compete alike with the
  # rest of the machine, whatever else this shell's session runs.
  if ! (cd "$basin" && setsid -w /usr/bin/time -f '%M' -o time.txt "$@" basin.ctl -diaglevel:DEBUG >console.txt 2>&1); then
    echo "$0: $label on $cores failed; the end of its console:" >&2
    tail -5 "$basin/console.txt" >&2
    return 1
  fi
  local summary peaks
  summary=$(grep -ho 'time of the model steps, steps [^"]*' "$basin"/Tarvel_Diag*.xml | head -1)
  # Process 0 logs the other processes' times too.
  others=$(grep -ho 'time of the model steps of process [^"]*' "$basin"/Tarvel_Diag*.xml || true)
  # The peak of each process in rank order, else that of the one program.
  peaks=$(tail -1 "$basin/time.txt")
  if compgen -G "$basin/peak.*.txt" >/dev/null; then
    peaks=$(for ((rank = 0; rank < cores; rank++)); do tail -1 "$basin/peak.$rank.txt"; done | xargs)
  fi
  [ -n "$summary" ] || { echo "$0: no step times in the log of $label" >&2; return 1; }
  step_seconds=${summary##*total }
  "$python" - "$label" "$cores" "$cells" "$peaks" "$summary" "$others" <<'EOF'
import sys
label, cores, cells, summary = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[5]
peaks = [int(kb) * 1024.0 for kb in sys.argv[4].split()]
def seconds(line):
    head, _, times = line.partition("seconds: ")
    return int(head.split()[-1].rstrip(",")), dict((name, float(value)) for name, value in
                                                   (item.split() for item in times.split(", ")))
steps, parts = seconds(summary)
total = parts.pop("total")
rate = cells * steps / total / cores if total > 0 else float("nan")
# The memory of the run: the processes' peaks together.
print("run %-12s %5d %10.3f %18.4g %10.1f %12.0f" % (
    label, cores, total, rate, sum(peaks) / 2**20, sum(peaks) / cells))
shares = ", ".join("%s %.1f%%" % (name, 100.0 * value / total)
                   for name, value in sorted(parts.items(), key=lambda item: -item[1]) if value > 0.0005 * total)
print("    shares: " + shares)
# Per process: the total and the models above 5 % of process 0's step.
processes = [parts | {"total": total}] + [seconds(line)[1] for line in sys.argv[6].splitlines() if line]
if len(processes) > 1:
    names = ["total"] + [name for name, value in sorted(parts.items(), key=lambda item: -item[1])
                         if value > 0.05 * total]
    print("    seconds of processes 0.." + str(len(processes) - 1) + ": " + ", ".join(
        name + " " + " / ".join("%.2f" % times.get(name, 0.0) for times in processes) for name in names))
if len(peaks) > 1:
    print("    peak MB of processes 0..%d: %s; sum %.1f, largest %.1f" % (
        len(peaks) - 1, " / ".join("%.1f" % (peak / 2**20) for peak in peaks), sum(peaks) / 2**20,
        max(peaks) / 2**20))
EOF
}

# run_topmodel THREADS: tarvelvco64 on the same cells. It times no steps of
# its own, so the steps' time is that of the whole run less that of a run
# of its first step only (reading, set-up and the last writes).
run_topmodel() {
  local threads=$1 control start seconds=()
  for control in topmodel_one_step.ctl topmodel.ctl; do
    start=$(date +%s.%N)
    if ! (cd "$basin" && OMP_NUM_THREADS=$threads setsid -w /usr/bin/time -f '%M' -o time.txt \
      "$build/src/app/tarvelvco64" "$control" >console.txt 2>&1); then
      echo "$0: tarvelvco64 ($control) on $threads failed; the end of its console:" >&2
      tail -5 "$basin/console.txt" >&2
      return 1
    fi
    seconds+=("$(awk "BEGIN { print $(date +%s.%N) - $start }")")
  done
  "$python" - "$threads" "$cells" "$basin/topmodel.ctl" "$(tail -1 "$basin/time.txt")" "${seconds[@]}" <<'EOF'
import datetime, re, sys
threads, cells, peak = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[4])
one, whole = float(sys.argv[5]), float(sys.argv[6])
# Hourly steps from the model time (a kept basin may have other steps than -n).
with open(sys.argv[3]) as f:
    section = f.read().split("[model_time]")[1]
hour, day, month, year, end_hour, end_day, end_month, end_year = (
    int(value) for value in re.findall(r"^\s*(-?\d+)", section, re.M)[:8])
def moment(hour, day, month, year):
    return datetime.datetime(year, month, day) + datetime.timedelta(hours=hour)
steps = round((moment(end_hour, end_day, end_month, end_year) - moment(hour, day, month, year)).total_seconds() / 3600) + 1
total = whole - one
rate = cells * (steps - 1) / total / threads if total > 0 else float("nan")
print("run %-12s %5d %10.3f %18.4g %10.1f %12.0f" % (
    "tarvelvco64", threads, total, rate, peak * 1024.0 / 2**20, peak * 1024.0 / cells))
print("    steps 2..%d; whole run %.3f s, run of the first step %.3f s" % (steps, whole, one))
EOF
}

# cores_capacity: one one-thread run per core at once, each on its core in
# a copy of the basin; prints their step seconds and what they give together
# against the one-thread run alone.
cores_capacity() {
  local cores copy entry i summary seconds=() failed=0
  read -r -a cores < <("$python" -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
  for _ in "${cores[@]}"; do
    copy=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-bench-core.XXXXXX")
    copies+=("$copy")
    for entry in "$basin"/*; do
      [ "$(basename "$entry")" = output ] || cp -r "$entry" "$copy/"
    done
    mkdir -p "$copy/output"
    rm -f "$copy"/Tarvel_Diag*.xml
    # The control file names its own directory.
    sed -i "s|^\$set \$basin = .*|\$set \$basin = $copy/|" "$copy/basin.ctl"
  done
  for i in "${!cores[@]}"; do
    (cd "${copies[$i]}" && OMP_NUM_THREADS=1 setsid -w taskset -c "${cores[$i]}" \
      "$build/src/app/tarvelvzo64" basin.ctl -diaglevel:DEBUG >console.txt 2>&1) &
  done
  for i in "${!cores[@]}"; do wait -n || failed=1; done
  for i in "${!cores[@]}"; do
    summary=$(grep -ho 'time of the model steps, steps [^"]*' "${copies[$i]}"/Tarvel_Diag*.xml 2>/dev/null | head -1 || true)
    if [ "$failed" = 1 ] || [ -z "$summary" ]; then
      echo "$0: a one-thread run held to one core failed; the end of the console on core ${cores[$i]}:" >&2
      tail -5 "${copies[$i]}/console.txt" >&2
      return 1
    fi
    seconds+=("${summary##*total }")
  done
  rm -rf "${copies[@]}"
  copies=()
  "$python" - "$one_thread_seconds" "$all_threads_seconds" "${cores[*]}" "${seconds[@]}" <<'EOF'
import sys
alone, together, cores = float(sys.argv[1]), sys.argv[2], sys.argv[3].split()
seconds = [float(value) for value in sys.argv[4:]]
capacity = sum(alone / value for value in seconds)
print("capacity of cores %s: %.2f one-thread runs; step s of each, all at once: %s (one thread alone %.3f)" % (
    ",".join(cores), capacity, " / ".join("%.2f" % value for value in seconds), alone))
if together:
    speedup = alone / float(together)
    print("    %d threads: speed-up %.2f, %.0f%% of the capacity" % (len(cores), speedup, 100.0 * speedup / capacity))
EOF
}

one_thread_seconds='' all_threads_seconds=''
for t in $threads; do
  OMP_NUM_THREADS=$t run tarvelvzo64 "$t" "$build/src/app/tarvelvzo64"
  [ "$t" != 1 ] || one_thread_seconds=$step_seconds
  [ "$t" != "$(nproc)" ] || all_threads_seconds=$step_seconds
done
[ -z "$capacity" ] || cores_capacity
if [ -n "$threads" ]; then
  [ -x "$build/src/app/tarvelvco64" ] || { echo "$0: no tarvelvco64 in $build" >&2; exit 1; }
  [ -f "$basin/topmodel.ctl" ] || "$python" "$root/scripts/topmodel_bench_basin.py" "$basin"
  for t in $threads; do run_topmodel "$t"; done
fi
if [ -n "$processes" ]; then
  [ -n "$mpiexec" ] && [ -x "$build/src/app/tarvelmpi64" ] || { echo "$0: no tarvelmpi64 or mpiexec in $build" >&2; exit 1; }
  for p in $processes; do
    OMP_NUM_THREADS=1 run tarvelmpi64 "$p" "$mpiexec" "$npflag" "$p" \
      bash -c "$peak_of_each_process" bash "$build/src/app/tarvelmpi64"
  done
fi
