#!/usr/bin/env bash
# Package mode on a generated package (bench/gen_package.py: MODULES module
# files, default 1,000, of MEGABYTES in all, default 50, 2,000 handlers,
# #[path] and cfg'd modules): the median wall time of RUNS runs (default 5)
# of `tamblor-expand --check` in the package against the median of the
# compiler's parse of the same files one by one, summed (`rustc +nightly
# -Zparse-crate-root-only FILE` for each file read), the two run in turns.
# Needs rustup's nightly toolchain for the comparison.
#
# Usage: bench/expand_package.sh [TAMBLOR_EXPAND] [MODULES] [MEGABYTES] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
expand=$(realpath "${1:-$here/../build/default/tamblor-expand}")
modules=${2:-1000}
megabytes=${3:-50}
runs=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "$(nproc) cores, load $(cut -d" " -f1-3 /proc/loadavg)"
# The macro crate beside the package, as its path dependency names it.
ln -s "$here/../crates/tamblor_sdk_macro" "$work/tamblor_sdk_macro"
python3 "$here/gen_package.py" "$work/package" "$modules" "$megabytes"
bytes=$(du -cb "$work"/package/src/*.rs "$work"/package/src/*/*.rs | tail -1 | cut -f1)
echo "$bytes bytes of module files"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours() {
  local t0
  t0=$(date +%s%N)
  # Its 2,000 handlers export `invoke` 2,000 times: that one error (status
  # 1) is expected; an unusable input (2) is not.
  local status=0
  (cd "$work/package" && "$expand" --check >/dev/null 2>"$work/err.txt") || status=$?
  if [ "$status" -gt 1 ] || grep -v "symbol \`invoke\` is already defined" "$work/err.txt" |
      grep -q '^error'; then
    echo "tamblor-expand --check failed:" >&2
    head "$work/err.txt" >&2
    exit 1
  fi
  echo $(($(date +%s%N) - t0))
}
# The files the crate reads: those of the modules that cfg leaves.
files=$(cd "$work/package" && find src -name '*.rs' | sort)
theirs() {
  local t0 f
  t0=$(date +%s%N)
  for f in $files; do
    rustc +nightly -Zparse-crate-root-only --edition 2021 "$work/package/$f" >/dev/null 2>&1
  done
  echo $(($(date +%s%N) - t0))
}
if ! rustc +nightly -Zparse-crate-root-only "$work/package/src/memory.rs" >/dev/null 2>&1; then
  echo "the compiler's parse is not available (rustup's nightly toolchain): ours only"
  for ((i = 0; i < runs; ++i)); do ours; done | median | awk '{ printf "--check %.3f s\n", $1 / 1e9 }'
  exit 0
fi
: >"$work/ours.txt"
: >"$work/theirs.txt"
for ((i = 0; i < runs; ++i)); do
  ours >>"$work/ours.txt"
  theirs >>"$work/theirs.txt"
done
a=$(median <"$work/ours.txt")
b=$(median <"$work/theirs.txt")
awk -v a="$a" -v b="$b" -v r="$runs" -v n="$(echo "$files" | wc -l)" 'BEGIN {
  printf "package mode --check %.3f s, rustc -Zparse-crate-root-only on the %d files %.2f s (medians of %d): %.4f x\n",
    a / 1e9, n, b / 1e9, r, a / b }'
