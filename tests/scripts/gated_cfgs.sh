#!/bin/bash
# The configuration names that stable rustc refuses in `cfg` (the table
# in src/cli/cfg.cc), asked of the rustc on PATH: each one is refused with
# "`cfg(NAME)` is experimental and subject to change", and tamblor-expand
# --check reports that error at the same place; names it accepts (a few
# stable ones) are refused by neither. Skips when rustc is not on PATH.
set -u
EXPAND=$(realpath "${TAMBLOR_EXPAND_BIN:?TAMBLOR_EXPAND_BIN is not set}")
SOURCE_DIR=${TAMBLOR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if ! command -v rustc >/dev/null; then
  echo "SKIPPED: rustc is not on PATH"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mapfile -t gated < <(sed -n '/kGated\[\] = {/,/};/p' "$SOURCE_DIR/src/cli/cfg.cc" |
  grep -o '"[a-z0-9_]*"' | tr -d '"')
if [ "${#gated[@]}" -lt 10 ]; then
  echo "FAILED: the table of gated names was not found in src/cli/cfg.cc"
  exit 1
fi
failures=0
# first_error TOOL_OUTPUT: "LINE:COL: MESSAGE" of the first error.
first_error() {
  awk '/^error/ { sub(/^error(\[E[0-9]+\])?: /, ""); m = $0; next }
       m != "" && /-->/ { n = split($2, p, ":"); print p[n - 1] ":" p[n] ": " m; exit }' "$1"
}
check() {
  local name=$1 expect_gated=$2
  printf 'use tamblor_sdk_macro::invocation_handler;\n#[cfg(any(%s, not(%s)))]\npub fn f() {}\n' \
    "$name" "$name" >"$dir/c.rs"
  rustc --crate-type lib --edition 2021 "$dir/c.rs" -o "$dir/c.rlib" 2>"$dir/rustc.txt"
  "$EXPAND" --check --edition 2021 "$dir/c.rs" 2>"$dir/ours.txt"
  local theirs ours
  theirs=$(first_error "$dir/rustc.txt" | grep experimental)
  ours=$(first_error "$dir/ours.txt")
  if [ "$expect_gated" = 1 ] && [ -z "$theirs" ]; then
    failures=$((failures + 1))
    echo "FAILED $name: rustc does not refuse it; remove it from the table"
  elif [ "$expect_gated" = 0 ] && [ -n "$theirs" ]; then
    failures=$((failures + 1))
    echo "FAILED $name: rustc refuses it: $theirs"
  elif [ "$theirs" != "$ours" ]; then
    failures=$((failures + 1))
    echo "FAILED $name: rustc: '$theirs', tamblor-expand: '$ours'"
  fi
}
for name in "${gated[@]}"; do check "$name" 1; done
for name in panic target_abi target_has_atomic debug_assertions target_os miri doctest; do
  check "$name" 0
done
echo "${#gated[@]} gated names, $failures failed"
[ "$failures" -eq 0 ]
