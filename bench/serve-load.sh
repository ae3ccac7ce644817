#!/usr/bin/env bash
# Load benchmark of `quorl-afc serve` (not a test): requests per second and
# p50/p99 latency with wrk over kept-alive loopback connections, for single
# 5 KB documents and for batches of 100, with one classifier thread (the
# server pinned to one core) and with one per core; beside it the tool's own
# classify speed on the same documents (one job, one core), which is what a
# request would cost without the server.
#
# Model: the main job's language corpus (scripts/language-corpus.sh), trained
# with the main job's settings. Documents: 5 KB each, made by joining held-out
# cookies of one language. The server listens on 127.0.0.1 only.
# Usage: bash bench/serve-load.sh [seconds per run, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
bash scripts/setup.sh wrk >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorl-afc >/dev/null
tool=$(pwd)/build/quorl-afc
work=work/serve-bench
mkdir -p "$work"
[ -d "$work/corpus/train" ] || bash scripts/language-corpus.sh "$work/corpus" 1500 >/dev/null
[ -f "$work/languages.model" ] ||
  "$tool" train "$work/corpus/train" -o "$work/languages.model" --words-end 0 --min-word-len 1 2>/dev/null

# 5 KB documents: held-out cookies of one language joined until 5000 bytes.
python3 - "$work" <<'EOF'
import json, os, sys, glob
work = sys.argv[1]
docs = []
for lang in sorted(os.listdir(f"{work}/corpus/test")):
    text = b""
    for f in sorted(glob.glob(f"{work}/corpus/test/{lang}/*")):
        text += open(f, "rb").read()
        if len(text) >= 5000:
            docs.append(text[:5000].decode("utf-8", "ignore").encode())
            text = b""
os.makedirs(f"{work}/docs", exist_ok=True)
for i, d in enumerate(docs):
    open(f"{work}/docs/{i:04d}.txt", "wb").write(d)
open(f"{work}/single.txt", "wb").write(docs[0])
batch = [d.decode() for d in (docs * 2)[:100]]  # the same mix
open(f"{work}/batch.json", "w").write(json.dumps(batch, ensure_ascii=False))
print(f"{len(docs)} documents of 5000 bytes", file=sys.stderr)
EOF

# Single documents: each connection goes round all the documents, so the
# mix is the one classify gets below.
cat >"$work/single.lua" <<EOF
local bodies = {}
for i = 0, $(($(ls "$work/docs" | wc -l) - 1)) do
  local f = io.open(string.format("$work/docs/%04d.txt", i), "rb"); bodies[#bodies + 1] = f:read("*a"); f:close()
end
local n = 0
request = function()
  n = n % #bodies + 1
  return wrk.format("POST", nil, {["Content-Type"] = "text/plain"}, bodies[n])
end
EOF
cat >"$work/batch.lua" <<EOF
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local f = io.open("$work/batch.json", "rb"); wrk.body = f:read("*a"); f:close()
EOF

cores=$(nproc)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1/5/15 min) on $cores cores"

# In-process speed: classify with one job on one core, best of 3, of 2000
# documents (the 5 KB documents over and over) less that of one document, so
# that start-up and model load do not count.
mkdir -p "$work/many" "$work/one"
ndocs=$(ls "$work/docs" | wc -l)
for i in $(seq 0 1999); do
  [ -f "$work/many/$i.txt" ] || cp "$work/docs/$(printf '%04d' $((i % ndocs))).txt" "$work/many/$i.txt"
done
cp "$work/single.txt" "$work/one/0.txt"
best_of_3() {
  local best=""
  for _ in 1 2 3; do
    local start t
    start=$(date +%s.%N)
    taskset -c 0 "$tool" classify -m "$work/languages.model" --jobs 1 "$1" >/dev/null
    t=$(echo "$(date +%s.%N) - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
t_many=$(best_of_3 "$work/many")
t_one=$(best_of_3 "$work/one")
printf 'classify (one job, one core): 2000 documents %.3f s, 1 document %.3f s: %.0f documents/s, %.0f us each\n' \
  "$t_many" "$t_one" "$(echo "1999 / ($t_many - $t_one)" | bc -l)" "$(echo "($t_many - $t_one) / 1999 * 1000000" | bc -l)"

run() {  # name, server cpus, server threads, wrk threads, connections, lua, documents per request
  local name=$1 cpus=$2 threads=$3 wthreads=$4 conns=$5 lua=$6 per=$7
  taskset -c "$cpus" "$tool" serve -m "$work/languages.model" --listen 127.0.0.1:0 --threads "$threads" \
    --quiet 2>"$work/serve.log" &
  local pid=$!
  local port=""
  for _ in $(seq 200); do
    port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/serve.log" | grep -o '[0-9]*$' || true)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { cat "$work/serve.log"; kill "$pid"; exit 1; }
  local path=classify
  [ "$lua" = batch.lua ] && path=classify/batch
  # wrk on other cores than a pinned server's (anywhere beside an unpinned one).
  local wcpus="1-$((wthreads))"
  [ "$cpus" = 0 ] || wcpus="0-$all"
  taskset -c "$wcpus" wrk -t "$wthreads" -c "$conns" -d 2s -s "$work/$lua" "http://127.0.0.1:$port/$path" >/dev/null
  local out
  out=$(taskset -c "$wcpus" wrk -t "$wthreads" -c "$conns" -d "${seconds}s" --latency -s "$work/$lua" \
    "http://127.0.0.1:$port/$path")
  kill -TERM "$pid"
  wait "$pid" || true
  local rps p50 p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)
  printf '%-34s %10.0f req/s %10.0f docs/s   p50 %-9s p99 %-9s %s\n' "$name" "$rps" "$(echo "$rps * $per" | bc -l)" \
    "$p50" "$p99" "$errors"
}

all=$((cores - 1))
echo "== single 5 KB documents (POST /classify, raw bytes)"
run "1 thread, 1 connection (idle)" 0 1 1 1 single.lua 1
run "1 thread, 4 connections" 0 1 1 4 single.lua 1
run "$cores threads, 32 connections" "0-$all" "$cores" 4 32 single.lua 1
echo "== batches of 100 (POST /classify/batch, JSON)"
run "1 thread, 1 connection" 0 1 1 1 batch.lua 100
run "1 thread, 4 connections" 0 1 1 4 batch.lua 100
run "$cores threads, 32 connections" "0-$all" "$cores" 4 32 batch.lua 100
