#!/bin/bash
# tamblor-expand against the compiler on generated tables of items
# (lib/expander_tables.py: qualifier orders, item positions, item-position
# macro calls, const generic blocks, cfg forms, editions, statements and
# broken inputs, attribute forms). Each case is compiled by the compiler on
# PATH with the macro and with an identity macro (tools/stream_probe), and
# run through `tamblor-expand --check --error-format=json`, plain and with
# --streams: the first errors (message, line, column), the items handed to
# the macro and the compiled expansion must agree (lib/expander_vs_rustc.py,
# `tables`). The cases stay in $BUILD_DIR/expander_tables/cases/. Skips when
# there is no rustc, cargo or python3 on PATH. By hand, one group of cases:
#   TAMBLOR_BUILD_DIR=build/default bash tests/scripts/expand_differential.sh \
#     [--only REGEX] [--catalogue FILE] [--verbose]
set -u
source "$(dirname "$0")/lib/toolchains.sh"
for program in rustc cargo python3; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIPPED: $program is not on PATH (rustup installs rustc and cargo)"
    exit 77
  fi
done
EXPAND=${TAMBLOR_EXPAND_BIN:-$BUILD_DIR/tamblor-expand}
rustc=$(command -v rustc)
cargo=$(command -v cargo)

so=$(build_glue stable "$cargo" "$rustc") || exit 1
probe=$(build_probe stable "$cargo" "$rustc" stream_probe) || exit 1
echo "[stable $("$rustc" --version | cut -d' ' -f2)]"
python3 "$SOURCE_DIR/tests/scripts/lib/expander_vs_rustc.py" --rustc "$rustc" \
  --extern "tamblor_sdk_macro=$so" --expand "$EXPAND" tables --probe "$probe" \
  --memory "$SOURCE_DIR/examples/modules/memory.rs" "$@" "$BUILD_DIR/expander_tables"
