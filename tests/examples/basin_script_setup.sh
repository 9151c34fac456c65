# Sourced by the end-to-end scripts of the example basin: the Python that has
# numpy, a work directory removed at exit, and the failure count.
# Usage: . basin_script_setup.sh WORK_PREFIX
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL [$1]: $2"
  failures=$((failures + 1))
}
