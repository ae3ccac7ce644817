#!/usr/bin/env bash
# Two labelled corpora built from what Debian ships, for measuring quality
# beside the main job's language corpus (bench/compare splits each 70/30 per
# class with a fixed seed; training never sees the test part):
#   <out>/fortune-topics/<topic>/NNNN.txt: English fortune cookies of the
#     `fortunes` package, one document per cookie, attribution lines removed,
#     labelled by their file (computers, men-women, people, politics,
#     science, songs-poems), at most 600 per topic;
#   <out>/man-sections/<section>/NNNN.txt: the manual pages installed on the
#     machine (/usr/share/man/man{1,2,3,5,7,8}, English ones only), one
#     document per page, its first 8000 bytes without its title line
#     (which names the section) and without formatting requests and escapes, labelled by their section, at most 400 per
#     section, chosen in sorted file-name order (commands, system calls,
#     library functions, file formats, overviews, administration).
# Usage: bash scripts/quality-corpora.sh <out>
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: quality-corpora.sh <out>}
bash scripts/setup.sh fortunes
rm -rf "$out/fortune-topics" "$out/man-sections"
mkdir -p "$out"
/usr/bin/python3 - "$out" <<'PY'
import os, re, sys
out = sys.argv[1]
LIMIT = 600

def write(kind, label, texts):
    d = os.path.join(out, kind, label)
    os.makedirs(d, exist_ok=True)
    for i, t in enumerate(texts[:LIMIT]):
        with open(os.path.join(d, "%04d.txt" % i), "w", encoding="utf-8") as f:
            f.write(t)

base = "/usr/share/games/fortunes"
attribution = re.compile(r"^[ \t]*(--|\u2014|\u2015)[ \t]")
for topic in ("computers", "men-women", "people", "politics", "science", "songs-poems"):
    with open(os.path.join(base, topic), encoding="utf-8", errors="replace") as f:
        cookies = f.read().split("\n%\n")
    texts = []
    for c in cookies:
        lines = [l for l in c.split("\n") if not attribution.match(l)]
        t = "\n".join(lines).strip()
        if len(t) >= 20:
            texts.append(t + "\n")
    write("fortune-topics", topic, texts)

import gzip
escape = re.compile(r"\\(f[BIRP1-4]|f\(..|f\[[^]]*\]|s[-+]?[0-9]|\(..|\[[^]]*\]|[-&e|^%c0 ])")
for section in ("1", "2", "3", "5", "7", "8"):
    d = "/usr/share/man/man" + section
    texts = []
    for name in sorted(os.listdir(d)) if os.path.isdir(d) else []:
        path = os.path.join(d, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        try:
            raw = gzip.open(path).read() if name.endswith(".gz") else open(path, "rb").read()
        except OSError:
            continue
        lines = []
        for line in raw[:40000].decode("utf-8", "replace").split("\n"):
            if line.startswith(".\\\"") or line.startswith("'\\\"") or line.startswith(".so "):
                continue
            if re.match(r"^[.'][ \t]*(TH|Dt)\b", line):
                continue  # the title line names the section
            if line.startswith(".") or line.startswith("'"):
                line = line[1:].partition(" ")[2]
            line = escape.sub(" ", line).replace("\\", "")
            if line.strip():
                lines.append(line.strip())
        t = "\n".join(lines)[:8000]
        if len(t) >= 200:
            texts.append(t + "\n")
        if len(texts) >= 400:
            break
    write("man-sections", "man" + section, texts)
PY
for kind in fortune-topics man-sections; do
  for d in "$out/$kind"/*/; do echo "$kind/$(basename "$d"): $(ls "$d" | wc -l) documents"; done
done
