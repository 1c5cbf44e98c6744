#!/bin/bash
# Reads every function item of Debian's packaged crate sources with the syntax
# reader and checks that each prints back into the same tokens. Installs the
# sources first when they are missing (Debian, as root); skips when they
# cannot be had.
set -u
corpus=/usr/share/cargo/registry
packages=(librust-syn-dev librust-serde-dev librust-serde-derive-dev librust-proc-macro2-dev
  librust-quote-dev librust-regex-dev librust-regex-syntax-dev librust-nom-dev
  librust-futures-util-dev librust-libc-dev librust-rand-dev librust-clap-dev
  librust-hashbrown-dev librust-itertools-dev librust-tokio-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  # Other tests may be installing packages at the same time: wait for the lock.
  apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null 2>&1
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    "${missing[@]}" >/dev/null 2>&1 || echo "note: could not install ${missing[*]}"
fi
if [ ! -d "$corpus" ]; then
  echo "SKIPPED: no crate sources under $corpus"
  exit 0
fi
TAMBLOR_RUST_CORPUS=$corpus exec "$TAMBLOR_BUILD_DIR/tests/corpus_test"
