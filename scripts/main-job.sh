#!/usr/bin/env bash
# The main job: language identification with quorl-afc on a corpus built
# from Debian's fortune cookie packages.
#
#   1. installs what the build needs and the fortune packages (scripts/setup.sh),
#   2. builds the project (build/),
#   3. makes one document per cookie and splits each language 70/30 into a
#      training and a test part with a fixed seed (work/main-job/corpus/),
#   4. trains a model, evaluates it on the held-out part (accuracy, macro-F1,
#      per-class scores, confusion matrix),
#   5. classifies a few sample sentences.
# Usage: bash scripts/main-job.sh [cookies per language, default 1500]
set -euo pipefail
cd "$(dirname "$0")/.."

per_language=${1:-1500}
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
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorl-afc >/dev/null
tool=build/quorl-afc

work=work/main-job
rm -rf "$work"
mkdir -p "$work/corpus/train" "$work/corpus/test"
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
  [ ${#files[@]} -gt 0 ] || { echo "main-job: $package has no cookie files" >&2; exit 1; }
  mkdir -p "$work/corpus/train/$lang" "$work/corpus/test/$lang"
  # One document per cookie (cookies are separated by lines holding "%"),
  # shuffled with a fixed-seed Park-Miller generator; the first 30 % of the
  # first $per_language cookies are the test part.
  cat "${files[@]}" | awk -v seed="$seed" -v limit="$per_language" -v out="$work/corpus" -v lang="$lang" '
    function flush() { if (length(cookie) >= 20) cookies[n++] = cookie; cookie = "" }
    /^%$/ { flush(); next }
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

echo "== train"
"$tool" train "$work/corpus/train" -o "$work/languages.model"
echo "== evaluate on the held-out 30 %"
"$tool" eval -m "$work/languages.model" --jobs "$(nproc)" "$work/corpus/test"
echo "== classify sample sentences"
mkdir -p "$work/samples"
printf '%s\n' "The early bird catches the worm, but the second mouse gets the cheese." >"$work/samples/en.txt"
printf '%s\n' "Wer nicht wagt, der nicht gewinnt, sagte meine Großmutter immer." >"$work/samples/de.txt"
printf '%s\n' "Más vale pájaro en mano que ciento volando, dice el refrán." >"$work/samples/es.txt"
printf '%s\n' "Chi va piano va sano e va lontano, diceva sempre mio nonno." >"$work/samples/it.txt"
printf '%s\n' "Nie wszystko złoto, co się świeci, mówi stare przysłowie." >"$work/samples/pl.txt"
printf '%s\n' "Quem não tem cão caça com gato, como dizia a minha avó." >"$work/samples/pt.txt"
printf '%s\n' "Kdo jinému jámu kopá, sám do ní padá, říkala babička." >"$work/samples/cs.txt"
printf '%s\n' "Тише едешь — дальше будешь, говорила моя бабушка." >"$work/samples/ru.txt"
"$tool" classify -m "$work/languages.model" "$work/samples"
