#!/bin/bash
# The expanded example modules, compiled with plain rustc (no proc macro),
# answer as the modules the compiler expands:
# - examples/greeting, called by examples/host/host.cc;
# - every module of examples/modules, run against the end-to-end case table
#   (tests/e2e/cases.json) by tests/e2e/native_host.cc.
# The expansions are compiled as edition 2021: the generated `#[no_mangle]`
# carries the macro crate's edition, which printed text cannot keep.
set -u
source "$(dirname "$0")/lib/toolchains.sh"
EXPAND=${TAMBLOR_EXPAND_BIN:-$BUILD_DIR/tamblor-expand}
OUT=$BUILD_DIR/expanded_examples
CXX=${CXX:-c++}
rm -rf "$OUT"
mkdir -p "$OUT"
status=0
fail() {
  echo "FAILED: $*"
  status=1
}

# expand SOURCE DEST: the expansion of SOURCE without the macro's import.
expand() {
  mkdir -p "$(dirname "$2")"
  "$EXPAND" "$1" >"$2.full" || return 1
  grep -vE '^[[:space:]]*use[[:space:]]+tamblor_sdk_macro(::|;)' "$2.full" >"$2"
}

# Greeting, through the example host.
g=$OUT/greeting
if expand "$SOURCE_DIR/examples/greeting/src/lib.rs" "$g/src/lib.rs" &&
  cp "$SOURCE_DIR/examples/greeting/src/memory.rs" "$g/src/" &&
  rustc --edition 2021 --crate-type cdylib --crate-name greeting --cap-lints allow \
    -o "$g/libgreeting.so" "$g/src/lib.rs" &&
  "$CXX" -std=c++20 -O1 "$SOURCE_DIR/examples/host/host.cc" -o "$g/host" -ldl; then
  got=$("$g/host" "$g/libgreeting.so" Ada Grace 2>&1)
  want=$'Ada -> Hello, Ada!\nGrace -> Hello, Grace!\ninit ran 1 time over 2 calls'
  if [ "$got" = "$want" ]; then
    echo "ok greeting: $(echo "$got" | tr '\n' ';')"
  else
    fail "greeting answered: $got"
  fi
else
  fail "expanding or building the greeting example"
fi

# The end-to-end modules and their case table.
m=$OUT/modules
mkdir -p "$m/lib"
cp "$SOURCE_DIR/examples/modules/memory.rs" "$m/"
for dir in "$SOURCE_DIR"/examples/modules/*/; do
  name=$(basename "$dir")
  [ -f "$dir/src/lib.rs" ] || continue
  if ! expand "$dir/src/lib.rs" "$m/$name/src/lib.rs"; then
    fail "expanding $name"
    continue
  fi
  rustc --edition 2021 --crate-type cdylib --crate-name "$name" --cap-lints allow -C opt-level=1 \
    -o "$m/lib/lib$name.so" "$m/$name/src/lib.rs" || fail "compiling the expanded $name"
done
if "$CXX" -std=c++20 -O2 "$SOURCE_DIR/tests/e2e/native_host.cc" -o "$m/native_host" -ldl; then
  "$m/native_host" "$SOURCE_DIR/tests/e2e/cases.json" "$m/lib" "expanded" | grep -v '^ok ' 
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "the case table against the expanded modules"
else
  fail "building the native host"
fi
exit $status
