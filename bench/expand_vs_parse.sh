#!/usr/bin/env bash
# tamblor-expand's full expansion of a large generated file (to /dev/null)
# against the compiler's parse of the same file (`rustc +nightly
# -Zparse-crate-root-only`), measured side by side in one run: RUNS rounds
# (default 7), each running both in turn; the medians of the wall times, as
# a ratio, and the expander's peak resident memory as a multiple of the
# input's size. The input is MEGABYTES (default 50) of ordinary code with
# HANDLERS handlers (default 2000), bench/gen_large_source.py's file; with
# --mention-comments, its impl bodies name the macro in a comment and a
# string. FILE instead measures that file. With --baseline, another build
# of the expander (an earlier commit's) is measured in the same rounds.
# Needs /usr/bin/time and rustup's nightly toolchain.
#
# Usage: bench/expand_vs_parse.sh [--mention-comments] [--file FILE] [--expand TAMBLOR_EXPAND]
#                                 [--baseline TAMBLOR_EXPAND] [--runs RUNS] [MEGABYTES] [HANDLERS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
expand=$here/../build/default/tamblor-expand
runs=7
file=
baseline=
gen_args=()
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --mention-comments) gen_args+=(--mention-comments) ;;
    --file) file=$2; shift ;;
    --expand) expand=$2; shift ;;
    --baseline) baseline=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) positional+=("$1") ;;
  esac
  shift
done
megabytes=${positional[0]:-50}
handlers=${positional[1]:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -z "$file" ]; then
  file=$work/large.rs
  python3 "$here/gen_large_source.py" "${gen_args[@]}" "$file" "$megabytes" "$handlers"
fi
bytes=$(stat -c %s "$file")
rustc=(rustc +nightly -Zparse-crate-root-only)
if ! "${rustc[@]}" "$file" >/dev/null 2>&1; then
  echo "the compiler's parse is not available (rustup's nightly toolchain), or it refuses the file"
  exit 1
fi

# seconds COMMAND...: the wall time of one run in nanoseconds, output discarded.
seconds() {
  local t0
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  echo $(($(date +%s%N) - t0))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/ours.txt"
: >"$work/base.txt"
: >"$work/theirs.txt"
: >"$work/peaks.txt"
: >"$work/base_peaks.txt"
for ((i = 0; i < runs; ++i)); do
  seconds "$expand" "$file" >>"$work/ours.txt"
  [ -n "$baseline" ] && seconds "$baseline" "$file" >>"$work/base.txt"
  seconds "${rustc[@]}" "$file" >>"$work/theirs.txt"
  /usr/bin/time -f %M "$expand" "$file" 2>>"$work/peaks.txt" >/dev/null
  [ -n "$baseline" ] && /usr/bin/time -f %M "$baseline" "$file" 2>>"$work/base_peaks.txt" >/dev/null
done
theirs=$(median <"$work/theirs.txt")
# report NAME TIMES PEAKS: one expander's figures against the compiler's.
report() {
  awk -v who="$1" -v a="$(median <"$2")" -v b="$theirs" -v r="$runs" -v kb="$(median <"$3")" \
    -v n="$bytes" 'BEGIN {
    printf "%s: %.3f s against rustc -Zparse-crate-root-only %.3f s (medians of %d): %.3f x; ",
      who, a / 1e9, b / 1e9, r, a / b
    printf "peak memory %.1f MB: %.2f x the input\n", kb / 1024, kb * 1024 / n }'
}
echo "$bytes bytes"
report "$expand" "$work/ours.txt" "$work/peaks.txt"
[ -z "$baseline" ] || report "$baseline" "$work/base.txt" "$work/base_peaks.txt"
