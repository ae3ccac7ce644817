#!/usr/bin/env bash
# Makes the small fixed corpus of tests/data/golden in <out>/train/<lang>/
# and <out>/test/<lang>/: the cookies of {train,test}/<lang>.txt (separated
# by lines holding "%") one file each; the test part also gets a cookie in
# UTF-16 with a byte order mark and one in ISO-8859-1 (the 16-bit and the
# 8-bit filter paths). The golden test and bench/callgrind.sh use it.
# Usage: corpus.sh <out>
set -euo pipefail
out=${1:?usage: corpus.sh <out>}
data=$(cd "$(dirname "$0")/../data/golden" && pwd)
for part in train test; do
  for f in "$data/$part"/*.txt; do
    lang=$(basename "$f" .txt)
    mkdir -p "$out/$part/$lang"
    awk -v dir="$out/$part/$lang" '
      /^%$/ { file = sprintf("%s/%03d.txt", dir, n++); printf "%s", doc > file; close(file); doc = ""; next }
      { doc = doc $0 "\n" }' "$f"
  done
done
first=$out/test/de/000.txt
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$first"; } >"$out/test/de/utf16.txt"
iconv -f UTF-8 -t ISO-8859-1 "$first" >"$out/test/de/latin1.txt"
