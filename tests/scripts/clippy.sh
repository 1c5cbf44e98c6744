#!/bin/bash
# clippy, warnings denied, on all targets of every crate in the repository
# (the published crates, the examples, the probes, the benchmarks' macros),
# with the toolchain on PATH. Each crate is checked from its own folder, so
# that a folder's .cargo/config.toml applies as it does to its users.
set -u
source "$(dirname "$0")/lib/toolchains.sh"

if ! cargo clippy --version >/dev/null 2>&1; then
  echo "SKIPPED: cargo clippy is not installed (rustup component add clippy)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The Unicode table generator writes its tables when it is compiled.
export UNICODE_TABLES_OUT=$work/unicode_tables.inc

mapfile -t manifests < <(cd "$SOURCE_DIR" && find . \( -path ./build -o -name target -o -name .git \) \
  -prune -o -name Cargo.toml -print | LC_ALL=C sort)
failures=0
passes=0
for manifest in "${manifests[@]}"; do
  dir=$SOURCE_DIR/${manifest%/Cargo.toml}
  name=${manifest#./}
  name=${name%/Cargo.toml}
  grep -q '^\[package\]' "$dir/Cargo.toml" || continue
  # The baseline macros build on Debian's packaged crate sources.
  if grep -q 'directory = "/usr/share/cargo/registry"' "$dir/.cargo/config.toml" \
    "$dir/../.cargo/config.toml" 2>/dev/null && grep -q '^syn = ' "$dir/Cargo.toml" &&
    [ ! -d /usr/share/cargo/registry ]; then
    echo "SKIPPED $name: Debian's crate sources are not installed (scripts/setup.sh installs them)"
    continue
  fi
  if (cd "$dir" && cargo clippy --offline --quiet --all-targets --target-dir "$CARGO_OUT/clippy" \
    -- -D warnings) >"$work/log" 2>&1; then
    passes=$((passes + 1))
    echo "ok $name"
  else
    failures=$((failures + 1))
    echo "FAILED $name"
    sed 's/^/    /' "$work/log" | head -40
  fi
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
