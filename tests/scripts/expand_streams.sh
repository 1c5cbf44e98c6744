#!/bin/bash
# tamblor-expand hands the macro the streams the compiler hands it: a probe
# attribute macro named `invocation_handler` (tools/stream_probe) dumps what
# each compiler gives it for tools/stream_probe/facts/streams.rs, and
# `tamblor-expand --streams` must dump the same calls, tokens, spacing and
# byte ranges (attributes before and after ours, doc comments, cfg and
# cfg_attr, argument delimiters, items in modules, impls, traits, bodies and
# handlers, two attributes on one item, what is not expanded).
# The reference is the compiler on PATH: Debian's older rustc differs in ways
# the expander does not copy (each character of `->` spans the whole
# operator; a true `#[cfg]` stays on the item; attributes made by `cfg_attr`
# have the span of its `#` as their brackets' span).
set -u
source "$(dirname "$0")/lib/toolchains.sh"
EXPAND=${TAMBLOR_EXPAND_BIN:-$BUILD_DIR/tamblor-expand}
FACTS=$SOURCE_DIR/tools/stream_probe/facts/streams.rs

ours=$(mktemp)
trap 'rm -f "$ours" "$ours.rustc"; rm -rf "$ours.out"' EXIT
"$EXPAND" --streams --extern stream_probe "$FACTS" >"$ours" 2>/dev/null
if [ ! -s "$ours" ]; then
  echo "FAILED: tamblor-expand --streams printed nothing"
  exit 1
fi

status=0
while read -r name cargo rustc; do
  if [ "$cargo" = "-" ]; then
    echo "SKIPPED [$name]: $(missing_toolchain_reason)"
    continue
  fi
  so=$(build_probe "$name" "$cargo" "$rustc" stream_probe) || { status=1; continue; }
  mkdir -p "$ours.out"
  "$rustc" --edition 2021 --crate-type lib --emit metadata --out-dir "$ours.out" \
    --extern "stream_probe=$so" "$FACTS" 2>"$ours.rustc"
  echo "[$name $("$rustc" --version | cut -d' ' -f2)]"
  python3 "$SOURCE_DIR/tests/scripts/lib/dump_blocks.py" "$ours.rustc" "$ours" || status=1
done < <(echo "stable $(command -v cargo) $(command -v rustc)")
exit $status
