#!/bin/bash
# Builds the Rust glue crate offline with each supported toolchain and uses
# it as a module author would: by `--extern` and as a path dependency. Checks
# that a second build does nothing, that build.rs watches every C++ file and
# that cargo shows the C++ compiler's warnings.
set -u
source "$(dirname "$0")/lib/toolchains.sh"
source "$(dirname "$0")/lib/checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A module crate with one handler and the runtime's `memory` module.
write_module() {  # write_module DIR
  mkdir -p "$1/src"
  cat > "$1/src/main.rs" <<'RS'
#![allow(dead_code)]
mod memory {
    pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> {
        Vec::new()
    }
    pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> {
        Err(())
    }
}

/// Greets.
#[tamblor_sdk_macro::invocation_handler]
fn greeting(name: String) -> String {
    format!("Hello, {}!", name)
}

fn main() {
    println!("{}", greeting("module".to_string()));
}
RS
}

nothing_rebuilt() {  # nothing_rebuilt CARGO RUSTC TARGET
  local log
  log=$(RUSTC=$2 "$1" build --offline -v --manifest-path "$GLUE_MANIFEST" --target-dir "$3" 2>&1)
  if grep -E "Compiling tamblor_sdk_macro|Running .*build-script" <<<"$log"; then return 1; fi
}

watches_every_source() {  # watches_every_source TARGET
  local output missing=0 f
  output=$(ls -t "$1"/debug/build/tamblor_sdk_macro-*/output 2>/dev/null | head -1)
  [ -n "$output" ] || { echo "no build-script output"; return 1; }
  for f in "$SOURCE_DIR"/src/{tokens,syntax,lib,macro_attr_parser,macro_input_parser,ffi}/*.{cc,h}; do
    [ -e "$f" ] || continue
    if ! grep -qxF "cargo:rerun-if-changed=$(realpath "$f")" "$output"; then
      echo "not watched: $f"
      missing=1
    fi
  done
  grep -qxF "cargo:rerun-if-env-changed=CXXFLAGS" "$output" || { echo "CXXFLAGS not watched"; missing=1; }
  # Only single-colon lines, which every supported cargo reads.
  if grep -q '^cargo::' "$output"; then echo "double-colon build-script line"; missing=1; fi
  return $missing
}

# The C++ compiler's warnings, shown by cargo: redefining NDEBUG, which the
# build script defines, warns in every unit, and cargo shows it once.
shows_compiler_warnings() {  # shows_compiler_warnings CARGO RUSTC TARGET
  local log n
  log=$(CXXFLAGS=-DNDEBUG=2 RUSTC=$2 "$1" build --offline --manifest-path "$GLUE_MANIFEST" \
    --target-dir "$3" 2>&1) || { echo "$log"; return 1; }
  n=$(grep -cE '^warning: .*NDEBUG.{1,2} (macro )?redefined' <<<"$log")
  [ "$n" -eq 1 ] || { echo "the warning came $n times:"; echo "$log" | head -20; return 1; }
}

# A shared library may link with symbols left undefined, and one that is
# called only on a rare path would fail inside the compiler when called.
all_defined() {  # all_defined SO
  local undefined
  undefined=$(nm -D --undefined-only "$1" | grep -i tamblor)
  [ -z "$undefined" ] || { echo "$undefined" | c++filt; return 1; }
}

runs_with_extern() {  # runs_with_extern NAME RUSTC SO
  local dir=$work/extern-$1
  write_module "$dir"
  "$2" --edition 2021 --extern "tamblor_sdk_macro=$3" -o "$dir/module" "$dir/src/main.rs" &&
    [ "$("$dir/module")" = "Hello, module!" ]
}

runs_as_path_dependency() {  # runs_as_path_dependency NAME CARGO RUSTC
  local dir=$work/path-$1
  write_module "$dir"
  cat > "$dir/Cargo.toml" <<TOML
[package]
name = "module"
version = "0.1.0"
edition = "2021"

[dependencies]
tamblor_sdk_macro = { path = "$SOURCE_DIR/crates/tamblor_sdk_macro" }

[workspace]
TOML
  local out
  out=$(RUSTC=$3 "$2" run --offline --quiet --manifest-path "$dir/Cargo.toml" \
    --target-dir "$CARGO_OUT/consumer-$1") && [ "$out" = "Hello, module!" ]
}

while read -r name cargo rustc; do
  if [ "$cargo" = "-" ]; then
    echo "SKIPPED [$name]: $(missing_toolchain_reason)"
    continue
  fi
  echo "== $name: $("$rustc" --version), $("$cargo" --version)"
  target=$CARGO_OUT/$name
  start=$(date +%s%N)
  so=$(build_glue "$name" "$cargo" "$rustc")
  check "$name: glue crate builds offline ($((($(date +%s%N) - start) / 1000000)) ms)" test -f "$so"
  [ -f "$so" ] || continue
  check "$name: a second build rebuilds nothing" nothing_rebuilt "$cargo" "$rustc" "$target"
  check "$name: build.rs watches every C++ source and header" watches_every_source "$target"
  check "$name: cargo shows the C++ compiler's warnings, each once" \
    shows_compiler_warnings "$cargo" "$rustc" "$CARGO_OUT/warnings-$name"
  check "$name: the proc-macro library leaves none of the C++ library's symbols undefined" \
    all_defined "$so"
  check "$name: the glue's unit tests pass" \
    env RUSTC="$rustc" RUSTDOC="${rustc%/*}/rustdoc" "$cargo" test --offline --quiet --manifest-path "$GLUE_MANIFEST" \
    --target-dir "$target"
  check "$name: the token crate's unit tests pass" \
    env RUSTC="$rustc" RUSTDOC="${rustc%/*}/rustdoc" "$cargo" test --offline --quiet --manifest-path "$TOKENS_MANIFEST" \
    --target-dir "$target"
  check "$name: a crate compiled with --extern uses the macro" runs_with_extern "$name" "$rustc" "$so"
  check "$name: a crate with a path dependency uses the macro" \
    runs_as_path_dependency "$name" "$cargo" "$rustc"
done < <(toolchains)

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
