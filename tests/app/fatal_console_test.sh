#!/usr/bin/env bash
# Under mpiexec, a run where only process 0 fails (a soil code of the grid
# missing from the soil table, found on process 0 alone) must show the FATAL
# text and the abort line on the console every time, not only in the
# diagnostics file: the abort must not cut off what the launcher has not yet
# forwarded. Repeated, as the loss came in some runs only.
# Usage: fatal_console_test.sh MAKE_BASIN TARVELMPI64 MPIEXEC NUMPROC_FLAG [RUNS]
# Exit statuses are what the shell reports: the code's lowest eight bits.
set -u
make_basin=$1 mpi=$2 mpiexec=$3 npflag=$4 runs=${5:-20}
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-fatalconsole.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

"$python" "$make_basin" "$work" >/dev/null || { echo "FAIL: basin not made"; exit 1; }
"$python" - "$work/basin.ctl" <<'EOF' || { echo "FAIL: control file not altered"; exit 1; }
import re, sys
path = sys.argv[1]
text = open(path).read()
text, n = re.subn(r"^\[soil_table\]\n2 ", "[soil_table]\n1 ", text, flags=re.M)
text, m = re.subn(r"^7 sandy_loam .*?^\}\n", "", text, flags=re.M | re.S)
if (n, m) != (1, 1):
    sys.exit("soil table not found")
open(path, "w").write(text)
EOF

fatal_text="is not present in the control file"
abort_line="Program aborted with exit code 32"
for ((run = 1; run <= runs; run++)); do
  (cd "$work" && OMP_NUM_THREADS=1 timeout 120 "$mpiexec" "$npflag" 2 "$mpi" basin.ctl >console.txt 2>&1)
  status=$?
  problems=
  [ "$status" -eq 32 ] || problems+=" status $status, expected 32;"
  grep -qF -- "soil type 7 in grid" "$work/console.txt" && grep -qF -- "$fatal_text" "$work/console.txt" ||
    problems+=" console lacks the FATAL text;"
  grep -qF -- "$abort_line" "$work/console.txt" || problems+=" console lacks: $abort_line;"
  grep -qF -- "$fatal_text" "$work/Tarvel_Diag_0.xml" || problems+=" log lacks the FATAL text;"
  if [ -n "$problems" ]; then
    echo "FAIL [run $run]:$problems"
    tail -5 "$work/console.txt"
    echo
    failures=$((failures + 1))
  fi
done

echo "$failures failure(s) in $runs runs"
[ "$failures" -eq 0 ]
