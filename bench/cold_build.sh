#!/usr/bin/env bash
# Cold `cargo build` of the example module (debug and release, -j2 and all
# cores) with our macro and with a syn-based baseline, and the share of the
# C++ library's compile; the macros as path dependencies or (--source
# registry) as packages from a directory source. Needs Debian's syn, quote
# and proc-macro2 sources (librust-syn-dev and friends). Options: see
# bench/rust/cold_build.py --help.
set -euo pipefail
exec python3 "$(dirname "$0")/rust/cold_build.py" "$@"
