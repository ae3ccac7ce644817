#!/usr/bin/env bash
# A stable cost figure for quorl-afc: the instructions (callgrind's "I refs")
# of training on the small fixed corpus of the golden test and of
# classifying its test part with one job, each the whole process (start-up,
# model load and exit included). Unlike times, the counts do not depend on
# the machine's load; they do depend on the compiler and the C library, so
# compare counts made with the same ones (the README records them).
# Installs valgrind when it is missing; builds build/ (RelWithDebInfo).
# Usage: bench/callgrind.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh valgrind
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorl-afc >/dev/null
tool=$(realpath build/quorl-afc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash tests/golden/corpus.sh "$work/corpus"
cd "$work"
find corpus/test -type f | LC_ALL=C sort >listing.txt

count() {  # <name> <stdin> <command...>: prints the instruction count
  local name=$1 input=$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$@" <"$input" >/dev/null 2>"$work/$name.log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p; s/.*I *refs: *\([0-9,]*\).*/\1/p' "$work/$name.log" | tail -1 | tr -d ,
}
train=$(count train /dev/null "$tool" train corpus/train -o model --jobs 1)
classify=$(count classify listing.txt "$tool" classify -m model -)
printf 'callgrind instructions, %s documents trained, %s classified (%s, %s):\n' \
  "$(find corpus/train -type f | wc -l)" "$(wc -l <listing.txt)" "$(g++ -dumpfullversion)" "$(ldd --version | head -1)"
printf '  train     %15s\n  classify  %15s\n' "$train" "$classify"
