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
run_case elevation-header basin.ctl 22 "error reading (irregular) float  grid $basin/dem.asc: the file ends before the 40000 x 40000 values of its header"

# Replaces the first occurrence of a text in a file of the basin, after
# restoring the control file: "replace FILE OLD NEW" (Python escapes).
replace() {
  [ "$1" = basin.ctl ] && cp "$work/basin.ctl.orig" "$basin/basin.ctl"
  "$python" - "$basin/$1" "$2" "$3" <<'PY'
import sys
path, old, new = sys.argv[1], sys.argv[2].encode().decode("unicode_escape"), sys.argv[3].encode().decode("unicode_escape")
text = open(path, encoding="latin-1").read()
assert old in text, old
open(path, "w", encoding="latin-1").write(text.replace(old, new, 1))
PY
}

# Counts that would keep a step busy for minutes.
replace basin.ctl "4    sub-steps per step" "1000000000    sub-steps per step"
run_case radiation-substeps basin.ctl 17 "[radiation_correction], number of splittings: 1000000000 is outside 1 to 3600"
replace basin.ctl "[radiation_correction]" "[soil_surface_groundwater_substeps]\n1000000000\n\n[radiation_correction]"
run_case groundwater-substeps basin.ctl 17 "[soil_surface_groundwater_substeps], sub step counter: 1000000000 is outside 1 to 86400"

# A station header that declares a station more than its records hold.
cp "$basin/temperature.txt" "$work/temperature.txt.orig"
replace temperature.txt "425.0\n" "425.0\t400.0\n"
cp "$work/basin.ctl.orig" "$basin/basin.ctl"
run_case station-count basin.ctl 49 "station data file $basin/temperature.txt of temperature: the header declares 5 stations, but the record of 1.6.2020 1:0 holds 4 values"
cp "$work/temperature.txt.orig" "$basin/temperature.txt"

# An elevation model of 8000 x 8000 GIF pixels in 28 bytes, and one that
# declares 4 x 4 pixels and holds none.
printf 'GIF89a\x40\x1f\x40\x1f\x80\0\0\0\0\0\xff\xff\xff\x21\xf9\x04\x01\0\0\0\0\x3b' >"$basin/dem.asc"
run_case elevation-gif-huge basin.ctl 22 "error reading GIF $basin/dem.asc (a file of 28 bytes cannot hold 8000 x 8000 pixels)"
printf 'GIF89a\x04\0\x04\0\x80\0\0\0\0\0\xff\xff\xff\x3b' >"$basin/dem.asc"
run_case elevation-gif-empty basin.ctl 22 "error reading GIF $basin/dem.asc (the image data end after 0 of the 4 x 4 pixels)"

# Elevations no ground has, in the cell of row 15, column 20 (inside the
# basin), and a model of 50 m cells that covers a quarter of the zone grid.
for value in nan inf -1e300; do
  "$python" - "$basin/dem.asc" "$value" <<'PY'
import sys
path, value = sys.argv[1:3]
lines = open(path).read().split("\n")
cells = lines[6 + 14].split()
cells[19] = value
lines[6 + 14] = " ".join(cells)
open(path, "w").write("\n".join(lines))
PY
  case $value in -1e300) shown=-1e+300 ;; *) shown=$value ;; esac
  run_case "elevation-$value" basin.ctl 22 "elevation model $basin/dem.asc, row 15, column 20: $shown is not an elevation between -11000 and 9000 m"
done
replace dem.asc "cellsize\t100.000000" "cellsize\t50.000000"
run_case elevation-cellsize basin.ctl 22 "does not cover the zone grid $basin/subbasins.asc (40 x 30 cells of cellsize 100 from 3480000, 5260000)"

# A binary elevation model of 24 x 17 cells whose file ends after 10 values.
"$python" - "$basin/dem.asc" <<'PY'
import struct, sys
header = [24, 17, 3480000, 5260000, 100, -9999, 0, 0, 0, 0, 0, 0]
open(sys.argv[1], "wb").write(struct.pack("12f", *header) + struct.pack("10f", *([500.0] * 10)))
PY
run_case elevation-short-binary basin.ctl 22 "error reading (irregular) float  grid $basin/dem.asc: the file ends before the 24 x 17 values of its header"

# Random bytes inside a land-use entry.
replace basin.ctl "  IntercepCap = 0.35;" "  IntercepCap = 0.35;\n\x8f\x12\x9c zq"
run_case landuse-garbage basin.ctl 29 "landuse table [landuse_table], line "

# An end before the start, and progress lines never or at a negative interval.
replace basin.ctl "3      end day\n6      end month" "3      end day\n5      end month"
# Code 1301, of which the shell sees the lowest eight bits.
run_case model-time-empty basin.ctl 21 "[model_time]: the end 3.5.2020 24:0 lies before the start 1.6.2020 1:0: the model period is empty"
for interval in 0 -5; do
  replace basin.ctl "24   output control" "$interval   output control"
  run_case "output-control-$interval" basin.ctl 17 "[output_interval], output control: $interval is outside 1 to 2147483647"
done

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
