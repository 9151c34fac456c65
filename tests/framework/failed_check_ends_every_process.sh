#!/bin/sh
# failed_check_ends_every_process.sh MPIEXEC NPROC_FLAG BINARY: a check that
# fails on one process of an MPI test ends every process within seconds, with
# a nonzero status and the check's message on the console, instead of leaving
# the others waiting in a collective call until the timeout.
set -u
mpiexec=$1 flag=$2 binary=$3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$(date +%s)
timeout 60 "$mpiexec" "$flag" 2 "$binary" --gtest_also_run_disabled_tests \
  --gtest_filter=FailedCheckOnOneProcess.DISABLED_EndsEveryProcessWithItsMessage >"$out" 2>&1
status=$?
took=$(($(date +%s) - start))
cat "$out"
fail() { echo "failed_check_ends_every_process.sh: $1"; exit 1; }
[ "$status" -ne 124 ] || fail "the run hung until the timeout of 60 s"
[ "$status" -ne 0 ] || fail "the run ended with status 0"
grep -q "deliberate failure on process 1" "$out" || fail "the failed check's message is not on the console"
[ "$took" -le 20 ] || fail "the run took $took s"
echo "ended with status $status after $took s, the message on the console"
