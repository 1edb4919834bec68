#!/bin/sh
# Writes the linker's dynamic list of the symbols the program shares with the app's module: every global
# symbol of ours that the start library defines (our names all carry "quorlai", mangled or not).
#   start-symbols.sh <libquorlai_start.a> <list>
set -eu
symbols=$(nm -g --defined-only -P "$1" | awk 'NF >= 2 && $2 ~ /^[TDBRVWu]$/ { print $1 }' | grep quorlai | sort -u)
[ -n "$symbols" ] || { echo "start-symbols: no symbols in $1" >&2; exit 1; }
{
  echo "{"
  echo "$symbols" | sed 's/.*/  &;/'
  echo "};"
} >"$2.new"
mv "$2.new" "$2"
