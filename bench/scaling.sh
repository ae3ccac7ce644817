#!/usr/bin/env bash
# How the cost of training grows with the corpus: trains quorl-afc on about
# 10 MB, 100 MB and 1 GB of real text and prints, for each, the wall time
# and the peak resident memory (/usr/bin/time -v), and their ratios to the
# previous size, so that the order of growth shows.
#
# The text is Debian's packaged Linux kernel: its sources and its
# documentation (linux-source-6.1, installed when missing), cut at line ends
# into documents of about 4 KB; a document whose bytes were seen before is
# dropped, so no text counts twice. The classes are the top-level folders
# (arch, drivers, fs, net, Documentation, ...; the 12 largest, the rest
# left out). Each size takes the documents of every class in turn, in a
# fixed order, until it holds the bytes asked for; a smaller corpus is a
# part of every larger one.
#
# Usage: bench/scaling.sh [MB...]   (default: 10 100 1000)
# Environment: SCALING_WORK (default work/scaling) holds the corpora;
# SCALING_JOBS is train --jobs (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 1000)
work=$(realpath -m "${SCALING_WORK:-work/scaling}")
jobs=${SCALING_JOBS:-1}
bash scripts/setup.sh linux-source-6.1 xz-utils time bc
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorl-afc >/dev/null
tool=$(realpath build/quorl-afc)
mkdir -p "$work"

# The deduplicated documents, once: <work>/documents/<class>/<n>.txt.
if [ ! -f "$work/documents.done" ]; then
  rm -rf "$work/source" "$work/documents"
  mkdir -p "$work/source"
  tar -C "$work/source" -xf /usr/src/linux-source-6.1.tar.xz
  /usr/bin/python3 - "$work/source" "$work/documents" <<'PY'
import hashlib, os, sys
source, out = sys.argv[1:3]
top = os.path.join(source, os.listdir(source)[0])
seen, sizes, docs = set(), {}, {}
for cls in sorted(os.listdir(top)):
    base = os.path.join(top, cls)
    if not os.path.isdir(base):
        continue
    for root, dirs, files in os.walk(base):
        dirs.sort()
        for name in sorted(files):
            try:
                data = open(os.path.join(root, name), "rb").read()
            except OSError:
                continue
            if b"\0" in data:
                continue  # not text
            start = 0
            while start < len(data):
                end = data.find(b"\n", start + 4096)
                end = len(data) if end < 0 else end + 1
                piece = data[start:end]
                start = end
                key = hashlib.sha1(piece).digest()
                if len(piece) < 64 or key in seen:
                    continue
                seen.add(key)
                docs.setdefault(cls, []).append(piece)
                sizes[cls] = sizes.get(cls, 0) + len(piece)
biggest = sorted(sizes, key=lambda c: -sizes[c])[:12]
for cls in biggest:
    os.makedirs(os.path.join(out, cls))
    for i, piece in enumerate(docs[cls]):
        with open(os.path.join(out, cls, "%07d.txt" % i), "wb") as f:
            f.write(piece)
    print("%s: %d documents, %d bytes" % (cls, len(docs[cls]), sizes[cls]))
PY
  rm -rf "$work/source"
  touch "$work/documents.done"
fi

printf 'load: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| corpus MB | documents | classes | train s | x previous | peak MiB | x previous | peak / text |\n'
printf '|---|---|---|---|---|---|---|---|\n'
previous_s="" previous_kb=""
for mb in "${sizes[@]}"; do
  corpus="$work/corpus-$mb"
  if [ ! -d "$corpus" ]; then
    /usr/bin/python3 - "$work/documents" "$corpus" "$mb" <<'PY'
import os, sys
docs, out, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
classes = sorted(os.listdir(docs))
lists = {c: sorted(os.listdir(os.path.join(docs, c))) for c in classes}
want, total, i = mb * 1000 * 1000, 0, 0
while total < want and any(i < len(lists[c]) for c in classes):
    for c in classes:
        if i < len(lists[c]) and total < want:
            os.makedirs(os.path.join(out, c), exist_ok=True)
            src = os.path.join(docs, c, lists[c][i])
            os.symlink(src, os.path.join(out, c, lists[c][i]))
            total += os.path.getsize(src)
    i += 1
PY
  fi
  bytes=$(find -L "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  documents=$(find -L "$corpus" -type f | wc -l)
  classes=$(find "$corpus" -mindepth 1 -maxdepth 1 -type d | wc -l)
  log=$(mktemp)
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$log" "$tool" train "$corpus" -o "$work/model-$mb" --jobs "$jobs" 2>/dev/null
  end=$(date +%s.%N)
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  rm -f "$log"
  s=$(echo "$end - $start" | bc -l)
  ratio_s="" ratio_kb=""
  [ -n "$previous_s" ] && ratio_s=$(printf '%.2f' "$(echo "$s / $previous_s" | bc -l)")
  [ -n "$previous_kb" ] && ratio_kb=$(printf '%.2f' "$(echo "$kb / $previous_kb" | bc -l)")
  printf '| %s | %s | %s | %.1f | %s | %.0f | %s | %.2f |\n' "$((bytes / 1000000))" "$documents" "$classes" "$s" \
    "$ratio_s" "$(echo "$kb / 1024" | bc -l)" "$ratio_kb" "$(echo "$kb * 1024 / $bytes" | bc -l)"
  previous_s=$s previous_kb=$kb
done
printf 'load: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
