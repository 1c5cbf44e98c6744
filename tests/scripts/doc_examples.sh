#!/bin/bash
# The user documentation's examples, with each supported compiler:
# - `cargo test --doc` on the glue crate: every example of its rustdoc (which
#   includes docs/diagnostics.md) compiles, runs or fails as marked;
# - every `compile_fail` example fails with exactly the errors that its
#   `// error at` lines name, message and position (lib/doc_examples.py turns
#   the examples into fixtures for lib/run_fixtures.py);
# - the expansions shown in the rustdoc are the macro's output;
# - `cargo doc` builds offline without warnings.
# And once: the catalogue names every message the macro raises.
set -u
source "$(dirname "$0")/lib/toolchains.sh"

DOCS=("$SOURCE_DIR/crates/tamblor_sdk_macro/src/lib.rs" "$SOURCE_DIR/docs/diagnostics.md")
HELPER=$SOURCE_DIR/tests/scripts/lib/doc_examples.py

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
failed() {
  echo "FAILED $*"
  status=1
}

python3 "$HELPER" catalogue "$SOURCE_DIR" || status=1
python3 "$HELPER" fixtures "$work/fixtures" "${DOCS[@]}" || status=1

while read -r name cargo rustc; do
  if [ "$cargo" = "-" ]; then
    echo "SKIPPED [$name]: $(missing_toolchain_reason)"
    continue
  fi
  # cargo takes rustdoc from PATH unless told: use the toolchain's own, which
  # can load the macro that its rustc built.
  rustdoc=${rustc%/*}/rustdoc
  label="$name $("$rustc" --version | cut -d' ' -f2)"
  so=$(build_glue "$name" "$cargo" "$rustc") || { status=1; continue; }
  target=$CARGO_OUT/$name

  if RUSTC=$rustc RUSTDOC=$rustdoc "$cargo" test --doc --offline --quiet \
    --manifest-path "$GLUE_MANIFEST" --target-dir "$target"; then
    echo "ok [$label] cargo test --doc"
  else
    failed "[$label] cargo test --doc"
  fi
  python3 "$SOURCE_DIR/tests/scripts/lib/run_fixtures.py" --rustc "$rustc" \
    --extern "tamblor_sdk_macro=$so" --label "$label" "$work/fixtures" || status=1
  python3 "$HELPER" expansions --rustc "$rustc" --extern "tamblor_sdk_macro=$so" "${DOCS[@]}" ||
    status=1
  if RUSTC=$rustc RUSTDOC=$rustdoc RUSTDOCFLAGS="-D warnings" "$cargo" doc --offline --quiet \
    --no-deps --manifest-path "$GLUE_MANIFEST" --target-dir "$target"; then
    echo "ok [$label] cargo doc, no warnings"
  else
    failed "[$label] cargo doc"
  fi
done < <(toolchains)

exit $status
