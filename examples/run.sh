#!/usr/bin/env bash
# Makes the example basin and runs it with the OpenMP program of a build.
# Usage: examples/run.sh BUILD_DIR [BASIN_DIR]
# Without BASIN_DIR the basin goes to a new temporary directory, which is
# kept so that the results can be looked at.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [BASIN_DIR]" >&2
  exit 2
fi
build=$1
basin=${2:-$(mktemp -d "${TMPDIR:-/tmp}/tarvel-example.XXXXXX")}

# Debian's python3-numpy belongs to /usr/bin/python3, which another python3
# earlier on the PATH can hide.
python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import numpy' >/dev/null 2>&1; then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  echo "$0: no python3 with numpy found (Debian: python3-numpy)" >&2
  exit 1
fi

control=$("$python" "$here/make_basin.py" "$basin")
echo "example basin: $control"

program=$build/src/app/tarvelvzo64
if [ ! -x "$program" ]; then
  echo "$0: $program is not built" >&2
  exit 1
fi
# The run log and the diagnostics file go to the working directory.
cd "$(dirname "$control")"
status=0
"$program" "$(basename "$control")" || status=$?
echo "example basin: tarvelvzo64 ended with status $status"
exit "$status"
