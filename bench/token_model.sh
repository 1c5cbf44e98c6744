#!/usr/bin/env bash
# The token model's figures (memory a token, lexing speed against
# proc-macro2, a 100 MiB handler body and a 50 MiB file against the
# compiler's parse, cold builds, cost per call, a million parameters), each
# against its baseline in one run, then a table. `--only NAME` runs one
# figure; options and figures: see bench/token_model.py --help and
# bench/README.md.
set -euo pipefail
exec python3 "$(dirname "$0")/token_model.py" "$@"
