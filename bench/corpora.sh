#!/usr/bin/env bash
# Builds the two labelled corpora bench/compare measures beside the main
# job's fortune cookies, from Debian's packaged Linux kernel documentation
# (linux-doc-6.1, installed when missing), each document one file in
# <out>/<corpus>/<class>/:
#   docs/        documents of about 5 KB (whole paragraphs), 2 classes: the
#                networking and the filesystems documentation;
#   paragraphs/  about 800 bytes (whole paragraphs), 3 classes: the
#                administration guide, the driver API and the core API.
# Paragraphs are cut at blank lines; a paragraph seen before (the same text
# anywhere in its class) is dropped, so no document is a copy of another.
# Usage: bench/corpora.sh <out>
set -euo pipefail
out=$(realpath -m "${1:?usage: bench/corpora.sh <out>}")
cd "$(dirname "$0")/.."
bash scripts/setup.sh linux-doc-6.1
doc=/usr/share/doc/linux-doc-6.1/Documentation
make_corpus() {  # <name> <bytes per document> <class>=<subfolder>...
  local name=$1 size=$2
  shift 2
  rm -rf "${out:?}/$name"
  for spec in "$@"; do
    local class=${spec%%=*} sub=${spec#*=}
    mkdir -p "$out/$name/$class"
    find "$doc/$sub" -name '*.gz' | LC_ALL=C sort | xargs zcat |
      awk -v dir="$out/$name/$class" -v size="$size" '
        function flush() { if (doc != "") { printf "%s", doc > sprintf("%s/%05d.txt", dir, n); close(sprintf("%s/%05d.txt", dir, n)); n++; doc = "" } }
        function add() { if (para != "" && !(para in seen)) { seen[para] = 1; doc = doc para "\n"; if (length(doc) >= size) flush() } para = "" }
        /^[ \t]*$/ { add(); next }
        { para = para $0 "\n" }
        END { add(); flush() }'
  done
}
make_corpus docs 5000 networking=networking filesystems=filesystems
make_corpus paragraphs 800 admin=admin-guide driver=driver-api core=core-api
for c in docs paragraphs; do
  printf '%s: %s documents, %s bytes\n' "$c" "$(find "$out/$c" -type f | wc -l)" "$(cat "$out/$c"/*/* | wc -c)"
done
