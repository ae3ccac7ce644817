#!/usr/bin/env bash
# Builds the Debian package with cpack and checks it with dpkg-deb, without
# installing it on this machine (a system-wide copy would shadow the build
# in other tests): its dependencies name zlib and expat, it holds the three
# libraries, the host headers, the CMake and pkg-config files, the tool and
# its man page and nothing internal, and the tool runs from the unpacked tree.
#   check-deb.sh <build-dir>
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }

(cd "$tmp" && cpack -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$tmp/out" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -l)" -eq 1 ] && [ -n "$deb" ] || fail "expected one .deb, found: $deb"

depends=$(dpkg-deb -f "$deb" Depends)
tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//' >"$tmp/depends"
for dep in zlib1g libexpat1 libstdc++6 libc6; do
  grep -qxF "$dep" "$tmp/depends" || fail "Depends lacks $dep: $depends"
done

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$tmp/contents"
for path in /usr/bin/quorl-afc /usr/bin/quorl-afc-serve /usr/share/man/man1/quorl-afc.1.gz \
  /usr/lib/systemd/system/quorl-afc-serve.service /usr/share/doc/quorl-afc/serve.md \
  /usr/lib/libQuorlAFC20_8.so.1 /usr/lib/libQuorlProj20_8.so.1 /usr/lib/libQuorlBase20_8.so.1 \
  /usr/include/quorl/library/Library.h /usr/include/quorl/framework/DocumentNode.h \
  /usr/include/quorl/afclassifier/AFTextClassifier.h /usr/include/quorl/instrclassifier/InstructionClassifier.h \
  /usr/lib/cmake/QuorlAFC/QuorlAFCConfig.cmake /usr/lib/pkgconfig/QuorlAFC.pc; do
  grep -qx "$path" "$tmp/contents" || fail "the package lacks $path"
done
if grep -E '/internal/|dist-packages|/tmp/' "$tmp/contents"; then fail "the package holds files it must not"; fi

dpkg-deb -x "$deb" "$tmp/root"
version=$("$tmp/root/usr/bin/quorl-afc" --version)
[ "$version" = "quorl-afc $(dpkg-deb -f "$deb" Version)" ] || fail "quorl-afc --version says '$version'"
echo "deb: $(basename "$deb"), Depends: $depends"
