#!/usr/bin/env bash
# Installs, on Debian 12, the packages that are not there yet and runs
# apt-get update only when something is missing.
# Usage: install-deps.sh [run|all]
#   run: what building the programs and running the example basin need;
#   all (default): that and what the tests and benchmarks use.
set -euo pipefail

run_packages=(
  cmake g++ ninja-build pkg-config
  libnetcdf-dev libnetcdf-c++4-dev
  mpich libmpich-dev
  python3 python3-numpy
)
# Every outside tool a test compares with is here: under run-tests.sh a
# missing one fails the test that needs it.
test_packages=(
  make netcdf-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  gdal-bin libgdal-dev python3-gdal giflib-tools libxml2-utils python3-scipy
  binutils coreutils mawk
  clang libomp-dev libclang-rt-14-dev
)

case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
