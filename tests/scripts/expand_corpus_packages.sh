#!/bin/bash
# Package mode on real packages: every crate source package under Debian's
# registry (scripts/setup.sh --tests installs them) is checked by
# `tamblor-expand --check` in package mode, which must report nothing (but
# for a module whose file a build script's configuration names, which it
# says it does not expand), and printed whole, which must parse as the
# crate's edition (`rustc +nightly -Zparse-crate-root-only`, when a nightly
# toolchain is installed). Skips when the sources or cargo are not there.
set -u
EXPAND=$(realpath "${TAMBLOR_EXPAND_BIN:?TAMBLOR_EXPAND_BIN is not set}")
corpus=${TAMBLOR_RUST_CORPUS:-/usr/share/cargo/registry}
if [ ! -d "$corpus" ]; then
  echo "SKIPPED: no crate sources under $corpus"
  exit 77
fi
for program in cargo python3; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIPPED: $program is not on PATH"
    exit 77
  fi
done
parse=1
if ! rustc +nightly --version >/dev/null 2>&1; then
  echo "note: no nightly toolchain; the printed crates are not parsed"
  parse=0
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
packages=0
for package in "$corpus"/*/; do
  [ -f "$package/Cargo.toml" ] || continue
  name=$(basename "$package")
  packages=$((packages + 1))
  (cd "$package" && "$EXPAND" --check) >/dev/null 2>"$dir/err.txt"
  status=$?
  grep -v -e "is not expanded: its file is named by configuration that the package's build script" \
    "$dir/err.txt" | grep -q '^\(error\|warning\)' && status=1
  if [ "$status" -ne 0 ]; then
    failures=$((failures + 1))
    echo "FAILED $name: --check reports:"
    head -8 "$dir/err.txt" | sed 's/^/    /'
    continue
  fi
  if ! (cd "$package" && "$EXPAND") >"$dir/crate.rs" 2>"$dir/err.txt"; then
    failures=$((failures + 1))
    echo "FAILED $name: printing the crate: $(head -3 "$dir/err.txt")"
    continue
  fi
  [ "$parse" -eq 1 ] || continue
  edition=$(cd "$package" && cargo metadata --offline --no-deps --format-version 1 2>/dev/null |
    python3 -c 'import json, sys
p = json.load(sys.stdin)["packages"][0]
libs = [t for t in p["targets"] if set(t["kind"]) & {"lib", "rlib", "proc-macro"}]
print((libs or p["targets"])[0]["edition"])' 2>/dev/null)
  if ! rustc +nightly -Zparse-crate-root-only --edition "${edition:-2021}" "$dir/crate.rs" \
      -o "$dir/out" 2>"$dir/err.txt"; then
    failures=$((failures + 1))
    echo "FAILED $name: the printed crate does not parse as edition $edition:"
    grep -m1 -A4 '^error' "$dir/err.txt" | sed 's/^/    /'
  fi
done
echo "$packages packages, $failures failed"
[ "$failures" -eq 0 ]
