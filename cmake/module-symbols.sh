#!/bin/sh
# Checks that the program exports every symbol its app's module needs of it. The loader binds all of them
# when the module loads: one missing stops the start. What the module needs and neither its own libraries
# nor the program's exports define is listed. The program also exports the entry its launcher calls.
#   module-symbols.sh <program> <module> <launcher>
set -eu
program=$1; module=$2; launcher=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Defined dynamic symbols of an object, without their versions.
defined() { nm -D --defined-only "$1" | awk 'NF >= 3 { sub(/@.*/, "", $3); print $3 }'; }

# Weak references may stay unbound.
nm -D --undefined-only "$module" | awk '$1 == "U" { sub(/@.*/, "", $2); print $2 }' | sort -u >"$scratch/needed"
libraries=$(ldd "$module" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
if ldd "$module" | grep -q 'not found'; then
  echo "module_symbols: $module lacks libraries:" >&2
  ldd "$module" | grep 'not found' >&2
  exit 1
fi
for library in $libraries; do defined "$library"; done | sort -u >"$scratch/libraries"
defined "$program" | sort -u >"$scratch/exported"
comm -23 "$scratch/needed" "$scratch/libraries" >"$scratch/from-program"
missing=$(comm -23 "$scratch/from-program" "$scratch/exported")
if [ -n "$missing" ]; then
  echo "module_symbols: $(basename "$program") does not export what $(basename "$module") needs of it:" >&2
  echo "$missing" | c++filt | sed 's/^/  /' >&2
  exit 1
fi
entry=$(strings "$launcher" | grep -x 'quorlai_program_main_[0-9]*' || true)
if [ -z "$entry" ] || ! grep -qx "$entry" "$scratch/exported"; then
  echo "module_symbols: $(basename "$program") does not export the entry ${entry:-(none)} its launcher calls" >&2
  exit 1
fi
echo "module_symbols: $(wc -l <"$scratch/from-program") symbols the module needs of the program," \
  "$(wc -l <"$scratch/exported") exported"
