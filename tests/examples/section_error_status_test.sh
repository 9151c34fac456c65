#!/usr/bin/env bash
# The example basin with one module section changed so that the run must end
# with a given code; the shell sees its lowest 8 bits. Each case runs
# tarvelvzo64 and tarvelmpi64 on 2 and 3 processes and looks for the FATAL
# text and the abort line in the diagnostics file.
#   siltup-403: the silting-up model's own statements (method 3) call an
#     unknown function: the first step ends with 403 after the cell loop.
#   interception-1161: interception method 3 does not exist: the set-up
#     ends with 1161.
#   surfrout-10: surface routing method 7 does not exist: the set-up ends
#     with 10.
#   surfrout-33: a valid surface routing section in a basin without the
#     unsaturated zone: the set-up registers its grids, exchanges their halo
#     rows and ends with 33 when it looks for the direct runoff.
# Usage: section_error_status_test.sh CASE MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
set -u
case=$1 make_basin=$2 vzo=$3 mpi=$4 mpiexec=$5 npflag=$6
# shellcheck source=basin_script_setup.sh
. "$(dirname "$0")/basin_script_setup.sh" "tarvel-$case"

case $case in
  siltup-403)
    code=403
    text='expression Z=foo(1) could not be parsed correctly. Parser message: Error: Unknown function foo'
    ;;
  interception-1161)
    code=1161
    text='method 3 is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)'
    ;;
  surfrout-10)
    code=10
    text='invalid method (7) read for SurfaceRoutingModel'
    ;;
  surfrout-33)
    code=33
    text='directflow not found in memory,'
    ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

run() {
  local name=$1
  shift
  local dir=$work/$name
  make_basin_for "$name" "$dir" || return
  "$python" - "$dir" "$case" <<'PY' || { fail "$name" "section not changed"; return; }
import sys
path, case = sys.argv[1] + "/basin.ctl", sys.argv[2]
text = open(path).read()
if case == "siltup-403":
    start = text.index("[SiltingUpModel]")
    end = text.index("\n[", start)
    section = text[start:end].replace("1   method: built-in law", "3   method: own statements")
    section = section.rstrip("\n") + "\nSiltingUpExpressions {\n  X=65;\n  Y=12;\n  Z=foo(1);\n  V=X*R/60;\n}\n"
    text = text[:start] + section + text[end:]
elif case.startswith("surfrout-"):
    if case == "surfrout-33":
        text = text.replace("\n1   unsaturated zone on\n", "\n0   unsaturated zone off\n")
    rows = ["7" if case == "surfrout-10" else "1", "qdsr.sta 0", "qisr.sta 0", "qbsr.sta 0", "qgsr.sta 0",
            "velocity.stk", "0", "fluxes.stk", "0", "0.001", "20", "0.001", "20", "10", "600", "0.05", "1",
            "0   readgrid", "storage.sta 0"]
    text += "\n[SurfaceRoutingModel]\n1   module switch\n60   time step\n" + "\n".join(rows) + "\n"
else:
    rows = ["3   method", "tf.asc", "0", "tf.sta 0", "ei.asc", "0", "ei.sta 0", "si.asc", "0", "si.sta 0",
            "0.2   maximum water layer thickness", "0   readgrid"]
    text += "\n[interception_model]\n1   module switch\n60   time step\n" + "\n".join(rows) + "\n"
open(path, "w").write(text)
PY
  (cd "$dir" && OMP_NUM_THREADS=2 timeout 300 "$@" basin.ctl >console.txt 2>&1)
  local status=$?
  [ "$status" -eq $((code % 256)) ] || { fail "$name" "status $status, expected $((code % 256))"; tail -5 "$dir/console.txt"; }
  grep -qF "$text" "$dir"/Tarvel_Diag*.xml || fail "$name" "no FATAL entry with \"$text\""
  grep -qF "level=\"0\" description= \"Program aborted with exit code $code\"" "$dir"/Tarvel_Diag*.xml ||
    fail "$name" "no abort line with code $code"
}

run vzo "$vzo"
for n in 2 3; do run "mpi-$n" "$mpiexec" "$npflag" "$n" "$mpi"; done
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
