#!/bin/bash
# The user documentation's examples, with each supported compiler:
# - `cargo test --doc` on the glue crate: every example of its rustdoc (which
#   includes docs/diagnostics.md) compiles, runs or fails as marked;
# - every `compile_fail` example fails with exactly the errors that its
#   `// error at` lines name, message and position (lib/doc_examples.py turns
#   the examples into fixtures for lib/run_fixtures.py);
# - the expansions shown in the rustdoc are the macro's output;
# - `cargo doc` of both crates builds offline without warnings, rustdoc's
#   own lints all on; with the stable toolchain, every link of the pages
#   stays in the crate's docs or goes to the standard library's, and no page
#   names a path of the repository that a registry user does not have.
# And once: the catalogue names every message the macro raises, and the
# crates' READMEs, which a registry shows, link nothing outside themselves.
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
CRATES=("$SOURCE_DIR/crates/tamblor_sdk_macro" "$SOURCE_DIR/crates/tamblor_sdk_macro_glue")
if python3 "$SOURCE_DIR/tests/scripts/lib/registry_docs.py" readme --repo "$SOURCE_DIR" \
  "${CRATES[@]}"; then
  echo "ok the crates' READMEs need nothing of the repository"
else
  failed "the crates' READMEs"
fi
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
  if RUSTC=$rustc RUSTDOC=$rustdoc RUSTDOCFLAGS="-D warnings -W rustdoc::all" "$cargo" doc \
    --offline --quiet --no-deps -p tamblor_sdk_macro -p tamblor_sdk_macro_glue \
    --manifest-path "$GLUE_MANIFEST" --target-dir "$target"; then
    echo "ok [$label] cargo doc, no warnings"
    if [ "$name" = stable ]; then
      if python3 "$SOURCE_DIR/tests/scripts/lib/registry_docs.py" rustdoc --repo "$SOURCE_DIR" \
        "$target/doc" "${CRATES[@]}"; then
        echo "ok [$label] the rustdoc's links stay in the crates' docs or the standard library's"
      else
        failed "[$label] the rustdoc's links"
      fi
    fi
  else
    failed "[$label] cargo doc"
  fi
done < <(toolchains)

exit $status
