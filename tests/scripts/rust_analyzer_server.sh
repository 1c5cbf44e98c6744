#!/bin/bash
# The macro in an editor: rust-analyzer's proc-macro server, which the
# stable toolchain ships (libexec/rust-analyzer-proc-macro-srv), loads the
# macro built by that toolchain and expands it over its JSON protocol, driven
# by lib/ra_server.py: an accepted handler gives the handler and `invoke`
# with the handler's spans and delimiter spans kept, a refused one its
# compile_error! at the offending token, the same over a thousand calls.
# Skips when the toolchain has no server or the server speaks a protocol
# version the driver does not know.
set -u
source "$(dirname "$0")/lib/toolchains.sh"
EXPAND=${TAMBLOR_EXPAND_BIN:-$BUILD_DIR/tamblor-expand}

server=$(rustc --print sysroot)/libexec/rust-analyzer-proc-macro-srv
if [ ! -x "$server" ]; then
  echo "SKIPPED: $(rustc --version) has no $server"
  exit 77
fi
so=$(build_glue stable "$(command -v cargo)" "$(command -v rustc)") || exit 1
echo "$(RUST_ANALYZER_INTERNALS_DO_NOT_USE=1 "$server" --version 2>/dev/null || echo "$server"), $(rustc --version)"
python3 "$SOURCE_DIR/tests/scripts/lib/ra_server.py" "$server" "$so" "$EXPAND"
