#!/usr/bin/env bash
# Installs the project into an empty temporary prefix, builds the two
# example hosts (examples/) against that prefix alone, once through
# find_package and once through pkg-config, runs them, and compares their
# confidences with those of the installed quorl-afc on the same documents.
# Also checks what the prefix holds: versioned SONAMEs, the server's RUNPATH,
# the tool with the libraries linked in, no internal headers, and that every
# installed header compiles on its own.
#   check-install.sh <build-dir> <source-dir> <c++ compiler>
set -euo pipefail
build=$1
src=$(cd "$2" && pwd)
cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "check-install: $*" >&2; exit 1; }

for component in Runtime Development Tool; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done

# What the prefix holds.
for lib in QuorlBase20_8 QuorlProj20_8 QuorlAFC20_8; do
  soname=$(readelf -d "$prefix/lib/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname =~ ^lib$lib\.so\.[0-9]+$ ]] || fail "lib$lib.so: SONAME '$soname' is not versioned"
  [ -e "$prefix/lib/$soname" ] || fail "$soname: not installed"
done
runpath=$(readelf -d "$prefix/bin/quorl-afc-serve" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib' ] || fail "quorl-afc-serve: RUNPATH is '$runpath'"
# The tool starts for every run: the three libraries are linked into it.
if readelf -d "$prefix/bin/quorl-afc" | grep -E 'NEEDED.*libQuorl|RUNPATH|RPATH'; then
  fail "quorl-afc loads the project's libraries at start-up"
fi
# Only the server needs the HTTP library (and the TLS one behind it).
if readelf -d "$prefix/bin/quorl-afc" | grep -E 'NEEDED.*(httplib|libssl|libcrypto|brotli)'; then
  fail "quorl-afc needs the server's libraries"
fi
# quorl-afc serve runs the installed server beside it, which reports the missing model.
serve_error=$("$prefix/bin/quorl-afc" serve -m "$tmp/no-such.model" 2>&1 >/dev/null) && fail "serve without a model succeeded"
[[ $serve_error == "quorl-afc serve: "*no-such.model* && $serve_error != *"cannot run"* ]] ||
  fail "quorl-afc serve says '$serve_error'"
[ -f "$prefix/share/man/man1/quorl-afc.1.gz" ] || fail "no man page"
[ ! -e "$prefix/include/quorl/internal" ] || fail "internal headers installed"
(cd "$prefix/include/quorl" && find . -name '*.h' | sed 's|^\./||' | sort) >"$tmp/headers"
[ -s "$tmp/headers" ] || fail "no headers installed"
sed 's/.*/#include "&"/' "$tmp/headers" >"$tmp/all.cpp"
"$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$prefix/include/quorl" "$tmp/all.cpp" ||
  fail "the installed headers do not compile on their own"

# The examples through find_package ...
cmake -S "$src/examples" -B "$tmp/ex-cmake" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
found=$(sed -n 's/^QuorlAFC_DIR:PATH=//p' "$tmp/ex-cmake/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/QuorlAFC" ] || fail "find_package found QuorlAFC in '$found'"
cmake --build "$tmp/ex-cmake" >/dev/null
# ... and through pkg-config (only the prefix's .pc files are seen).
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
mkdir -p "$tmp/ex-pc"
for example in af_host rules_host; do
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 "$src/examples/$example.cpp" $(pkg-config --cflags --libs QuorlAFC) \
    -Wl,-rpath,"$(pkg-config --variable=libdir QuorlAFC)" -o "$tmp/ex-pc/$example"
done

# The examples load the prefix's libraries, not the build tree's.
for program in "$prefix/bin/quorl-afc-serve" "$tmp"/ex-cmake/af_host "$tmp"/ex-pc/rules_host; do
  ldd "$program" | awk '/libQuorl/ { print $3 }' >"$tmp/loaded"
  [ "$(wc -l <"$tmp/loaded")" -eq 3 ] || fail "$program: loads $(wc -l <"$tmp/loaded") of the three libraries"
  if grep -v "^$prefix/" "$tmp/loaded"; then fail "$program: loads libraries from outside the prefix"; fi
done

# The tool's confidences from its JSON output, as the examples print them.
as_lines() {
  python3 -c '
import json, sys
for line in sys.stdin:
    d = json.loads(line, parse_float=str)
    print(d["path"] + "".join("\t%s=%s" % (k, v) for k, v in d["confidences"].items()))'
}
tool=$prefix/bin/quorl-afc
cd "$tmp"

# Adaptive Feature Classifier: train on a folder of classes, classify.
bash "$src/tests/golden/corpus.sh" corpus
find corpus/test -type f | sort >docs
"$tool" train corpus/train -o model.qafm 2>/dev/null
xargs "$tool" classify -m model.qafm --format json <docs | as_lines >af.tool
[ "$(wc -l <af.tool)" -eq "$(wc -l <docs)" ] || fail "the tool classified $(wc -l <af.tool) of $(wc -l <docs) documents"
for build in ex-cmake ex-pc; do
  xargs "$build/af_host" corpus/train <docs >af.$build
  diff af.tool af.$build >/dev/null || { diff af.tool af.$build | head >&2; fail "af_host ($build) differs from quorl-afc"; }
done

# Instruction Classifier: import the example rules, classify.
mkdir rules-docs
printf 'Rechnungsnummer 4711, Betrag fällig am 1. Mai.\n' >rules-docs/invoice.txt
printf 'Hiermit lege ich Beschwerde ein.\n' >rules-docs/complaint.txt
printf 'Unser Newsletter: hier abmelden.\n' >rules-docs/newsletter.txt
printf 'Beschwerde zum Newsletter, bitte abmelden.\n' >rules-docs/vetoed.txt
printf 'Nichts davon.\n' >rules-docs/none.txt
rules=$src/tests/data/rules/example-rules.xml
find rules-docs -type f | sort >rdocs
xargs "$tool" rules classify -r "$rules" --format json <rdocs | as_lines >rules.tool
grep -q $'rules-docs/invoice.txt\t1=0.[0-9]*[1-9]' rules.tool || fail "the rules do not find the invoice"
for build in ex-cmake ex-pc; do
  xargs "$build/rules_host" "$rules" <rdocs >rules.$build
  diff rules.tool rules.$build >/dev/null ||
    { diff rules.tool rules.$build | head >&2; fail "rules_host ($build) differs from quorl-afc"; }
done
echo "install: $(wc -l <"$tmp/headers") headers; examples (find_package, pkg-config) agree with quorl-afc on $(wc -l <docs) + $(wc -l <rdocs) documents"
