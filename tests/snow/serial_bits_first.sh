#!/bin/sh
# serial_bits_first.sh MPIEXEC NPROC_FLAG N BINARY: on more than one process,
# runs the glacier evaluation test on one process first, which leaves its
# bits in a fresh directory, then the whole binary on N processes, which
# compares its bits with them. The directory goes with the run.
set -eu
mpiexec=$1 flag=$2 n=$3 binary=$4
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvel_snow_bits_XXXXXX")
trap 'rm -rf "$dir"' EXIT
export TARVEL_SNOW_SERIAL_BITS_DIR="$dir"
if [ "$n" -gt 1 ] && ! "$mpiexec" "$flag" 1 "$binary" --gtest_filter='SnowEndOfStepMpi.*' >"$dir/serial.txt" 2>&1; then
  cat "$dir/serial.txt"
  echo "serial_bits_first.sh: the run on one process failed"
  exit 1
fi
status=0
"$mpiexec" "$flag" "$n" "$binary" || status=$?
exit "$status"
