#!/usr/bin/env bash
# Small files that once made the program run for minutes or claim gigabytes:
# each must end at once with its FATAL line and code. The inputs are the
# reproducers of the fuzz corpora, put into the example basin.
# Usage: hostile_inputs_test.sh MAKE_BASIN PROGRAM CORPUS_DIR
# Exit statuses are what the shell reports: the code's lowest eight bits.
set -u
make_basin=$1 program=$2 corpus=$3
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

basin=$work/basin
"$python" "$make_basin" "$basin" >/dev/null || { echo "FAIL: basin not made"; exit 1; }
cp "$basin/basin.ctl" "$work/basin.ctl.orig"
cp "$basin/subbasins.asc" "$work/subbasins.asc.orig"
cp "$basin/dem.asc" "$work/dem.asc.orig"

# Replaces the section (header up to the next header) by the header, the
# given lines and the rest of the file: "section_with SECTION FILE [PREFIX]".
section_with() {
  "$python" - "$work/basin.ctl.orig" "$basin/basin.ctl" "$1" "$2" "${3:-}" <<'PY'
import sys
source, target, section, body, prefix = sys.argv[1:6]
text = open(source).read()
start = text.index("[" + section + "]")
end = text.index("\n[", start) + 1
open(target, "w").write(text[:start] + prefix + "[" + section + "]\n" + open(body).read() + "\n" + text[end:])
PY
}

# A regression would claim gigabytes: a limit on the address space turns that
# into a failed allocation (not under AddressSanitizer, whose shadow memory
# needs terabytes of address space).
limit_memory=true
nm "$program" 2>/dev/null | grep -q __asan_init && limit_memory=false

# case NAME CONTROL STATUS LOG_LINE
run_case() {
  case_name=$1
  local control=$2 expected=$3 line=$4
  rm -f "$basin"/Tarvel_Diag*.xml
  (cd "$basin" && { ! $limit_memory || ulimit -v 1000000; } &&
   OMP_NUM_THREADS=2 timeout 30 "$program" "$control" \
     >console.txt 2>&1)
  local status=$?
  [ "$status" -eq "$expected" ] || fail "status $status, expected $expected"
  local quot='&quot;'
  grep -qF -- "${line//\"/"$quot"}" "$basin/Tarvel_Diag.xml" 2>/dev/null || fail "log lacks: $line"
  grep -qF -- "$line" "$basin/console.txt" || fail "console lacks: $line"
  cp "$work/subbasins.asc.orig" "$basin/subbasins.asc"
  cp "$work/dem.asc.orig" "$basin/dem.asc"
}

# Symbol values that double at each of 30 levels.
cp "$corpus/ctrlsymbols/repro-doubling-values.ctl" "$basin/symbols.ctl"
run_case symbol-doubling symbols.ctl 17 "value of symbol \$r longer than 299 characters at line 33:"

# Irrigation intervals and repeat counts beyond one model year (2020: 366 days).
for repro in interval-int64-max repeats-int32-max; do
  sed 1d "$corpus/irrigtab/repro-$repro.txt" >"$work/rule.txt"
  printf '1\n' | cat - "$work/rule.txt" >"$work/table.txt"
  section_with irrigation <(printf '1 irrigation on\n60\n') ""
  cp "$basin/basin.ctl" "$work/with-switch.ctl"
  "$python" - "$work/with-switch.ctl" "$basin/basin.ctl" "$work/table.txt" <<'PY'
import sys
source, target, table = sys.argv[1:4]
text = open(source).read()
at = text.index("[radiation_correction]")
open(target, "w").write(text[:at] + "[irrigation_table]\n" + open(table).read() + "\n" + text[at:])
PY
  case $repro in
    interval*) line="irrigation rule \"starting from 1 1 with 5 mm to 12 31 with 5 mm every 9223372036854775807 day\" of irrigation type 1: an interval of 9223372036854775807 days is longer than the year of 366 days" ;;
    repeats*) line="irrigation rule \"starting from 1 1 with 5 mm 2147483647 times every 1 days\" of irrigation type 1: 2147483647 events are more than the 366 days of the year" ;;
  esac
  run_case "irrigation-$repro" basin.ctl 29 "$line"
done

# A soil type of ten million layers.
section_with soil_table "$corpus/soiltable/repro-layers-10000000.txt"
run_case soil-layers basin.ctl 29 "Soil table code 7: 10000000 layers are more than the 1000 a soil type may have"

# Grid headers of 40000 x 40000 cells: the zone grid, which sizes the domain,
# and the elevation model, which differs from it and is read whole.
cp "$work/basin.ctl.orig" "$basin/basin.ctl"
cp "$corpus/gridread/repro-header-40000-ascii.asc" "$basin/subbasins.asc"
run_case zone-grid-header basin.ctl 22 "invalid grid header in $basin/subbasins.asc: ncols 40000, nrows 40000, cellsize 1"
cp "$corpus/gridread/repro-header-40000-float.bin" "$basin/dem.asc"
run_case elevation-header basin.ctl 22 "invalid grid header in $basin/dem.asc: ncols 40000, nrows 40000, cellsize 1"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
