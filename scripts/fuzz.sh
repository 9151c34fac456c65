#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz, each for TIME seconds, one after
# the other: scripts/fuzz.sh TIME [TARGET...] (default: every target).
# Builds them with clang into build-fuzz (TARVEL_FUZZ=ON, AddressSanitizer and
# UBSan). New inputs go to build-fuzz/corpus/TARGET, findings to
# build-fuzz/findings/TARGET; the seed corpus in the tree stays as it is. Each
# target's log ends with libFuzzer's final statistics (executions made).
# Exits non-zero when a target found something.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
time=${1:?usage: scripts/fuzz.sh TIME [TARGET...]}
shift
dir=${TARVEL_FUZZ_DIR:-$root/build-fuzz}
jobs=${TARVEL_FUZZ_BUILD_JOBS:-3}

if ! command -v clang++ >/dev/null; then
  echo "scripts/fuzz.sh needs clang with libFuzzer and OpenMP (Debian: clang libclang-rt-14-dev libomp-dev)" >&2
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DTARVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$jobs" --target "${targets[@]/#/fuzz_}"

export TZ=UTC OMP_WAIT_POLICY=passive
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$target" "$dir/findings/$target"
  log=$dir/findings/$target.log
  echo "== fuzz_$target for $time s, log $log"
  # An input that takes more than 10 s or 2 GB is a finding too.
  set +e
  (cd "$dir/findings/$target" &&
   "$dir/tests/fuzz/fuzz_$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 -artifact_prefix="$dir/findings/$target/" \
     "$dir/corpus/$target" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1)
  rc=$?
  set -e
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done )" "$log" || true
  if [ $rc -ne 0 ]; then
    echo "fuzz_$target: FINDING (exit $rc)"
    grep -E "ERROR|SUMMARY|Test unit written" "$log" || true
    status=1
  fi
done
exit $status
