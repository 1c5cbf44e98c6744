#!/bin/bash
# tamblor-expand's package mode against cargo: generated packages (module
# trees with #[path] and cfg'd modules, features and defaults, tests,
# renamed dependencies, aliases, editions 2015-2024) are built by cargo with
# the macro crate as a path dependency and checked by
# `tamblor-expand --check`: the same first error (message and position), or
# both silent; the printed crate of each silent one builds as its edition
# (lib/package_cases.py). The packages stay in $BUILD_DIR/package_cases/.
# Skips when cargo or python3 is not on PATH. By hand:
#   TAMBLOR_BUILD_DIR=build/default bash tests/scripts/expand_packages.sh [--only REGEX]
set -u
source "$(dirname "$0")/lib/toolchains.sh"
for program in cargo rustc python3; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIPPED: $program is not on PATH (rustup installs rustc and cargo)"
    exit 77
  fi
done
EXPAND=$(realpath "${TAMBLOR_EXPAND_BIN:-$BUILD_DIR/tamblor-expand}")
exec python3 "$SOURCE_DIR/tests/scripts/lib/package_cases.py" --expand "$EXPAND" \
  --macro-crate "$SOURCE_DIR/crates/tamblor_sdk_macro" "$@" "$BUILD_DIR/package_cases"
