#!/usr/bin/env bash
# Builds every fuzz target (fuzz/targets/<name>.cpp) with clang, libFuzzer,
# ASan and UBSan in build-fuzz/, runs each over its seed corpus
# (fuzz/corpus/<name>/) and its regression inputs (fuzz/regressions/<name>/),
# then fuzzes all targets in parallel for a short while. Fails on any
# finding: a crash, a sanitizer report, a leak, an input that runs longer
# than 10 seconds, or one allocation above the target's malloc limit
# (64 MB unless fuzz/targets/<name>.options says otherwise).
#
#   scripts/fuzz.sh                      every target, 30 seconds each
#   FUZZ_SECONDS=600 scripts/fuzz.sh     longer runs
#   scripts/fuzz.sh xml_read_buffer ...  only these targets
#
# Findings are saved in build-fuzz/findings/<name>/, each run's output in
# build-fuzz/logs/<name>.log, new inputs in build-fuzz/work/<name>/ (the
# committed corpus is never changed). Minimise a finding with
#   build-fuzz/fuzz_<name> -minimize_crash=1 -runs=10000 <finding>
# and keep it in fuzz/regressions/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Installing and building write to $QUORL_BUILD_LOG when it is set (the test
# command's log), else to the terminal.
build_log=${QUORL_BUILD_LOG:-/dev/stdout}
if ! { bash scripts/setup.sh clang libclang-rt-14-dev &&
       cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
       cmake --build build-fuzz -j "$(nproc)"; } >>"$build_log" 2>&1; then
  echo "fuzz: building the targets failed (see $build_log)" >&2
  [ "$build_log" = /dev/stdout ] || tail -n 40 "$build_log" >&2
  exit 1
fi
seconds=${FUZZ_SECONDS:-30}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/targets/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/logs

run_target() {
  local name=$1
  local program=build-fuzz/fuzz_$name
  local log=build-fuzz/logs/$name.log
  local options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64)
  if [ -f "fuzz/targets/$name.options" ]; then
    local extra
    read -r -a extra <"fuzz/targets/$name.options"
    options+=("${extra[@]}")
  fi
  local folders=()
  for folder in "fuzz/corpus/$name" "fuzz/regressions/$name"; do
    [ -d "$folder" ] && folders+=("$folder")
  done
  local inputs=()
  if [ ${#folders[@]} -gt 0 ]; then
    mapfile -t inputs < <(find "${folders[@]}" -type f | sort)
  fi
  mkdir -p "build-fuzz/work/$name" "build-fuzz/findings/$name"
  {
    if [ ${#inputs[@]} -gt 0 ]; then
      echo "== $name: ${#inputs[@]} seed and regression inputs"
      "$program" "${options[@]}" "${inputs[@]}" || return 1
    fi
    echo "== $name: fuzzing for $seconds seconds"
    "$program" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$name/" "build-fuzz/work/$name" "${folders[@]}"
  } >"$log" 2>&1
}

pids=()
for name in "${targets[@]}"; do
  if [ ! -x "build-fuzz/fuzz_$name" ]; then
    echo "fuzz: no target $name" >&2
    exit 1
  fi
  run_target "$name" &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/logs/$name.log" | grep -o '[0-9]*$' || true)
    echo "fuzz: $name passed (${runs:-?} executions)"
  else
    failed+=("$name")
    echo "fuzz: $name FAILED; end of build-fuzz/logs/$name.log:" >&2
    tail -n 60 "build-fuzz/logs/$name.log" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in build-fuzz/findings/)" >&2
  exit 1
fi
