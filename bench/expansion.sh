#!/usr/bin/env bash
# Expansion cost inside the compiler: ours against an identity macro and a
# syn-based baseline, on one 100,000-token handler and on 1,000 handlers.
# Needs the nightly toolchain (for -Z time-passes) and Debian's syn, quote
# and proc-macro2 sources (librust-syn-dev and friends). Options: see
# bench/rust/expansion.py --help.
set -euo pipefail
exec python3 "$(dirname "$0")/rust/expansion.py" "$@"
