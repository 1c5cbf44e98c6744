#!/bin/bash
# Handlers that macro_rules writes, each fragment kind in each signature
# position where the compiler takes it, compiled with the real macro under
# each supported compiler (see lib/macro_fragments.py).
set -u
source "$(dirname "$0")/lib/toolchains.sh"

status=0
while read -r name cargo rustc; do
  if [ "$cargo" = "-" ]; then
    echo "SKIPPED [$name]: $(missing_toolchain_reason)"
    continue
  fi
  so=$(build_glue "$name" "$cargo" "$rustc") || { status=1; continue; }
  probe=$(build_probe "$name" "$cargo" "$rustc" span_probe) || { status=1; continue; }
  python3 "$SOURCE_DIR/tests/scripts/lib/macro_fragments.py" --rustc "$rustc" --macro "$so" \
    --probe "$probe" --memory "$SOURCE_DIR/tests/fixtures/support/memory.rs" \
    --label "$name $("$rustc" --version | cut -d' ' -f2)" || status=1
done < <(toolchains)
exit $status
