#!/usr/bin/env bash
# The main job: language identification with quorl-afc on a corpus built
# from Debian's fortune cookie packages.
#
#   1. installs what the build needs and the fortune packages (scripts/setup.sh),
#   2. builds the project (build/),
#   3. makes one document per cookie (without its attribution lines) and
#      splits each language 70/30 into a training and a test part with a
#      fixed seed (work/main-job/corpus/, scripts/language-corpus.sh),
#   4. trains a model with fixed settings and one with --autotune, evaluates
#      both on the held-out part (accuracy, macro-F1; for the autotuned one
#      also per-class scores, confusion matrix and calibration),
#   5. classifies a few sample sentences.
# Usage: bash scripts/main-job.sh [cookies per language, default 1500]
set -euo pipefail
cd "$(dirname "$0")/.."

per_language=${1:-1500}

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorl-afc >/dev/null
tool=build/quorl-afc

work=work/main-job
rm -rf "$work"
bash scripts/language-corpus.sh "$work/corpus" "$per_language"

# Two settings differ from the classifier's defaults, which suit topics
# (whole words of three letters or more): a language shows in its short
# words ("a", "y", "w", "и", "je") and in the pieces of its longer words
# (endings such as "-ción", "-ung", "-ość"), so every word is kept
# (--min-word-len 1) and features may end inside a word (--words-end 0).
echo "== train (--words-end 0 --min-word-len 1)"
"$tool" train "$work/corpus/train" -o "$work/fixed.model" --words-end 0 --min-word-len 1
echo "== evaluate on the held-out 30 % (these settings)"
"$tool" eval -m "$work/fixed.model" --jobs "$(nproc)" "$work/corpus/test" | sed -n '1,4p'
# --autotune starts from the same two settings and searches the others (and
# the variants) for a minute on a seeded 20 % of the training part, which it
# holds out for validation; the test part stays unseen. It gives the better
# held-out result, so its model is the one the job keeps.
echo "== train (--words-end 0 --min-word-len 1 --autotune --autotune-duration 60)"
"$tool" train "$work/corpus/train" -o "$work/languages.model" --words-end 0 --min-word-len 1 \
  --autotune --autotune-duration 60
echo "== evaluate on the held-out 30 % (autotuned)"
"$tool" eval -m "$work/languages.model" --jobs "$(nproc)" "$work/corpus/test"
echo "== classify sample sentences (calibrated probabilities)"
mkdir -p "$work/samples"
printf '%s\n' "The early bird catches the worm, but the second mouse gets the cheese." >"$work/samples/en.txt"
printf '%s\n' "Wer nicht wagt, der nicht gewinnt, sagte meine Großmutter immer." >"$work/samples/de.txt"
printf '%s\n' "Más vale pájaro en mano que ciento volando, dice el refrán." >"$work/samples/es.txt"
printf '%s\n' "Chi va piano va sano e va lontano, diceva sempre mio nonno." >"$work/samples/it.txt"
printf '%s\n' "Nie wszystko złoto, co się świeci, mówi stare przysłowie." >"$work/samples/pl.txt"
printf '%s\n' "Quem não tem cão caça com gato, como dizia a minha avó." >"$work/samples/pt.txt"
printf '%s\n' "Kdo jinému jámu kopá, sám do ní padá, říkala babička." >"$work/samples/cs.txt"
printf '%s\n' "Тише едешь — дальше будешь, говорила моя бабушка." >"$work/samples/ru.txt"
"$tool" classify -m "$work/languages.model" --header --probabilities "$work/samples"
