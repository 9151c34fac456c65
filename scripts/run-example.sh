#!/usr/bin/env bash
# Builds the programs, makes the example basin and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
if [ ! -x "$root/build/src/app/tarvelvzo64" ]; then
  echo "Libraries and tests are built; the programs and the example basin come with the application."
  exit 0
fi
"$root/examples/run.sh" "$root/build"
