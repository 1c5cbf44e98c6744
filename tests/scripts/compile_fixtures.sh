#!/bin/bash
# Compile-fixture harness: every tests/fixtures/pass/*.rs must compile, every
# tests/fixtures/fail/*.rs must give exactly the errors its comments expect
# (see lib/run_fixtures.py), with each supported compiler.
set -u
source "$(dirname "$0")/lib/toolchains.sh"

status=0
while read -r name cargo rustc; do
  if [ "$cargo" = "-" ]; then
    echo "SKIPPED [$name]: $(missing_toolchain_reason)"
    continue
  fi
  so=$(build_glue "$name" "$cargo" "$rustc") || { status=1; continue; }
  python3 "$SOURCE_DIR/tests/scripts/lib/run_fixtures.py" --rustc "$rustc" \
    --extern "tamblor_sdk_macro=$so" --label "$name $("$rustc" --version | cut -d' ' -f2)" \
    "$SOURCE_DIR/tests/fixtures/pass" "$SOURCE_DIR/tests/fixtures/fail" || status=1
done < <(toolchains)
exit $status
