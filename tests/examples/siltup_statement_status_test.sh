#!/usr/bin/env bash
# The example basin with the silting-up model's own statements (method 3),
# one of which calls an unknown function: the first step ends with code 403
# after the cell loop, which the shell sees as status 147 (its lowest 8
# bits); the diagnostics file holds the parser's message and the abort line.
# Usage: siltup_statement_status_test.sh MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
make_basin=$1 vzo=$2 mpi=$3 mpiexec=$4 npflag=$5
# shellcheck source=basin_script_setup.sh
. "$(dirname "$0")/basin_script_setup.sh" tarvel-siltup403

run() {
  local name=$1
  shift
  local dir=$work/$name
  make_basin_for "$name" "$dir" || return
  "$python" - "$dir" <<'PY' || { fail "$name" "section not changed"; return; }
import sys
path = sys.argv[1] + "/basin.ctl"
text = open(path).read()
start = text.index("[SiltingUpModel]")
end = text.index("\n[", start)
section = text[start:end].replace("1   method: built-in law", "3   method: own statements")
section = section.rstrip("\n") + "\nSiltingUpExpressions {\n  X=65;\n  Y=12;\n  Z=foo(1);\n  V=X*R/60;\n}\n"
open(path, "w").write(text[:start] + section + text[end:])
PY
  (cd "$dir" && OMP_NUM_THREADS=2 timeout 300 "$@" basin.ctl >console.txt 2>&1)
  local status=$?
  [ "$status" -eq 147 ] || { fail "$name" "status $status, expected 147"; tail -5 "$dir/console.txt"; }
  grep -qF 'expression Z=foo(1) could not be parsed correctly. Parser message: Error: Unknown function foo' \
    "$dir"/Tarvel_Diag*.xml || fail "$name" "no FATAL entry with the parser message"
  grep -qF 'level="0" description= "Program aborted with exit code 403"' "$dir"/Tarvel_Diag*.xml ||
    fail "$name" "no abort line with code 403"
}

run vzo "$vzo"
for n in 2 3; do run "mpi-$n" "$mpiexec" "$npflag" "$n" "$mpi"; done
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
