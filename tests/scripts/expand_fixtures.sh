#!/bin/bash
# tamblor-expand against the compiler, on every compile fixture:
# - tests/fixtures/fail: `--check --error-format=json` reports the errors the
#   compiler reports with the macro (message, line, column);
# - tests/fixtures/pass: the expanded file, without the macro's import,
#   compiles with plain rustc (no proc macro; lints capped, see below), and
#   the `run:` calls of the fixture answer the same through its `invoke`
#   (the fixture harness, lib/run_fixtures.py, builds and calls it).
set -u
source "$(dirname "$0")/lib/toolchains.sh"
EXPAND=${TAMBLOR_EXPAND_BIN:-$BUILD_DIR/tamblor-expand}
FIXTURES=$SOURCE_DIR/tests/fixtures
LIB=$SOURCE_DIR/tests/scripts/lib
OUT=$BUILD_DIR/expanded_fixtures
rustc=$(command -v rustc)
cargo=$(command -v cargo)

so=$(build_glue stable "$cargo" "$rustc") || exit 1
status=0
python3 "$LIB/expander_vs_rustc.py" --rustc "$rustc" --extern "tamblor_sdk_macro=$so" \
  --expand "$EXPAND" fail "$FIXTURES"/fail/*.rs || status=1

rm -rf "$OUT"
mkdir -p "$OUT"
# Fixtures reach shared code by relative paths (`../support/memory.rs`).
cp -r "$FIXTURES/support" "$OUT/support"
python3 "$LIB/expander_vs_rustc.py" --rustc "$rustc" --expand "$EXPAND" \
  pass "$OUT" "$FIXTURES"/pass/*.rs || status=1
# Lints are capped at warnings: the compiler reports few of them in a
# macro's output, which the printed expansion no longer is (a fixture that
# denies unsafe_op_in_unsafe_fn or warnings passes with the macro, while the
# printed `invoke` reads the init flag, whose name has lower-case letters,
# outside an `unsafe` block).
python3 "$LIB/run_fixtures.py" --rustc "$rustc" --label "expanded, plain rustc" \
  --cap-lints warn "$OUT/pass" || status=1
exit $status
