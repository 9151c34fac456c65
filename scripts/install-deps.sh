#!/usr/bin/env bash
# Installs, on Debian 12, the packages that building and testing need and
# that are not there yet. Runs apt-get update only when something is missing.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  libnetcdf-dev libnetcdf-c++4-dev netcdf-bin
  mpich libmpich-dev
  libgtest-dev libbenchmark-dev
  gdal-bin giflib-tools libxml2-utils
  python3 python3-numpy
)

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
