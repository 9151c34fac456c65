#!/usr/bin/env bash
# Configures and builds into a directory with all cores.
# Usage: build.sh [DIR [--target T ...] [-- CMAKE_ARGS ...]]
# Without --target everything is built; cmake arguments follow "--".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    --target) targets+=(--target "$2"); shift 2 ;;
    *) echo "build.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "${1:-}" = "--" ] && shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
