#!/usr/bin/env bash
# The explain page in a real browser: trains a small model with the built
# quorl-afc, writes the page of one document, and opens it in Debian's
# chromium (installed through scripts/setup.sh when missing): the page
# renders, its highlight elements and bars are in the rendered DOM, and its
# screenshot is not blank (much larger than that of an empty page); and the
# page that rules explain writes for the example rules.
# Exit 77 (skipped) when chromium cannot be installed.
set -euo pipefail
tool=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/train/animals" "$tmp/train/machines"
for i in 1 2 3 4; do
  echo "the cat and the dog sleep in the garden while the horse eats grass near the barn $i" >"$tmp/train/animals/$i.txt"
  echo "the engine and the motor turn the gears while the pump moves oil through the pipes $i" >"$tmp/train/machines/$i.txt"
done
echo "a dog and a cat play in the garden; later the engine of the pump starts" >"$tmp/doc.txt"
printf 'Rechnungsnummer 4711, Betrag fällig am 1. März.\n' >"$tmp/mail.txt"
if ! "$tool" train "$tmp/train" -o "$tmp/m.model" 2>"$tmp/err" ||
   ! "$tool" explain -m "$tmp/m.model" "$tmp/doc.txt" -o "$tmp/page.html" 2>>"$tmp/err" ||
   ! "$tool" rules explain -r "$root/tests/data/rules/example-rules.xml" "$tmp/mail.txt" -o "$tmp/rules.html" 2>>"$tmp/err"; then
  cat "$tmp/err" >&2
  exit 1
fi

browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
  bash "$root/scripts/setup.sh" chromium >"$tmp/setup.log" 2>&1 || true
  browser=$(command -v chromium || true)
fi
if [ -z "$browser" ]; then
  echo "SKIP: chromium is not installed and could not be installed"
  tail -5 "$tmp/setup.log" 2>/dev/null || true
  exit 77
fi

flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --user-data-dir="$tmp/profile" --window-size=1000,800)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)

timeout 120 "$browser" "${flags[@]}" --dump-dom "file://$tmp/page.html" >"$tmp/dom.html" 2>"$tmp/browser.log" || {
  cat "$tmp/browser.log" >&2
  exit 1
}
grep -q '<span class="hl"' "$tmp/dom.html" || { echo "FAIL: no highlight elements in the rendered page" >&2; exit 1; }
grep -q 'class="bar"' "$tmp/dom.html" || { echo "FAIL: no confidence bars in the rendered page" >&2; exit 1; }
grep -q 'title="' "$tmp/dom.html" || { echo "FAIL: highlights carry no hover titles" >&2; exit 1; }
[ "$(grep -o 'class="swatch"' "$tmp/dom.html" | wc -l)" -eq 2 ] ||
  { echo "FAIL: the legend does not name both classes" >&2; exit 1; }
# The page of the rules: both phrases of the invoice rule marked.
timeout 120 "$browser" "${flags[@]}" --dump-dom "file://$tmp/rules.html" >"$tmp/rules-dom.html" 2>>"$tmp/browser.log" || {
  cat "$tmp/browser.log" >&2
  exit 1
}
[ "$(grep -o '<span class="hl"' "$tmp/rules-dom.html" | wc -l)" -ge 2 ] ||
  { echo "FAIL: the rules page does not mark both phrases" >&2; exit 1; }

echo '<!DOCTYPE html><html><body></body></html>' >"$tmp/blank.html"
for page in page blank; do
  timeout 120 "$browser" "${flags[@]}" --screenshot="$tmp/$page.png" "file://$tmp/$page.html" >/dev/null 2>>"$tmp/browser.log" || true
  [ -s "$tmp/$page.png" ] || { echo "FAIL: no screenshot of $page" >&2; cat "$tmp/browser.log" >&2; exit 1; }
done
page_size=$(stat -c %s "$tmp/page.png")
blank_size=$(stat -c %s "$tmp/blank.png")
if [ "$page_size" -le $((blank_size * 2)) ]; then
  echo "FAIL: the screenshot looks blank ($page_size bytes, an empty page gives $blank_size)" >&2
  exit 1
fi
echo "explain page rendered: $(grep -o '<span class="hl"' "$tmp/dom.html" | wc -l) highlights, screenshot $page_size bytes (empty page $blank_size)"
