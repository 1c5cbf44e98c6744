#!/usr/bin/env bash
# Main job: builds the macro and the example module with cargo, builds the
# native host, and calls the module's `invoke` a few times.
set -euo pipefail
cd "$(dirname "$0")/.."
# rustup installs cargo here; a non-login shell may not have it on PATH.
if [[ -d ${HOME:-/root}/.cargo/bin ]]; then export PATH=${HOME:-/root}/.cargo/bin:$PATH; fi
scripts/setup.sh

out=build/example
mkdir -p "$out"
cargo build --offline --release --manifest-path examples/greeting/Cargo.toml \
  --target-dir "$out/target"
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -Werror examples/host/host.cc -o "$out/host" -ldl
"$out/host" "$out/target/release/libgreeting.so" "Ada" "Grace" "Linus"
