#!/bin/sh
# Bundles MathJax for the client: bundle.sh <node_modules folder> <output file>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
modules=$1
out=$2
esbuild=$modules/.bin/esbuild
[ -x "$esbuild" ] || esbuild=$(command -v esbuild)
NODE_PATH=$modules "$esbuild" "$here/entry.js" --bundle --format=iife --target=es2016 --minify \
  --log-level=warning --outfile="$out"
