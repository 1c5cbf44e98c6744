#!/bin/bash
# End to end: builds the modules of examples/modules with the glue and runs
# the case table tests/e2e/cases.json in a host for each build:
# - native cdylib, toolchain on PATH (rustup's stable), tests/e2e/native_host.cc;
# - native cdylib, Debian's rustc/cargo (the oldest supported);
# - wasm32-unknown-unknown, Debian's rustc/cargo, in Node.js (tests/e2e/wasm_host.mjs);
# - wasm32-unknown-unknown with the toolchain on PATH, when it has that target.
# Debian's rustc and cargo, their wasm32 standard library, lld-14 (the wasm
# linker: the `rust-lld` of Debian's rustc package points to it) and Node.js
# are checked for, never installed here (scripts/setup.sh --tests installs
# them); a host that cannot run without them is skipped, saying why.
set -u
source "$(dirname "$0")/lib/toolchains.sh"

MODULES=$SOURCE_DIR/examples/modules
CASES=$SOURCE_DIR/tests/e2e/cases.json
OUT=$BUILD_DIR/e2e
WASM=wasm32-unknown-unknown
mkdir -p "$OUT"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
started=$(now_ms)
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

source "$SOURCE_DIR/scripts/packages.sh"
# skipped WHAT PACKAGES...: reports a host that cannot run.
skipped() {
  local what=$1
  shift
  echo "SKIPPED $what: $* not installed (scripts/setup.sh --tests installs it)"
}
wasm_missing=$(missing_packages libstd-rust-dev-wasm32 lld-14 | tr '\n' ' ')
command -v node >/dev/null || wasm_missing+="nodejs"

# Both cargos must read the lock file: stable keeps the version it finds, the
# older cargo reads up to version 3.
if grep -q '^version = 4' "$MODULES/Cargo.lock" 2>/dev/null; then
  fail "$MODULES/Cargo.lock is version 4; delete it and build once with /usr/bin/cargo"
fi

# build NAME CARGO RUSTC [TARGET]: builds every module, offline, into the
# compiler's own target directory.
build() {
  local name=$1 cargo=$2 rustc=$3 target=${4:-}
  local t log
  t=$(now_ms)
  if log=$(RUSTC=$rustc "$cargo" build --offline --release --manifest-path "$MODULES/Cargo.toml" \
    --target-dir "$OUT/$name" ${target:+--target "$target"} 2>&1); then
    echo "built the modules with $name for ${target:-the host} ($(($(now_ms) - t)) ms)"
  else
    echo "$log"
    fail "building the modules with $name for ${target:-the host}"
    return 1
  fi
}

t=$(now_ms)
if c++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror "$SOURCE_DIR/tests/e2e/native_host.cc" \
  -o "$OUT/native_host" -ldl; then
  echo "built the native host ($(($(now_ms) - t)) ms)"
else
  fail "building the native host"
fi

results=$OUT/results.txt
: >"$results"
# run LABEL COMMAND...: runs a host over the table, keeps its report.
run() {
  local label=$1 t
  shift
  t=$(now_ms)
  "$@" | tee -a "$results" | grep -v '^ok '
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "$label: the host reported failures"
  echo "ran the table in $label ($(($(now_ms) - t)) ms)"
}

stable_version=$(rustc --version | cut -d' ' -f2)
# Debian's first, so that a missing lock file is made at version 3.
if [ -x /usr/bin/rustc ] && [ -x /usr/bin/cargo ]; then
  debian_version=$(/usr/bin/rustc --version | cut -d' ' -f2)
  if build debian /usr/bin/cargo /usr/bin/rustc; then
    run "native-$debian_version" "$OUT/native_host" "$CASES" "$OUT/debian/release" \
      "native-$debian_version"
  fi
  if [ -n "$wasm_missing" ]; then
    skipped "wasm with $debian_version" $wasm_missing
  elif build debian /usr/bin/cargo /usr/bin/rustc "$WASM"; then
    run "wasm-$debian_version" node "$SOURCE_DIR/tests/e2e/wasm_host.mjs" "$CASES" \
      "$OUT/debian/$WASM/release" "wasm-$debian_version"
  fi
else
  skipped "the hosts of Debian's Rust" rustc cargo
fi

if build stable "$(command -v cargo)" "$(command -v rustc)"; then
  run "native-$stable_version" "$OUT/native_host" "$CASES" "$OUT/stable/release" \
    "native-$stable_version"
fi
if ! command -v node >/dev/null; then
  skipped "wasm with $stable_version" nodejs
elif [ -d "$(rustc --print sysroot)/lib/rustlib/$WASM" ]; then
  if build stable "$(command -v cargo)" "$(command -v rustc)" "$WASM"; then
    run "wasm-$stable_version" node "$SOURCE_DIR/tests/e2e/wasm_host.mjs" "$CASES" \
      "$OUT/stable/$WASM/release" "wasm-$stable_version"
  fi
else
  echo "skipped wasm with $stable_version: its toolchain has no $WASM standard library"
fi

# Cases down, hosts across.
echo
awk '
  /^(ok|FAILED) / {
    label = $2; sub(/:$/, "", label)
    name = $0; sub(/^[A-Z]*[a-z]* [^ ]*: /, "", name); sub(/ \[.*\]$/, "", name)
    if (!(label in seen_label)) { seen_label[label] = 1; labels[++nl] = label }
    if (!(name in seen_name)) { seen_name[name] = 1; names[++nn] = name }
    if (length(name) > width) width = length(name)
    result[name, label] = ($1 == "ok") ? "pass" : "FAIL"
  }
  END {
    printf "%-" width "s", "case"; for (j = 1; j <= nl; ++j) printf " %-14s", labels[j]; print ""
    for (i = 1; i <= nn; ++i) {
      printf "%-" width "s", names[i]
      for (j = 1; j <= nl; ++j) {
        r = ((names[i], labels[j]) in result) ? result[names[i], labels[j]] : "-"
        printf " %-14s", r
      }
      print ""
    }
  }' "$results"
echo
echo "end to end: $(($(now_ms) - started)) ms"
[ "$failures" -eq 0 ]
