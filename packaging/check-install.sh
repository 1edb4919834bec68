#!/bin/sh
# Run under tests/support/with-keyring.sh. Installs the build into a scratch folder as a package would (prefix /usr), validates the desktop entry and
# the AppStream description, and starts the installed program: a second copy given a link hands it to the
# first, which answers only once it is up.
#   check-install.sh <build folder> <application id>
set -eu
build=$1; id=$2
scratch=$(mktemp -d)
trap 'kill "$app" 2>/dev/null || true; rm -rf "$scratch"' EXIT
app=""
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
root="$scratch/root/usr"
fail() { echo "install_layout: $*" >&2; exit 1; }
[ -x "$root/bin/quorlai" ] || fail "no command at bin/quorlai"
program="$root/lib/quorlai/libquorlai-program.so"
nm -D --defined-only "$program" 2>/dev/null | grep -q ' T quorlai_program_main_[0-9]*$' &&
  ! ldd "$program" | grep -q 'not found' || fail "no program with its libraries at lib/quorlai"
module="$root/lib/quorlai/libquorlai-mathjax.so"
nm -D --defined-only "$module" 2>/dev/null | grep -q ' T quorlai_make_mathjax_engine$' &&
  ! ldd "$module" | grep -q 'not found' || fail "no MathJax module with its libraries at lib/quorlai"
# The app's module (the module_symbols test checks what it needs of the program).
app_module="$root/lib/quorlai/libquorlai-app.so"
nm -D --defined-only "$app_module" 2>/dev/null | grep -q ' T quorlai_app_module$' &&
  ! ldd "$app_module" | grep -q 'not found' || fail "no app module with its libraries at lib/quorlai"
desktop-file-validate "$root/share/applications/$id.desktop" || fail "the desktop entry is not valid"
grep -q '^MimeType=x-scheme-handler/quorlai;$' "$root/share/applications/$id.desktop" || fail "no quorlai: handler"
grep -q '^Exec=quorlai %u$' "$root/share/applications/$id.desktop" || fail "Exec does not take a link"
appstreamcli validate --no-net --no-color "$root/share/metainfo/$id.metainfo.xml" || fail "the metainfo is not valid"
for size in 16 24 32 48 64 128 256 512; do
  [ -s "$root/share/icons/hicolor/${size}x${size}/apps/$id.png" ] || fail "no ${size}px icon"
done
[ -s "$root/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"

# tests/support/with-keyring.sh gives it a private home, session bus and keyring.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1"
"$root/bin/quorlai" >"$scratch/app.log" 2>&1 &
app=$!
# Whichever copy starts first serves the others: wait for the first to listen (with-keyring.sh gives it a
# private runtime folder), then a second copy hands its link over and exits 0 once it was taken.
tries=0
until ls "$XDG_RUNTIME_DIR"/*.socket >/dev/null 2>&1; do
  kill -0 "$app" 2>/dev/null || { cat "$scratch/app.log" >&2; fail "the installed program ended at start"; }
  tries=$((tries + 1)); [ "$tries" -lt 1200 ] || fail "the installed program never listened for links"
  sleep 0.1
done
"$root/bin/quorlai" "quorlai://settings" >"$scratch/second.log" 2>&1 ||
  { cat "$scratch/app.log" "$scratch/second.log" >&2; fail "the installed program did not come up"; }
kill -TERM "$app"
status=0; wait "$app" || status=$?
app=""
if grep -qE 'AddressSanitizer|runtime error|Could not|Cannot open|not found' "$scratch/app.log"; then
  cat "$scratch/app.log" >&2; fail "the installed program reported a fault"
fi
echo "install_layout: installed, validated and started (exit $status after SIGTERM)"
