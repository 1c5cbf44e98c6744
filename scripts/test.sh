#!/usr/bin/env bash
# Builds everything and runs every test: the C++ unit tests, the tests that
# drive the real compiler (and the fuzz targets, for a minute each), the same
# unit tests under valgrind's memcheck, and under ASan + UBSan. Installs every
# package the tests use first (scripts/setup.sh --tests): the tests only check
# for them.
#   scripts/test.sh [-j N | --jobs N]     (or TAMBLOR_JOBS=N; default: nproc)
# N is the number of parallel compiles and of tests run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TAMBLOR_JOBS:-}
while (($#)); do
  case $1 in
    -j | --jobs) jobs=${2:-}; shift 2 || { echo "test.sh: $1 needs a number" >&2; exit 2; } ;;
    -j* ) jobs=${1#-j}; shift ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test.sh: unknown argument $1 (usage: scripts/test.sh [-j N])" >&2; exit 2 ;;
  esac
done
jobs=${jobs:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: the job count must be a positive number, not '$jobs'" >&2
  exit 2
fi
export TAMBLOR_JOBS=$jobs
# rustup installs cargo here; a non-login shell may not have it on PATH.
if [[ -d ${HOME:-/root}/.cargo/bin ]]; then export PATH=${HOME:-/root}/.cargo/bin:$PATH; fi
scripts/setup.sh --tests

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
scripts/memcheck.sh build/default

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
