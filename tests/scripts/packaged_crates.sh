#!/bin/bash
# The crates as module authors get them, with no checkout of the repository
# beside them:
# - `cargo package` of the crates' workspace succeeds, verification builds
#   included, with no warning but the one for the repository and homepage
#   they do not have yet; the manifests carry the metadata a registry shows
#   (licence, description, README, keywords, categories, the oldest tested
#   Rust), and the macro's .crate holds every file of the C++ folders that
#   build.rs compiles and the docs that its rustdoc includes, as plain files,
#   and each .crate its README and both licence files;
# - `cargo publish --dry-run` of the workspace against a registry of our own
#   (a git index in a scratch directory) passes with no other warning;
# - a module depending on `tamblor_sdk_macro = "0.1"` from a directory source
#   made of those .crate files builds offline with each supported toolchain,
#   build.rs reads nothing outside its package, and the module's `invoke`
#   answers the native host;
# - a module with a git dependency on the repository, `cargo vendor`ed, builds
#   offline from the vendored copy alone (the git repository and cargo's copy
#   of it removed) and answers the host; its own `src` is where a build
#   script reading `../../src` would look.
set -u
source "$(dirname "$0")/lib/toolchains.sh"
source "$(dirname "$0")/lib/checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stable_cargo=$(command -v cargo)

# only_allowed_warnings LOG: every warning in LOG, cargo's, the compiler's or
# the build script's, is one that publishing allows: that the crates name no
# repository or homepage (there is none yet; cargo names `documentation` in
# the same message), or that a dry run uploads nothing.
only_allowed_warnings() {
  local others allowed
  allowed='manifest has no documentation, homepage or repository|aborting upload due to dry run'
  others=$(grep '^warning' "$1" | grep -vxE "warning: ($allowed)")
  [ -z "$others" ] || { echo "$others"; return 1; }
}

# 1. Package both crates, dependencies first, each verified by a build.
packaged=$work/package-target/package
package() {
  cargo package --workspace --offline --allow-dirty \
    --manifest-path "$SOURCE_DIR/crates/Cargo.toml" --target-dir "$work/package-target" \
    >"$work/package.log" 2>&1 || { cat "$work/package.log"; return 1; }
}
check "cargo package --workspace, verification included" package
check "cargo package warns of nothing but the missing repository and homepage" \
  only_allowed_warnings "$work/package.log"
macro_crate=$(ls "$packaged"/tamblor_sdk_macro-[0-9]*.crate 2>/dev/null | head -1)
[ -n "$macro_crate" ] || { echo "FAILED: no packaged crate"; exit 1; }

# The metadata a registry shows, as cargo reads it. rust-version is the
# version that the README states and, when Debian's toolchain is installed,
# the one the tests build with as the oldest.
has_metadata() {
  local oldest=""
  if [ -x /usr/bin/rustc ]; then
    oldest=$(/usr/bin/rustc --version | sed -E 's/^rustc ([0-9]+\.[0-9]+).*/\1/')
  fi
  cargo metadata --offline --no-deps --format-version 1 \
    --manifest-path "$SOURCE_DIR/crates/Cargo.toml" >"$work/metadata.json" || return 1
  python3 - "$work/metadata.json" "$SOURCE_DIR/README.md" "$oldest" <<'PY'
import json, re, sys
metadata, readme, oldest = sys.argv[1], sys.argv[2], sys.argv[3]
stated = re.search(r'rust-version = "([0-9.]+)"', open(readme, encoding="utf-8").read())
problems = []
for p in json.load(open(metadata))["packages"]:
    def bad(what):
        problems.append(f"{p['name']}: {what}")
    if p.get("license") != "MIT OR Apache-2.0":
        bad(f"license is {p.get('license')!r}, not 'MIT OR Apache-2.0'")
    for field in ("description", "readme", "rust_version"):
        if not p.get(field):
            bad(f"no {field}")
    # What a registry accepts: at most five keywords of at most 20
    # characters, letters, digits, `_` and `-`, starting with a letter.
    keywords = p.get("keywords") or []
    if not 1 <= len(keywords) <= 5:
        bad(f"{len(keywords)} keywords")
    for k in keywords:
        if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_-]{0,19}", k):
            bad(f"keyword {k!r}")
    if not p.get("categories"):
        bad("no categories")
    rv = p.get("rust_version")
    if not stated or rv != stated.group(1):
        bad(f"rust-version {rv} is not the README's")
    if oldest and rv != oldest:
        bad(f"rust-version {rv} is not the oldest tested toolchain's, {oldest}")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
