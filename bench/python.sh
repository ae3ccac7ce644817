#!/usr/bin/env bash
# The Python package's benchmark (bench/python_bench.py): predict against
# quorl-afc classify, and quorl.dask on 4 local workers against 1, on the main
# job's language corpus (built in work/main-job/corpus/ when missing).
# Builds, installs the package into build/python-prefix, then runs.
# Usage: bench/python.sh [python_bench.py options]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
rm -rf build/python-prefix
cmake --install build --component python --prefix build/python-prefix >/dev/null
corpus=work/main-job/corpus
if [ ! -d "$corpus/train" ] || [ ! -d "$corpus/test" ]; then
  bash scripts/language-corpus.sh "$corpus"
fi
site=$PWD/build/python-prefix/$(/usr/bin/python3 -c 'import sys; print(f"lib/python3.{sys.version_info.minor}/dist-packages")')
PYTHONPATH=$site exec /usr/bin/python3 bench/python_bench.py --tool build/quorl-afc --corpus "$corpus" "$@"
