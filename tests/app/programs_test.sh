#!/usr/bin/env bash
# Runs a program of the build through the start-up, option and failure paths
# that need no complete run. Usage: programs_test.sh PROGRAM [LAUNCHER...]
# (LAUNCHER e.g. "mpiexec -n 2"). Exit statuses are what the shell reports:
# the code's lowest eight bits.
set -u
program=$1
shift
launcher=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-programs.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}
. "$(dirname "$0")/../support/tools.sh"
case_name=tools
xml_check=0
check_with xmllint libxml2-utils && xml_check=1

# Runs the program in a fresh directory; sets status, out (console) and diag
# (the diagnostics file of process 0, "" when none was written).
run_case() {
  case_name=$1
  shift
  dir=$work/$case_name
  mkdir -p "$dir"
  (cd "$dir" && [ -n "${setup:-}" ] && eval "$setup")
  (cd "$dir" && OMP_NUM_THREADS=2 timeout 120 "${launcher[@]}" "$program" "$@" >console.txt 2>&1)
  status=$?
  out=$(cat "$dir/console.txt")
  diag=
  for name in "$dir"/${diagname:-Tarvel_Diag}*.xml; do
    [ -f "$name" ] && diag=$name && break
  done
  setup=
  diagname=
}

expect_status() { [ "$status" -eq "$1" ] || fail "status $status, expected $1"; }
expect_in_log() {
  [ -n "$diag" ] || { fail "no diagnostics file"; return; }
  grep -qF -- "$1" "$diag" || fail "log lacks: $1"
}
expect_not_in_log() { [ -z "$diag" ] || ! grep -qF -- "$1" "$diag" || fail "log has: $1"; }
# Under mpiexec the console lines of the processes interleave and an abort
# may cut them off, so the console is only checked without a launcher.
expect_in_console() {
  [ ${#launcher[@]} -gt 0 ] || grep -qF -- "$1" <<<"$out" || fail "console lacks: $1"
}
expect_well_formed() {
  [ -n "$diag" ] || { fail "no diagnostics file"; return; }
  [ "$xml_check" = 1 ] || return 0
  xmllint --noout "$diag" 2>&1 || fail "diagnostics XML is not well-formed"
}

# No argument: banner, usage, both top-level lines with 2.
run_case no-argument
expect_status 2
expect_in_log "Version: Richards 10.08.00, last change: 10 March, 20:48 compiled at "
expect_in_log "usage: tarvelvz[o]&lt;32|64&gt;|tarvelmpi64"
expect_in_log "Exception 2 caught at top level!"
expect_in_log "Program aborted with exit code 2"
expect_well_formed

# Only options: no run, status 0.
run_case only-options -diaglevel:warning -mode:routing -dumpmode:3 -closeAfterDump
expect_status 0
expect_in_console "exitcode 0"
expect_in_console "the end."
expect_not_in_log "exitcode 0"  # level 2 keeps DEBUG entries out of the file
expect_well_formed

# The upper-case prefix is no option: a control file that cannot be opened.
run_case upper-case-prefix -DIAGLEVEL:x
expect_status 28
expect_in_log "error opening -DIAGLEVEL:x"
expect_in_log "exceptions in ModellApplication::init() caught!"
expect_in_log "Exception 28 caught at top level!"
expect_well_formed

# An option given twice: the earlier one is a control file name.
diagname=second
run_case option-twice -diagfile:first.xml -diagfile:second.xml
expect_status 28
expect_in_log "error opening -diagfile:first.xml"

# A control file below a directory named like a dump option is skipped.
setup='mkdir run-dumpmode'
run_case dump-directory run-dumpmode/control.txt
expect_status 0
expect_in_log "exitcode 0"
expect_not_in_log "modapuzr"

# Two control files, the first missing: 28, the second is never opened.
setup='echo "[output_interval]" >second.txt'
run_case missing-first missing.txt second.txt
expect_status 28
expect_in_log "error opening missing.txt"
expect_not_in_log "second.txt"

# A control file name of 3000 characters is used whole.
long=$(printf 'n%.0s' $(seq 1 3000))
run_case long-name "$long"
expect_status 28
expect_in_log "error opening $long"

# A control file with an undefined symbol ends in the preprocessor with 17.
setup='printf "[output_interval]\\n\$undefined\\n" >control.txt'
run_case undefined-symbol control.txt
expect_status 17
expect_in_log "undefined symbol at line 2:"
expect_in_log "Exception 17 caught at top level!"
expect_well_formed

# An unopenable diagnostics file falls back to the default name.
run_case diag-fallback -diagfile:no-such-dir/diag.xml
expect_status 0
expect_in_console "using default name Tarvel_Diag.xml"
[ -f "$dir/Tarvel_Diag.xml" ] || fail "no Tarvel_Diag.xml"
expect_in_log "exitcode 0"
expect_well_formed

# Both names unopenable: 320, seen as 64, without the top-level lines.
setup='mkdir Tarvel_Diag.xml'
run_case diag-unopenable -diagfile:no-such-dir/diag.xml
expect_status 64
expect_in_console "Error opening diagnostics output file "
grep -qF "caught at top level" <<<"$out" && fail "top-level lines written"
[ -z "$(find "$dir" -name '*.xml' -type f)" ] || fail "a diagnostics file was written"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