PY
}
check "the manifests carry a registry's metadata" has_metadata

# Each .crate holds its README and both licence files, as regular files.
holds_readme_and_licences() {
  local crate root f missing=0
  for crate in "$packaged"/*.crate; do
    root=$(basename "$crate" .crate)
    for f in README.md LICENSE-MIT LICENSE-APACHE; do
      tar tvzf "$crate" | grep -qE "^-[^ ]* .* $root/$f\$" || { echo "not packaged: $root/$f"; missing=1; }
    done
  done
  return $missing
}
check "each .crate holds its README and the licence files" holds_readme_and_licences

# 2. `cargo publish --dry-run` against a registry of our own: a git index in
# the scratch directory, which is also where the macro's dependency on the
# glue crate resolves (cargo takes the workspace's own crates for it).
publish_dry_run() {
  local index=$work/index home=$work/publish-home
  mkdir -p "$index" "$home"
  printf '{"dl":"file://%s/dl/{crate}-{version}.crate","api":"file://%s/api"}' \
    "$work" "$work" >"$index/config.json"
  git -C "$index" init -q && git -C "$index" add config.json &&
    git -C "$index" -c user.name=test -c user.email=test@localhost commit -qm index || return 1
  cat >"$home/config.toml" <<TOML
[registries.local]
index = "file://$index"

[source.crates-io]
replace-with = "local-index"

[source.local-index]
registry = "file://$index"
TOML
  CARGO_HOME=$home cargo publish --dry-run --workspace --allow-dirty --registry local \
    --manifest-path "$SOURCE_DIR/crates/Cargo.toml" --target-dir "$work/publish-target" \
    >"$work/publish.log" 2>&1 || { cat "$work/publish.log"; return 1; }
  only_allowed_warnings "$work/publish.log"
}
if command -v git >/dev/null; then
  check "cargo publish --dry-run to a local registry, with no other warning" publish_dry_run
else
  echo "SKIPPED cargo publish --dry-run: git is not installed, for the registry's index"
fi

# The .crate's cpp/ holds exactly the layer manifest and the files of the
# folders it marks as the macro's (those build.rs compiles), all of them
# regular files; and the docs the rustdoc includes.
holds_sources() {
  local root want have layer f
  root=$(basename "$macro_crate" .crate)
  want=$({
    echo "cpp/layers.txt"
    for layer in $(awk '$1 ~ /^[0-9]+$/ && $4 == "macro" { print $2 }' "$SOURCE_DIR/src/layers.txt"); do
      for f in "$SOURCE_DIR/src/$layer"/*; do
        [ -f "$f" ] && echo "cpp/$layer/$(basename "$f")"
      done
    done
  } | sort)
  have=$(tar tvzf "$macro_crate" | awk -v root="$root/" '
    { path = $NF; sub("^" root, "", path) }
    path ~ /^cpp\// { if ($1 !~ /^-/) path = path " (not a regular file)"; print path }' | sort)
  if [ "$want" != "$have" ]; then
    diff <(echo "$want") <(echo "$have") | sed -n 's/^< /not packaged: /p; s/^> /packaged but not compiled: /p'
    return 1
  fi
  tar tvzf "$macro_crate" | grep -qE "^-[^ ]* .* $root/docs/diagnostics.md\$" ||
    { echo "not packaged: docs/diagnostics.md"; return 1; }
}
check "the .crate holds exactly the C++ sources build.rs compiles, and the included docs" holds_sources

c++ -std=c++20 -O1 "$SOURCE_DIR/examples/host/host.cc" -o "$work/host" -ldl ||
  { echo "FAILED: building the native host"; exit 1; }

# write_module DIR DEPENDENCY: a cdylib module with one handler.
write_module() {
  mkdir -p "$1/src"
  cat >"$1/Cargo.toml" <<TOML
[package]
name = "module"
version = "0.1.0"
edition = "2021"

[lib]
crate-type = ["cdylib"]

[dependencies]
$2

[workspace]
TOML
  cp "$SOURCE_DIR/examples/modules/memory.rs" "$1/src/memory.rs"
  cat >"$1/src/lib.rs" <<'RS'
mod memory;

use std::sync::atomic::{AtomicU32, Ordering};
use tamblor_sdk_macro::invocation_handler;

static INIT_CALLS: AtomicU32 = AtomicU32::new(0);

fn setup() {
    INIT_CALLS.fetch_add(1, Ordering::SeqCst);
}

#[no_mangle]
pub extern "C" fn init_calls() -> u32 {
    INIT_CALLS.load(Ordering::SeqCst)
}

#[invocation_handler(init_fn = setup)]
fn greeting(name: String) -> String {
    format!("Hello, {}!", name)
}
RS
}

# answers DIR: the module built in DIR/target answers the host.
answers() {
  local got want=$'Ada -> Hello, Ada!\nGrace -> Hello, Grace!\ninit ran 1 time over 2 calls'
  got=$("$work/host" "$1/target/release/libmodule.so" Ada Grace 2>&1)
  [ "$got" = "$want" ] || { echo "the host got: $got"; return 1; }
}

# build_module NAME CARGO RUSTC DIR: an offline release build, in DIR, whose
# .cargo/config.toml cargo reads from there.
build_module() {
  (cd "$4" && RUSTC=$3 "$2" build --offline --release --quiet --target-dir "$4/target")
}

# 3. A directory source of the packaged crates, as a registry mirror gives them.
registry=$work/registry
mkdir -p "$registry"
for crate in "$packaged"/*.crate; do
  tar xzf "$crate" -C "$registry"
  printf '{"files":{},"package":"%s"}' "$(sha256sum "$crate" | cut -d' ' -f1)" \
    >"$registry/$(basename "$crate" .crate)/.cargo-checksum.json"
done

# Every path build.rs watches is inside its package.
reads_only_its_package() {
  local output outside
  output=$(ls "$1"/target/release/build/tamblor_sdk_macro-*/output 2>/dev/null | head -1)
  [ -n "$output" ] || { echo "no build-script output"; return 1; }
  outside=$(grep '^cargo:rerun-if-changed=' "$output" | grep -v "=$2/" || true)
  [ -z "$outside" ] || { echo "watched outside its package: $outside"; return 1; }
}

