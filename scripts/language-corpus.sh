#!/usr/bin/env bash
# The language corpus of the main job: one document per fortune cookie of
# Debian's fortune packages in eight languages (attribution lines removed),
# each language split 70/30 into <out>/train/<lang>/ and <out>/test/<lang>/
# with a fixed seed, so that the same corpus comes out on every machine with
# the same packages.
# Installs the fortune packages it needs (scripts/setup.sh).
# Usage: bash scripts/language-corpus.sh <out> [cookies per language, default 1500]
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:?usage: language-corpus.sh <out> [cookies per language]}
per_language=${2:-1500}
seed=20080
# language : package : folder below /usr/share/games/fortunes ("." = the top level)
languages=(
  "en:fortunes:."
  "de:fortunes-de:de"
  "es:fortunes-es:es"
  "it:fortunes-it:it"
  "pl:fortunes-pl:pl"
  "pt:fortunes-br:."
  "cs:fortunes-cs:cs"
  "ru:fortunes-ru:ru"
)
packages=()
for l in "${languages[@]}"; do packages+=("$(cut -d: -f2 <<<"$l")"); done

bash scripts/setup.sh "${packages[@]}"

rm -rf "$out"
mkdir -p "$out/train" "$out/test"
base=/usr/share/games/fortunes

for l in "${languages[@]}"; do
  IFS=: read -r lang package folder <<<"$l"
  # The package's cookie files: regular files in its folder, without the
  # index (.dat), the UTF-8 links (.u8), the offensive sections and ASCII art.
  files=()
  while IFS= read -r f; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    case "$f" in *.dat|*.u8|*/off/*|*art*) continue ;; esac
    dir=$(dirname "$f")
    if [ "$folder" = "." ]; then [ "$dir" = "$base" ] || continue; else [ "$dir" = "$base/$folder" ] || continue; fi
    files+=("$f")
  done < <(dpkg -L "$package" | sort)
  [ ${#files[@]} -gt 0 ] || { echo "language-corpus: $package has no cookie files" >&2; exit 1; }
  mkdir -p "$out/train/$lang" "$out/test/$lang"
  # One document per cookie (cookies are separated by lines holding "%"),
  # without its attribution lines ("-- Author, Work"): names of authors and
  # works recur across a package's cookies and would let a classifier
  # recognise the package instead of the language. Cookies are shuffled with
  # a fixed-seed Park-Miller generator; the first 30 % of the first
  # $per_language cookies are the test part.
  cat "${files[@]}" | awk -v seed="$seed" -v limit="$per_language" -v out="$out" -v lang="$lang" '
    function flush() { if (length(cookie) >= 20) cookies[n++] = cookie; cookie = "" }
    /^%$/ { flush(); next }
    /^[ \t]*(--|\xe2\x80\x94|\xe2\x80\x95)[ \t]/ { next }
    { cookie = cookie $0 "\n" }
    END {
      flush()
      x = seed
      for (i = n - 1; i > 0; i--) {
        x = (x * 16807) % 2147483647
        j = x % (i + 1)
        t = cookies[i]; cookies[i] = cookies[j]; cookies[j] = t
      }
      if (n > limit) n = limit
      test = int(n * 0.3 + 0.5)
      for (i = 0; i < n; i++) {
        part = i < test ? "test" : "train"
        file = sprintf("%s/%s/%s/%05d.txt", out, part, lang, i)
        printf "%s", cookies[i] > file
        close(file)
      }
      printf "%s: %d cookies, %d for training, %d held out\n", lang, n, n - test, test > "/dev/stderr"
    }'
done
