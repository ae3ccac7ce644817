#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the project
# need. Idempotent: installs only what is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make help2man dpkg-dev
  zlib1g-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-dev pybind11-dev python3-pybind11 python3-pytest python3-numpy python3-sklearn
  python3-distributed python3-dask python3-pandas
  libcpp-httplib-dev nlohmann-json3-dev
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # One installer at a time: several builds of this project may run setup at
  # once on one machine, and apt-get fails instead of waiting for its lock.
  $SUDO flock /tmp/quorl-apt.lock apt-get update -qq
  $SUDO flock /tmp/quorl-apt.lock apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
