#!/bin/bash
# Handlers whose signatures the compiler hands over although it refuses them
# later or in other editions (keywords of 2018 and later, deep nesting,
# syntax gated after parsing), compiled with the real macro under each
# supported compiler (see lib/reader_syntax.py).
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
  python3 "$SOURCE_DIR/tests/scripts/lib/reader_syntax.py" --rustc "$rustc" --macro "$so" \
    --probe "$probe" --label "$name $("$rustc" --version | cut -d' ' -f2)" || status=1
done < <(toolchains)
exit $status
