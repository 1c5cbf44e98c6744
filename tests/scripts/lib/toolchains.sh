# Shared by the scripts that drive cargo and rustc; source it.
#
# Two toolchains are tested: the one on PATH (rustup's stable) and Debian's
# packaged rustc/cargo in /usr/bin, the oldest supported. rustup's proxies
# come first on PATH, so Debian's are called by full path with RUSTC set, and
# each toolchain has its own target directory: a proc macro built by one
# compiler cannot be loaded by another.

SOURCE_DIR=${TAMBLOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}
BUILD_DIR=${TAMBLOR_BUILD_DIR:-$SOURCE_DIR/build/scripts}
GLUE_MANIFEST=$SOURCE_DIR/crates/tamblor_sdk_macro/Cargo.toml
# The proc-macro crate's token conversion, a path dependency of it.
TOKENS_MANIFEST=$SOURCE_DIR/crates/tamblor_sdk_macro_glue/Cargo.toml
CARGO_OUT=$BUILD_DIR/cargo

# The toolchains to test, as "name cargo rustc" lines; Debian's, when it is
# not installed, as "debian - -" (scripts/setup.sh installs it; tests only
# check, and say why they skip it: missing_toolchain_reason).
toolchains() {
  echo "stable $(command -v cargo) $(command -v rustc)"
  if [ -x /usr/bin/rustc ] && [ -x /usr/bin/cargo ]; then
    echo "debian /usr/bin/cargo /usr/bin/rustc"
  else
    echo "debian - -"
  fi
}

missing_toolchain_reason() {
  echo "Debian's rustc and cargo are not installed (scripts/setup.sh installs them)"
}

# build_glue NAME CARGO RUSTC: builds the glue crate offline into its own
# target directory; prints the path of the proc-macro library.
build_glue() {
  local name=$1 cargo=$2 rustc=$3
  local target=$CARGO_OUT/$name
  if ! RUSTC=$rustc "$cargo" build --offline --quiet --manifest-path "$GLUE_MANIFEST" \
      --target-dir "$target" >&2; then
    echo "FAILED: building the glue crate with $name ($("$rustc" --version))" >&2
    return 1
  fi
  echo "$target/debug/libtamblor_sdk_macro.so"
}

# build_probe NAME CARGO RUSTC PROBE: builds the probe crate tools/PROBE
# offline into its own target directory; prints the path of its library.
build_probe() {
  local name=$1 cargo=$2 rustc=$3 probe=$4
  local target=$CARGO_OUT/$probe-$name
  if ! RUSTC=$rustc "$cargo" build --offline --quiet \
      --manifest-path "$SOURCE_DIR/tools/$probe/Cargo.toml" --target-dir "$target" >&2; then
    echo "FAILED: building $probe with $name ($("$rustc" --version))" >&2
    return 1
  fi
  echo "$target/debug/lib$probe.so"
}
