#!/usr/bin/env bash
# Throughput and peak memory of tamblor-expand on a large generated file:
# MEGABYTES of Rust (default 50) with HANDLERS handlers (default 5000) spread
# through ordinary code (bench/gen_large_source.py). Reports, for a full
# expansion to /dev/null and for --check, the best wall time of RUNS runs
# (default 5) as MB/s, and the peak resident memory (/usr/bin/time -v) as a
# multiple of the input's size.
#
# Usage: bench/expand_throughput.sh [TAMBLOR_EXPAND] [MEGABYTES] [HANDLERS] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
expand=${1:-$here/../build/default/tamblor-expand}
megabytes=${2:-50}
handlers=${3:-5000}
runs=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/large.rs
python3 "$here/gen_large_source.py" "$src" "$megabytes" "$handlers"
bytes=$(stat -c %s "$src")
found=$(grep -c 'invocation_handler' "$src" || true)
echo "input: $bytes bytes, $((found - 1)) handlers"

now_ns() { date +%s%N; }
for mode in expand check; do
  args=()
  [ "$mode" = check ] && args=(--check)
  best=
  for ((i = 0; i < runs; ++i)); do
    t0=$(now_ns)
    "$expand" "${args[@]}" "$src" >/dev/null
    t=$(($(now_ns) - t0))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  /usr/bin/time -v "$expand" "${args[@]}" "$src" 2>"$work/time.txt" >/dev/null
  rss_kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
  awk -v b="$bytes" -v ns="$best" -v kb="$rss_kb" -v m="$mode" 'BEGIN {
    printf "%-7s best %.3f s  %.0f MB/s  peak memory %.1f MB (%.2f x input)\n",
      m, ns / 1e9, b / 1e6 / (ns / 1e9), kb / 1024, kb * 1024 / b }'
done
