#!/usr/bin/env bash
# The classify output of quorl-afc on a small fixed corpus, compared line by
# line with the recorded output: whatever is changed for speed, every
# document keeps its class and its confidence, and training writes the same
# model bytes.
#
# The corpus (tests/data/golden/{train,test}/<lang>.txt, made into files by
# corpus.sh) is fortune cookies of eight languages; the test part has a
# cookie in UTF-16 and one in ISO-8859-1 too, an empty document, one without
# letters and one shorter than any feature.
#
# For each training setting (default, --use-strs, --fuzzy) the model's
# SHA-256 and the tsv of classify with 1 and with 4 jobs must equal
# tests/data/golden/expected/<setting>.{sha256,tsv}.
# Usage: check.sh <quorl-afc> [--record]   (--record rewrites the expected files)
set -euo pipefail
tool=$(realpath "$1")
record=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../data/golden
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

bash "$here/corpus.sh" corpus
find corpus/test -type f | LC_ALL=C sort >listing.txt

failed=0
for setting in default use-strs fuzzy; do
  options=()
  [ "$setting" = default ] || options=("--$setting")
  "$tool" train corpus/train -o "$setting.model" ${options[@]+"${options[@]}"} 2>/dev/null
  sha256sum <"$setting.model" | cut -d' ' -f1 >"$setting.sha256"
  "$tool" classify -m "$setting.model" --header --jobs 1 - <listing.txt >"$setting.tsv"
  "$tool" classify -m "$setting.model" --header --jobs 4 - <listing.txt >"$setting-4.tsv"
  if [ "$record" = --record ]; then
    mkdir -p "$data/expected"
    cp "$setting.sha256" "$setting.tsv" "$data/expected/"
    continue
  fi
  for got in "$setting.sha256" "$setting.tsv"; do
    if ! diff -u "$data/expected/$got" "$got"; then
      echo "golden: $setting: $got differs from the recorded one" >&2
      failed=1
    fi
  done
  if ! diff -u "$setting.tsv" "$setting-4.tsv" >/dev/null; then
    echo "golden: $setting: --jobs 4 gives other results than --jobs 1" >&2
    failed=1
  fi
done
exit $failed
