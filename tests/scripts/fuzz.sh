#!/bin/bash
# Builds the fuzz targets (fuzz/, clang's libFuzzer with ASan and UBSan) and
# runs each for a bounded time, all at once. Fails when a target finds an
# input that breaks one of its properties, crashes, leaks, hangs or runs out
# of memory; the input is kept under $BUILD/fuzz/findings/TARGET/ and belongs,
# once fixed, in fuzz/regressions/TARGET/, which the unit tests replay.
#
# TAMBLOR_FUZZ_SECONDS sets the time per target (default 60).
set -u
SOURCE_DIR=${TAMBLOR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
BUILD_DIR=${TAMBLOR_BUILD_DIR:-$SOURCE_DIR/build/scripts}
SECONDS_PER_TARGET=${TAMBLOR_FUZZ_SECONDS:-60}
OUT=$BUILD_DIR/fuzz
TARGETS=(lexer entry boundary expand_file)

# clang with libFuzzer; Debian keeps the fuzzer runtime in libclang-rt-dev.
fuzzer_works() {
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$OUT/probe" 2>/dev/null
}
mkdir -p "$OUT"
if ! command -v clang++ >/dev/null || ! fuzzer_works; then
  echo "SKIPPED: clang++ cannot build libFuzzer targets: clang and libclang-rt-dev are not" \
    "both installed (scripts/setup.sh --tests installs them)"
  exit 77
fi

cmake -S "$SOURCE_DIR/fuzz" -B "$OUT/build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null ||
  { echo "FAILED: configuring the fuzz targets"; exit 1; }
names=()
for t in "${TARGETS[@]}"; do names+=("${t}_fuzz"); done
cmake --build "$OUT/build" --target "${names[@]}" >"$OUT/build.log" 2>&1 ||
  { tail -n 40 "$OUT/build.log"; echo "FAILED: building the fuzz targets"; exit 1; }

rm -rf "$OUT/seeds"
python3 "$SOURCE_DIR/fuzz/make_seeds.py" "$SOURCE_DIR" "$OUT/seeds" ||
  { echo "FAILED: writing the seed corpora"; exit 1; }

# The working corpus grows over runs of the same build tree; the seeds and
# the former findings are read on every run.
pids=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$OUT/corpus/$t" "$OUT/seeds/$t"
  rm -rf "$OUT/findings/$t"
  mkdir -p "$OUT/findings/$t"
  "$OUT/build/${t}_fuzz" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -timeout=20 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$OUT/findings/$t/" \
    -dict="$SOURCE_DIR/fuzz/rust.dict" \
    "$OUT/corpus/$t" "$OUT/seeds/$t" "$SOURCE_DIR/fuzz/regressions/$t" >"$OUT/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!TARGETS[@]}"; do
  t=${TARGETS[$i]}
  wait "${pids[$i]}"
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/$t.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$OUT/$t.log")
  corpus=$(find "$OUT/corpus/$t" -type f | wc -l)
  found=$(find "$OUT/findings/$t" -type f | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    echo "FAILED $t: exit status $rc, $found finding(s) in $OUT/findings/$t"
    grep -E "property broken|ERROR:|SUMMARY:" "$OUT/$t.log" | head -n 5
  else
    echo "ok $t: ${runs:-?} executions in ${SECONDS_PER_TARGET} s (${rate:-?}/s), corpus of $corpus inputs"
  fi
done
exit $status
