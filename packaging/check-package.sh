#!/bin/sh
# Makes the update package and the .deb from a build with a throw-away key and checks them as the updater
# and a Debian system would: the manifest at the archive's root, a signature that verifies, the update
# check's answer, the .deb's files and dependencies, and lintian without errors.
#   check-package.sh <source folder> <build folder> <application id>
set -eu
source=$1; build=$2; id=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "package: $*" >&2; exit 1; }
bash "$source/scripts/package" --build "$build" --out "$out" --test-key >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
tarball="$out/QuorlAI-$version-linux-$(uname -m).tar.gz"
[ -s "$tarball" ] || fail "no update package"
mkdir "$out/unpacked"
tar -xzf "$tarball" -C "$out/unpacked"
[ -x "$out/unpacked/quorlai" ] || fail "no program at the package's root"
# The program looks for its MathJax module in lib/ beside it: it offers its engine and finds its libraries.
module="$out/unpacked/lib/libquorlai-mathjax.so"
nm -D --defined-only "$module" 2>/dev/null | grep -q ' T quorlai_make_mathjax_engine$' &&
  ! ldd "$module" | grep -q 'not found' || fail "no MathJax module with its libraries at lib/ in the package"
nm -D --defined-only "$out/unpacked/lib/libquorlai-app.so" 2>/dev/null | grep -q ' T quorlai_app_module$' ||
  fail "no app module at lib/ in the package"
nm -D --defined-only "$out/unpacked/lib/libquorlai-program.so" 2>/dev/null | grep -q ' T quorlai_program_main_[0-9]*$' &&
  ! ldd "$out/unpacked/lib/libquorlai-program.so" | grep -q 'not found' ||
  fail "no program with its libraries at lib/ in the package"
python3 - "$out/unpacked/app.json" "$id" "$version" "$(uname -m)" <<'PY' || fail "app.json is not the manifest the updater reads"
import json, sys
m = json.load(open(sys.argv[1]))
assert m == {"id": sys.argv[2], "version": sys.argv[3], "architecture": sys.argv[4], "program": "quorlai"}, m
PY

# The signature verifies with the public key in the form the app is built with, and fails for other bytes.
[ "$(stat -c %s "$tarball.sig")" = 64 ] || fail "the signature is not 64 raw bytes"
# The DER head of an Ed25519 public key, then the raw key.
printf '\060\052\060\005\006\003\053\145\160\003\041\000' >"$out/key.der"
base64 -d "$out/test-key.pub" >>"$out/key.der"
openssl pkey -pubin -inform DER -in "$out/key.der" -out "$out/key.pem"
openssl pkeyutl -verify -pubin -inkey "$out/key.pem" -rawin -in "$tarball" -sigfile "$tarball.sig" >/dev/null ||
  fail "the signature does not verify"
cp "$tarball" "$out/damaged"; printf 'x' >>"$out/damaged"
! openssl pkeyutl -verify -pubin -inkey "$out/key.pem" -rawin -in "$out/damaged" -sigfile "$tarball.sig" >/dev/null 2>&1 ||
  fail "a damaged package verifies"
grep -q "\"latestVersion\": \"$version\"" "$out/update-check.json" &&
  grep -q "\"downloadURL\": \"https://updates.quorlai.com/linux/$(basename "$tarball")\"" "$out/update-check.json" ||
  fail "update-check.json does not offer the package"

deb=$(ls "$out"/quorlai_"$version"_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/quorlai "./usr/share/applications/$id.desktop" "./usr/share/metainfo/$id.metainfo.xml" \
            "./usr/share/icons/hicolor/scalable/apps/$id.svg" ./usr/share/doc/quorlai/copyright \
            ./usr/lib/quorlai/libquorlai-program.so ./usr/lib/quorlai/libquorlai-app.so ./usr/lib/quorlai/libquorlai-mathjax.so; do
  echo "$contents" | grep -q " $path\$" || fail "the .deb lacks $path"
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "the .deb does not depend on the Qt it links"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6qml6' || fail "the .deb does not depend on the Qt its MathJax module links"
for loaded in libarchive13 libssl3 libpam0g libseccomp2 qt6-image-formats-plugins bubblewrap slirp4netns; do
  dpkg-deb -f "$deb" Depends | grep -q "$loaded" || fail "the .deb does not depend on $loaded, which the program loads or runs"
done
if command -v lintian >/dev/null 2>&1; then
  report=$(lintian --no-tag-display-limit "$deb" 2>&1 || true)
  if echo "$report" | grep -q '^E:'; then echo "$report" >&2; fail "lintian reports errors"; fi
fi
echo "package: update package, signature and .deb checked"