while read -r name cargo rustc; do
  if [ "$cargo" = "-" ]; then
    echo "SKIPPED [$name]: $(missing_toolchain_reason)"
    continue
  fi
  dir=$work/registry-module-$name
  write_module "$dir" 'tamblor_sdk_macro = "0.1"'
  mkdir -p "$dir/.cargo"
  cat >"$dir/.cargo/config.toml" <<TOML
[source.crates-io]
replace-with = "packaged"

[source.packaged]
directory = "$registry"
TOML
  label="$name $("$rustc" --version | cut -d' ' -f2)"
  if check "[$label] a module builds from the packaged crates" build_module "$name" "$cargo" "$rustc" "$dir"; then
    check "[$label] build.rs reads only its package" reads_only_its_package "$dir" \
      "$(cd "$registry" && pwd -P)/$(basename "$macro_crate" .crate)"
    check "[$label] the module's invoke answers the host" answers "$dir"
  fi
done < <(toolchains)

# 4. A git dependency, vendored. The repository is the working tree as it
# stands, committed into a scratch repository.
repo=$work/repo
mkdir -p "$repo"
snapshot() {
  (cd "$SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
    done | tar --null -T - -cf -) | tar -xf - -C "$repo" &&
    git -C "$repo" init -q && git -C "$repo" add -A &&
    git -C "$repo" -c user.name=test -c user.email=test@localhost commit -qm snapshot
}
if ! command -v git >/dev/null || ! git -C "$SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1; then
  echo "SKIPPED the vendored git dependency: $SOURCE_DIR is not a git checkout"
elif check "a snapshot of the working tree as a git repository" snapshot; then
  dir=$work/vendored-module
  write_module "$dir" "tamblor_sdk_macro = { git = \"file://$repo\" }"
  mkdir -p "$dir/.cargo"
  vendor() {
    # The configuration that uses the vendored copy is what it prints.
    CARGO_HOME=$work/cargo-home cargo vendor --manifest-path "$dir/Cargo.toml" "$dir/vendor" \
      >"$dir/.cargo/config.toml" 2>"$work/vendor.log" || { cat "$work/vendor.log"; return 1; }
    grep -q 'replace-with = "vendored-sources"' "$dir/.cargo/config.toml" &&
      [ -d "$dir/vendor/tamblor_sdk_macro/cpp" ] && [ ! -L "$dir/vendor/tamblor_sdk_macro/cpp" ]
  }
  if check "cargo vendor copies the git dependency with its C++ sources" vendor; then
    rm -rf "$repo" "$work/cargo-home"
    if check "the vendored module builds offline" build_module stable "$stable_cargo" "$(command -v rustc)" "$dir"; then
      check "the vendored build.rs reads only its package" reads_only_its_package "$dir" \
        "$dir/vendor/tamblor_sdk_macro"
      check "the vendored module's invoke answers the host" answers "$dir"
    fi
  fi
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
