#!/usr/bin/env bash
# Runs every C++ unit test binary of a build tree under valgrind's memcheck,
# all at once; fails on any memory error or leak.
#   scripts/memcheck.sh [BUILD_DIR]     (default: build/default)
# The tests of hostile input sizes (Hostile*) are left out: under valgrind
# they take many minutes; they run natively and under ASan + UBSan.
# TAMBLOR_JOBS sets how many run at once (default: nproc).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}

if ! command -v valgrind >/dev/null; then
  echo "memcheck: valgrind is not installed (scripts/setup.sh --tests installs it)" >&2
  exit 1
fi

logs=$build/memcheck
rm -rf "$logs"
mkdir -p "$logs"
mapfile -t tests < <(find "$build/tests" -maxdepth 1 -type f -name '*_test' -perm -u+x | sort)
if ((${#tests[@]} == 0)); then
  echo "memcheck: no test binaries in $build/tests" >&2
  exit 1
fi

# nouserintercepts keeps the operator new that a test binary defines (to
# make allocations fail) instead of valgrind's own.
run_one() {
  local test=$1 log=$2/$(basename "$1").log
  if valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --soname-synonyms=somalloc=nouserintercepts \
    "$test" --gtest_filter='-Hostile*' --gtest_brief=1 >"$log" 2>&1; then
    echo "ok $(basename "$test")"
  else
    echo "FAILED $(basename "$test") (see $log)"
    tail -n 30 "$log"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${tests[@]}" | xargs -P "${TAMBLOR_JOBS:-$(nproc)}" -I{} bash -c 'run_one "$@"' _ {} "$logs"
status=$?
if ((status == 0)); then
  echo "memcheck: ${#tests[@]} test binaries, no error and no leak"
else
  echo "memcheck: FAILED" >&2
fi
exit $status
