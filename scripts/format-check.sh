#!/usr/bin/env bash
# Checks that every C++ file git tracks is formatted as .clang-format says:
# clang-format --dry-run -Werror over each, listing the files that differ.
# Fails (exit 1) when any file would change; changes nothing. Installs
# clang-format when it is missing.
# Usage: scripts/format-check.sh [file...]   (default: every tracked C++ file)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || bash scripts/setup.sh clang-format
if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
fi
differ=()
for f in "${files[@]}"; do
  clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ "${#differ[@]}" -gt 0 ]; then
  printf 'format-check: %s of %s files differ from .clang-format (clang-format -i <file> formats one):\n' \
    "${#differ[@]}" "${#files[@]}"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
printf 'format-check: %s files formatted as .clang-format says\n' "${#files[@]}"
