# The Debian 12 packages the project uses, by purpose; scripts/setup.sh
# installs them, the tests only check for them. Source it.

# The build: CMake, Ninja, GCC, Clang, Python, GoogleTest, Google Benchmark,
# and toml++ (header-only) for tamblor-expand's reading of Cargo.toml.
BUILD_PACKAGES=(cmake ninja-build g++ clang python3 libgtest-dev libgmock-dev libbenchmark-dev
  libtomlplusplus-dev)
# The tests' tools: Debian's Rust (the oldest supported toolchain) with its
# wasm32 standard library and the wasm linker its rust-lld points to;
# valgrind; clang's fuzzer runtime; git for the vendoring test; pkg-config
# for the installed library's .pc file; ccache for build.rs under a
# compiler wrapper.
TEST_PACKAGES=(rustc cargo libstd-rust-dev-wasm32 lld-14 valgrind libclang-rt-dev git pkg-config
  ccache)
# Node.js runs the wasm modules; any node on PATH will do.
command -v node >/dev/null || TEST_PACKAGES+=(nodejs)
# Crate sources under /usr/share/cargo/registry: the corpus that the lexer,
# the syntax reader and the expander are compared on.
CORPUS_PACKAGES=(librust-syn-dev librust-serde-dev librust-serde-derive-dev librust-proc-macro2-dev
  librust-quote-dev librust-regex-dev librust-regex-syntax-dev librust-nom-dev
  librust-futures-util-dev librust-libc-dev librust-rand-dev librust-clap-dev
  librust-hashbrown-dev librust-itertools-dev librust-tokio-dev)

have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# missing_packages PACKAGE...: prints those that are not installed.
missing_packages() {
  local p
  for p in "$@"; do have_package "$p" || echo "$p"; done
}
