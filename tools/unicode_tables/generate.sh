#!/usr/bin/env bash
# Regenerates src/front/unicode_tables.inc from the installed Rust compiler.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../../src/front/unicode_tables.inc"
target="${CARGO_TARGET_DIR:-$here/../../build/unicode_tables_target}"
touch "$here/gen/src/lib.rs"
UNICODE_TABLES_OUT="$out" cargo build --offline --quiet --manifest-path "$here/Cargo.toml" \
  --target-dir "$target" -p unicode_tables_gen
echo "wrote $out"
