#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build in build/ (with the Python package, installed into a prefix and
# tested with pytest: scripts/test-python.sh) and an AddressSanitizer +
# UndefinedBehaviorSanitizer build in build-asan/ (with LeakSanitizer, which
# also checks the allocation-failure tests of tests/corruption); a ThreadSanitizer build of
# the tool's and the server's tests in build-tsan/; then builds the fuzz targets in
# build-fuzz/ and runs each
# over its seed and regression inputs and for 30 seconds (scripts/fuzz.sh).
# First of all it checks that every C++ file is formatted as .clang-format
# says (scripts/format-check.sh). Fails when any check or test fails or the
# fuzzing finds anything.
#
# The terminal gets the results (the tests' lines, with the checkout's path
# left out); installing and building write to build/test.log, whose last
# lines are shown when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p build
log=build/test.log
: >"$log"
echo "test: installing and building write to $log"

# Runs a step with its output in the log; on failure shows the log's end.
quiet() {
  if ! "$@" >>"$log" 2>&1; then
    echo "test: failed: $* (the last lines of $log follow)" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}

# Runs a step whose output is results, without the checkout's path.
results() {
  "$@" 2>&1 | sed "s|$PWD/||g"
}

quiet bash scripts/setup.sh clang-format
results bash scripts/format-check.sh
jobs=$(nproc)

quiet cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_WERROR=ON
quiet cmake --build build -j "$jobs"
results ctest --test-dir build --output-on-failure -j "$jobs" -E '^python$'
results bash scripts/test-python.sh build

quiet cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORL_SANITIZE=ON -DQUORL_WERROR=ON \
  -DQUORL_BUILD_BENCH=OFF
quiet cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  results ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer build of the tool and its tests in build-tsan/: only what
# they need, since they run classify and eval with --jobs (the tool tests and
# the golden test, which compares --jobs 4 with --jobs 1).
quiet cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_TSAN=ON -DQUORL_WERROR=ON \
  -DQUORL_BUILD_BENCH=OFF
quiet cmake --build build-tsan -j "$jobs" --target quorl-afc quorl-afc-serve test_tools test_serve
TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
  results ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(tools|golden)$'
# The server's tests too; the races inside Debian's cpp-httplib, which is not
# built with ThreadSanitizer, are suppressed (tests/serve/tsan.supp).
TSAN_OPTIONS=halt_on_error=1:exitcode=66:suppressions=$PWD/tests/serve/tsan.supp \
  results ctest --test-dir build-tsan --output-on-failure -R '^serve$'

QUORL_BUILD_LOG=$log results bash scripts/fuzz.sh
