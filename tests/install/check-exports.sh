#!/usr/bin/env bash
# The plug-in exports exactly the "+" lines of library/exports.txt: fails on a
# symbol exported without a line there (a member that reached hosts without
# a decision) and on a listed one that is gone (a change of the binary
# interface).
#   check-exports.sh <libQuorlAFC20_8.so> <exports.txt>
set -euo pipefail
plugin=$1
list=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

nm -D --defined-only -C "$plugin" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' | sort -u >"$tmp/exported"
grep '^+ ' "$list" | cut -c3- | sort -u >"$tmp/listed"

status=0
if ! comm -23 "$tmp/exported" "$tmp/listed" | grep . >"$tmp/extra"; then :; fi
if [ -s "$tmp/extra" ]; then
  echo "exported but not listed in $list (add a '+' line if a host needs it, a '-' line if not):"
  sed 's/^/  /' "$tmp/extra"
  status=1
fi
if ! comm -13 "$tmp/exported" "$tmp/listed" | grep . >"$tmp/missing"; then :; fi
if [ -s "$tmp/missing" ]; then
  echo "listed but not exported (the binary interface changed):"
  sed 's/^/  /' "$tmp/missing"
  status=1
fi
[ $status -eq 0 ] && echo "exports: $(wc -l <"$tmp/listed") symbols, as listed"
exit $status
