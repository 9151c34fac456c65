#!/usr/bin/env bash
# Runs a command on a loaded host: beside it, N busy single-thread processes
# (default 8) spin on the same cores (they inherit the script's CPU
# affinity, so `taskset -c LIST bench/busy-load.sh ...` loads just LIST).
# The busy processes end with the command, whatever its outcome; the
# command's exit code is the script's. The load averages before and after
# go to standard error, so that a figure can be quoted with its load.
#
# Usage: bench/busy-load.sh [-n N] COMMAND [ARGS...]
#   e.g. taskset -c 2-7 bench/busy-load.sh scripts/bench-basin.sh -t "1 8" -p ""
set -euo pipefail
count=8
while getopts "n:" option; do
  case $option in
    n) count=$OPTARG ;;
    *) sed -n '9,10p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '9,10p' "$0" >&2; exit 2; }
[[ $count =~ ^[0-9]+$ ]] || { echo "$0: -n takes a number of processes" >&2; exit 2; }

pids=()
stop() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < count; i++)); do
  # A loop of the shell's own: one process, one thread, no system calls.
  bash -c 'while :; do :; done' &
  pids+=($!)
done
echo "busy-load: $count busy processes beside the run; load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
status=0
"$@" || status=$?
echo "busy-load: load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
exit $status
