#!/bin/sh
# Writes the list of files the launcher reads ahead (src/launch/main.cpp), as this system has them:
# fontconfig's configuration and caches and the faces the window's fonts match, which the first frame waits
# for and which are small, then the libraries the program loads, in the loader's order; after an empty line,
# what else the program reads as it starts (Qt's platform plugins, with the libraries of the X11 one, the
# public suffix list), then the libraries only the app's module adds.
# A library larger than 16 MB is left out: that is data (ICU's), of which a start reads little.
#   start-files.sh <list> <program library> <app module> <Qt's plugin folder>
set -eu
list=$1; program=$2; module=$3; plugins=$4
libraries() {
  ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | while read -r library; do
    [ "$(stat -L -c %s "$library")" -gt 16777216 ] || echo "$library"
  done
}
# Lines of the input not listed yet.
new() { grep -vxF -f "$list.listed" || true; }
fonts() {
  for file in /etc/fonts/fonts.conf /etc/fonts/conf.d/* /var/cache/fontconfig/*; do
    [ -f "$file" ] && readlink -f "$file"
  done
  if command -v fc-match >/dev/null; then
    for family in Inter sans-serif; do fc-match -f '%{file}\n' "$family" 2>/dev/null || true; done
  fi
}
{ fonts; libraries "$program"; } | awk '!seen[$0]++' >"$list.listed"
cp "$list.listed" "$list.new"
echo >>"$list.new"
{
  for folder in platforms xcbglintegrations platforminputcontexts; do
    for plugin in "$plugins/$folder"/*.so; do [ -f "$plugin" ] && echo "$plugin"; done
  done
  [ -f "$plugins/platforms/libqxcb.so" ] && libraries "$plugins/platforms/libqxcb.so"
  # The public suffix list, which the cookie jar reads to check a domain.
  suffixes=/usr/share/publicsuffix/public_suffix_list.dafsa
  [ ! -f "$suffixes" ] || echo "$suffixes"
  libraries "$module"
} | awk '!seen[$0]++' | new >>"$list.new"
rm -f "$list.listed"
mv "$list.new" "$list"
