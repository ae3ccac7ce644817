#!/usr/bin/env bash
# Installs the Python package quorl of a build (cmake --install, component
# python) into <build>/python-prefix and runs the Python tests on it with
# Debian's /usr/bin/python3 and pytest, against that build's quorl-afc.
# Usage: test-python.sh [<build folder>, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
prefix=$build/python-prefix
rm -rf "$prefix"
cmake --install "$build" --component python --prefix "$prefix" >/dev/null
site=$prefix/$(/usr/bin/python3 -c 'import sys; print(f"lib/python3.{sys.version_info.minor}/dist-packages")')
cd python/tests
PYTHONPATH=$site PYTHONDONTWRITEBYTECODE=1 QUORL_AFC=$build/quorl-afc \
  timeout 600 /usr/bin/python3 -m pytest -p no:cacheprovider -q .
