#!/usr/bin/env bash
# Builds the programs (not the tests), makes the example basin and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run
"$root/scripts/build.sh" "$root/build" --target programs -- -DBUILD_TESTING=OFF
"$root/examples/run.sh" "$root/build"
