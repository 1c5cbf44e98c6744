#!/bin/bash
# tamblor-expand against the compiler on generated tables of items
# (lib/expander_tables.py: qualifier orders, item positions, item-position
# macro calls, const generic blocks, cfg forms, editions, statements and
# broken inputs, attribute forms). Each case is compiled by the compiler on
# PATH with the macro and with an identity macro (tools/stream_probe), and
# run through `tamblor-expand --check --error-format=json`, plain and with
# --streams: the first errors (message, line, column), the items handed to
# the macro and the compiled expansion must agree (lib/expander_vs_rustc.py,
# `tables`). The cases stay in $BUILD_DIR/expander_tables/cases/.
#
# Kept out of CTest (which runs tests/scripts/*.sh) while the expander
# disagrees; `git mv` it to tests/scripts/ to make it a test. Run by hand:
#   TAMBLOR_BUILD_DIR=build/default bash tests/scripts/lib/expand_differential.sh \
#     [--only REGEX] [--catalogue FILE] [--verbose]
set -u
here=$(cd "$(dirname "$0")" && pwd)
LIB=$here/lib
[ -f "$LIB/toolchains.sh" ] || LIB=$here
source "$LIB/toolchains.sh"
EXPAND=${TAMBLOR_EXPAND_BIN:-$BUILD_DIR/tamblor-expand}
rustc=$(command -v rustc)
cargo=$(command -v cargo)

so=$(build_glue stable "$cargo" "$rustc") || exit 1
probe_target=$CARGO_OUT/stream_probe-stable
if ! "$cargo" build --offline --quiet --manifest-path "$SOURCE_DIR/tools/stream_probe/Cargo.toml" \
    --target-dir "$probe_target"; then
  echo "FAILED: building the stream probe"
  exit 1
fi
echo "[stable $("$rustc" --version | cut -d' ' -f2)]"
python3 "$LIB/expander_vs_rustc.py" --rustc "$rustc" --extern "tamblor_sdk_macro=$so" \
  --expand "$EXPAND" tables --probe "$probe_target/debug/libstream_probe.so" \
  --memory "$SOURCE_DIR/examples/modules/memory.rs" "$@" "$BUILD_DIR/expander_tables"
