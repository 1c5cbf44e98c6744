#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian 12 machine, and with
# --tests also everything the tests use (scripts/test.sh asks for that, so
# that no test installs anything while others run). Safe to run again: it
# installs only what is missing.
#   scripts/setup.sh [--tests]
set -euo pipefail
source "$(dirname "$0")/packages.sh"

wanted=("${BUILD_PACKAGES[@]}")
if [[ ${1:-} == --tests ]]; then
  wanted+=("${TEST_PACKAGES[@]}" "${CORPUS_PACKAGES[@]}")
fi
# shellcheck disable=SC2206
wanted+=(${TAMBLOR_EXTRA_PACKAGES:-})
mapfile -t need < <(missing_packages "${wanted[@]}")
if ((${#need[@]})); then
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  echo "setup: installing ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
command -v cargo >/dev/null || { echo "setup: cargo not found; install Rust with rustup" >&2; exit 1; }
