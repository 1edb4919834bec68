#!/bin/sh
# Writes the program's version script: it exports its entry (launch/ProgramEntry.h) and the symbols it shares
# with the app's module, what the start library defines and marks QUORLAI_START_EXPORT (default visibility;
# the rest of it is built hidden). Qt's inline members that its objects hold keep Qt's visibility too, so
# only our names count (they all carry "quorlai", mangled or not); the script keeps those local.
#   start-symbols.sh <libquorlai_start.a> <list>
set -eu
symbols=$(readelf -sW "$1" |
  awk '$5 ~ /^(GLOBAL|WEAK|UNIQUE)$/ && $6 == "DEFAULT" && $7 != "UND" && $8 ~ /quorlai/ { print $8 }' | sort -u)
[ -n "$symbols" ] || { echo "start-symbols: no exported symbols in $1" >&2; exit 1; }
{
  echo "{"
  echo "global:"
  echo "  quorlai_program_main_*;"
  echo "$symbols" | sed 's/.*/  &;/'
  echo "local:"
  echo "  *;"
  echo "};"
} >"$2.new"
mv "$2.new" "$2"
