#!/bin/sh
# Everything that differs between the MPI and the local programs goes through
# the process exchange: only its MPI implementation may include mpi.h.
set -u
src=${1:?source folder}
allowed=framework/exchange/exchange_mpi.cpp
found=$(cd "$src" && grep -rlE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]mpi\.h[>"]' . | sed 's|^\./||' | sort)
if ! printf '%s\n' "$found" | grep -qx "$allowed"; then
  echo "the pattern no longer finds $allowed: the check is broken"
  exit 1
fi
others=$(printf '%s\n' "$found" | grep -vx "$allowed")
if [ -n "$others" ]; then
  echo "mpi.h included outside $allowed:"
  printf '%s\n' "$others"
  exit 1
fi
echo "only $allowed includes mpi.h"
