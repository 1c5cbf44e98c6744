#!/usr/bin/env bash
# The expander's two large-input figures, measured side by side in one run:
# - `--tokens` on MEGABYTES (default 50) of generated code: the peak resident
#   memory less the input's size, per token tree;
# - one handler whose body is BODY_MEGABYTES (default 100) of statements
#   through `--check`: the peak memory as a multiple of the input's size, and
#   the median wall time of RUNS runs (default 5) against the median of the
#   compiler's own parse of the same file (`rustc +nightly
#   -Zparse-crate-root-only`), the two run in turns.
# Needs /usr/bin/time and, for the comparison, rustup's nightly toolchain.
#
# Usage: bench/expand_large_inputs.sh [TAMBLOR_EXPAND] [MEGABYTES] [BODY_MEGABYTES] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
expand=${1:-$here/../build/default/tamblor-expand}
megabytes=${2:-50}
body_megabytes=${3:-100}
runs=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "$(nproc) cores"

# peak_kb FILE: the peak resident memory that /usr/bin/time -v wrote to FILE.
peak_kb() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
# seconds COMMAND...: the wall time of one run, output discarded.
seconds() {
  local t0
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  echo $(($(date +%s%N) - t0))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

src=$work/large.rs
python3 "$here/gen_large_source.py" "$src" "$megabytes"
bytes=$(stat -c %s "$src")
/usr/bin/time -v "$expand" --tokens "$src" 2>"$work/time.txt" |
  awk '$1 != "end" { n++ } END { print n }' >"$work/trees.txt"
trees=$(cat "$work/trees.txt")
awk -v b="$bytes" -v kb="$(peak_kb "$work/time.txt")" -v n="$trees" 'BEGIN {
  printf "--tokens: %d bytes, %d token trees, peak %.1f MB: %.1f bytes a tree beyond the input\n",
    b, n, kb / 1024, (kb * 1024 - b) / n }'

body=$work/body.rs
python3 "$here/gen_large_source.py" --body "$body" "$body_megabytes"
bytes=$(stat -c %s "$body")
/usr/bin/time -v "$expand" --check "$body" 2>"$work/time.txt" >/dev/null
awk -v b="$bytes" -v kb="$(peak_kb "$work/time.txt")" 'BEGIN {
  printf "--check on one %d-byte body: peak %.1f MB, %.2f x the input\n", b, kb / 1024, kb * 1024 / b }'
rustc=(rustc +nightly -Zparse-crate-root-only)
if ! "${rustc[@]}" "$body" >/dev/null 2>&1; then
  echo "the compiler's parse is not available (rustup's nightly toolchain): no time ratio"
  exit 0
fi
: >"$work/ours.txt"
: >"$work/theirs.txt"
for ((i = 0; i < runs; ++i)); do
  seconds "$expand" --check "$body" >>"$work/ours.txt"
  seconds "${rustc[@]}" "$body" >>"$work/theirs.txt"
done
ours=$(median <"$work/ours.txt")
theirs=$(median <"$work/theirs.txt")
awk -v a="$ours" -v b="$theirs" -v r="$runs" 'BEGIN {
  printf "--check %.2f s, rustc -Zparse-crate-root-only %.2f s (medians of %d): %.3f x\n",
    a / 1e9, b / 1e9, r, a / b }'
