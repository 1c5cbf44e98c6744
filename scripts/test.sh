#!/usr/bin/env bash
# Builds everything and runs every test: the C++ unit tests, the tests that
# drive the real compiler (and the fuzz targets, for a minute each), the same
# unit tests under valgrind's memcheck, and under ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
# rustup installs cargo here; a non-login shell may not have it on PATH.
if [[ -d ${HOME:-/root}/.cargo/bin ]]; then export PATH=${HOME:-/root}/.cargo/bin:$PATH; fi
scripts/setup.sh

cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default -j"$(nproc)"
scripts/memcheck.sh build/default

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize -j"$(nproc)"
