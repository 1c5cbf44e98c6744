#!/bin/bash
# build.rs compiles the library as a few units, each a file that includes a
# share of the sources, so any two sources may end up in one unit. Compiles
# all of them as one unit, which holds every such pairing: two sources that
# define the same name at namespace scope (a helper in an anonymous
# namespace, say) fail here first.
set -u
SOURCE_DIR=${TAMBLOR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

unit=$work/unit.cc
# The folders the macro compiles, from the layer manifest.
for layer in $(awk '$1 ~ /^[0-9]+$/ && $4 == "macro" { print $2 }' "$SOURCE_DIR/src/layers.txt"); do
  for f in "$SOURCE_DIR"/src/$layer/*.cc; do
    [ -e "$f" ] && echo "#include \"$f\"" >> "$unit"
  done
done
if "${CXX:-c++}" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
    -I"$SOURCE_DIR/src" "$unit"; then
  echo "ok all $(wc -l < "$unit") sources compile as one unit"
else
  echo "FAILED: the sources do not compile as one unit"
  exit 1
fi
