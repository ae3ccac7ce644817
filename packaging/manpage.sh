#!/usr/bin/env bash
# Writes the man page of quorl-afc with help2man: the synopsis and the list
# of commands from `quorl-afc --help`, then a section per command from its
# own --help.
#   manpage.sh <quorl-afc> <out.1>
set -euo pipefail
tool=$1
out=$2
include=$(mktemp)
trap 'rm -f "$include"' EXIT

{
  echo "[COMMAND OPTIONS]"
  # The command names: the indented lines below "commands:" up to the blank line.
  "$tool" --help | awk '/^commands:/ { on = 1; next } on && /^$/ { exit } on { print }' |
    sed -E 's/^  ([a-z-]+( [a-z-]+)?)  .*/\1/' | sed -E 's/ +$//' |
    while read -r command; do
      echo ".SS \"$command\""
      echo ".nf"
      # shellcheck disable=SC2086
      "$tool" $command --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./'
      echo ".fi"
    done
} >"$include"

help2man --no-info --section=1 --name="document classification with the Adaptive Feature and Instruction Classifiers" \
  --include="$include" --output="$out" "$tool"
