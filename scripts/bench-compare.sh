#!/usr/bin/env bash
# Compares the speed of the working tree with that of a git revision BASE on
# the benchmark basin (every process model on): builds tarvelvzo64 of BASE
# in a temporary worktree and of the working tree (with its uncommitted
# changes) in BUILD_DIR, runs both on the same basin RUNS times each,
# alternating, and prints the medians of their cell-steps per second and the
# ratio working tree / BASE (above 1: faster). Where both log their step
# times ("time of the model steps"), the rate is that of the time loop and
# each process model's median time is compared too; else the whole run's.
#
# Usage: scripts/bench-compare.sh BASE [-b BUILD_DIR] [-B BASE_BUILD_DIR]
#          [-s SCALE | -T TILES] [-n STEPS] [-r RUNS] [-t THREADS]
#   Defaults: BUILD_DIR build, SCALE 9 (about 1e5 cells), STEPS 24, RUNS 5,
#   THREADS 1; -T lays TILES x TILES copies of the basin instead; -B takes
#   BASE's tarvelvzo64 from a build of BASE that exists already.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] && [ "${1#-}" = "$1" ] || { sed -n '11,15p' "$0" >&2; exit 2; }
base=$1
shift
build=$root/build base_build= size="--scale 9" steps=24 runs=5 threads=1
while getopts "b:B:s:T:n:r:t:" option; do
  case $option in
    b) build=$OPTARG ;;
    B) base_build=$(cd "$OPTARG" && pwd) ;;
    s) size="--scale $OPTARG" ;;
    T) size="--tiles $OPTARG" ;;
    n) steps=$OPTARG ;;
    r) runs=$OPTARG ;;
    t) threads=$OPTARG ;;
    *) sed -n '11,15p' "$0" >&2; exit 2 ;;
  esac
done
git -C "$root" rev-parse --verify --quiet "$base^{commit}" >/dev/null || { echo "$0: $base is no revision" >&2; exit 2; }

python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import numpy' >/dev/null 2>&1; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "$0: no python3 with numpy found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-bench-compare.XXXXXX")
cleanup() {
  git -C "$root" worktree remove --force "$work/base" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Both builds alike: the working tree's build type, the programs only.
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
type=${type:-RelWithDebInfo}
jobs=${BENCH_COMPARE_JOBS:-3}
if [ -n "$base_build" ]; then
  echo "taking $base from $base_build; building the working tree ($type)"
else
  git -C "$root" worktree add --detach "$work/base" "$base" >/dev/null 2>&1
  echo "building $base ($(git -C "$root" rev-parse --short "$base")) and the working tree ($type)"
  base_build=$work/base-build
  cmake -S "$work/base" -B "$base_build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$base_build" -j "$jobs" --target tarvelvzo64 >/dev/null
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$build" -j "$jobs" --target tarvelvzo64 >/dev/null

# One basin, made by the working tree's script, run by both programs in
# directories of their own.
"$python" "$root/examples/make_basin.py" --all-models "$work/basin" $size --hours "$steps" >/dev/null
cells=$("$python" -c '
import sys
import numpy as np
with open(sys.argv[1]) as f:
    nodata = float([f.readline().split() for _ in range(6)][5][1])
    print(int(np.count_nonzero(np.loadtxt(f) != nodata)))' "$work/basin/subbasins.asc")
for side in base work; do cp -r "$work/basin" "$work/run-$side"; done
declare -A programs=([base]="$base_build/src/app/tarvelvzo64" [work]="$build/src/app/tarvelvzo64")

# Appends "WALL SUMMARY" of one run to the side's list.
run() {
  local side=$1 dir=$work/run-$1 start end summary
  rm -f "$dir"/Tarvel_Diag*.xml
  start=$(date +%s.%N)
  # A session of its own, as in bench-basin.sh.
  (cd "$dir" && OMP_NUM_THREADS=$threads setsid -w "${programs[$side]}" basin.ctl -diaglevel:DEBUG >console.txt 2>&1) ||
    { echo "$0: the $side program failed:" >&2; tail -5 "$dir/console.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  summary=$(grep -ho 'time of the model steps, steps [^"]*' "$dir"/Tarvel_Diag*.xml | head -1 || true)
  echo "$(awk "BEGIN { print $end - $start }") $summary" >>"$work/$side.txt"
}
# Alternating, and in turn first: neither side always runs after the other.
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then run base; run work; else run work; run base; fi
done

echo "basin: ${size#--}, $cells cells, $steps hourly steps, $threads thread(s), $runs runs each; $(nproc) cores here"
"$python" - "$work/base.txt" "$work/work.txt" "$cells" <<'EOF'
import statistics
import sys

def read(path):
    runs = []
    for line in open(path):
        wall, _, summary = line.strip().partition(" ")
        parts = {}
        if summary:
            head, _, times = summary.partition("seconds: ")
            parts = dict((name, float(value)) for name, value in (item.split() for item in times.split(", ")))
            parts["steps"] = float(head.split()[-1].rstrip(","))
        runs.append((float(wall), parts))
    return runs

base, work, cells = read(sys.argv[1]), read(sys.argv[2]), int(sys.argv[3])
timed = all(parts for _, parts in base + work)
key = "total" if timed else None
def median(runs, name):
    return statistics.median(parts[name] if name else wall for wall, parts in runs)
what = "time loop" if timed else "whole run (BASE logs no step times)"
base_s, work_s = median(base, key), median(work, key)
steps = base[0][1]["steps"] if timed else None
if steps:
    print("cell-steps/s (%s, medians): BASE %.4g, working tree %.4g" % (what, cells * steps / base_s, cells * steps / work_s))
else:
    print("seconds (%s, medians): BASE %.3f, working tree %.3f" % (what, base_s, work_s))
print("ratio working tree / BASE: %.3f" % (base_s / work_s))
if timed:
    print("%-20s %10s %10s %8s" % ("model", "BASE_s", "work_s", "ratio"))
    for name in base[0][1]:
        if name in ("steps", "total"):
            continue
        b, w = median(base, name), median(work, name)
        if b > 0.001 * base_s or w > 0.001 * work_s:
            print("%-20s %10.4f %10.4f %8.3f" % (name, b, w, b / w if w > 0 else float("inf")))
EOF
