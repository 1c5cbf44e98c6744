#!/bin/bash
# Reads every function item of Debian's packaged crate sources with the syntax
# reader and checks that each prints back into the same tokens. Skips when
# the sources are not installed (scripts/setup.sh --tests installs them).
set -u
corpus=/usr/share/cargo/registry
# scripts/setup.sh --tests installs the crate sources; this only checks.
source "${TAMBLOR_SOURCE_DIR:-$(dirname "$0")/../..}/scripts/packages.sh"
missing=$(missing_packages "${CORPUS_PACKAGES[@]}" | tr '\n' ' ')
if [ -n "$missing" ]; then
  echo "note: not installed (scripts/setup.sh --tests installs them): $missing"
fi
if [ ! -d "$corpus" ]; then
  echo "SKIPPED: no crate sources under $corpus"
  exit 77
fi
TAMBLOR_RUST_CORPUS=$corpus exec "$TAMBLOR_BUILD_DIR/tests/corpus_test"
