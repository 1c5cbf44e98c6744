#!/bin/bash
# tamblor-expand reads a file's shebang and frontmatter (a `---` block at its
# start, which the compiler's lexer reads under `#![feature(frontmatter)]`)
# as the compiler does. Each case of the table is a file; its first error
# (line:column and message, or the macro's refusal of the handler after the
# block) is written in the table, from the compiler, and is the first error
# of `tamblor-expand --check`. With rustup's nightly toolchain the compiler
# itself must report it first too (with the macro built by nightly), and the
# expansion of an accepted handler after a shebang and frontmatter, which
# keeps them as written, must compile. The comparison with the compiler is
# skipped without nightly.
set -u
source "$(dirname "$0")/lib/toolchains.sh"
EXPAND=${TAMBLOR_EXPAND_BIN:-$BUILD_DIR/tamblor-expand}
if ! command -v python3 >/dev/null; then
  echo "SKIPPED: python3 is not on PATH (scripts/setup.sh installs it)"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

failures=0
passes=0
same() {  # same NAME GOT WANT
  if [ "$2" = "$3" ]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED $1: got [$2], expected [$3]"
  fi
}

# The first error without an error code among the JSON diagnostics on
# standard input, as `LINE:COLUMN: message` (`-` for no position).
first_error() {
  python3 -c '
import json, sys
for line in sys.stdin:
    if not line.startswith("{"):
        continue
    d = json.loads(line)
    if d.get("level") != "error" or d.get("code"):
        continue
    spans = [s for s in d["spans"] if s["is_primary"]]
    where = "{}:{}".format(spans[0]["line_start"], spans[0]["column_start"]) if spans else "-"
    print(where + ": " + d["message"])
    break'
}

nightly_rustc=$(rustup which --toolchain nightly rustc 2>/dev/null)
nightly_cargo=$(rustup which --toolchain nightly cargo 2>/dev/null)
so=
if [ -z "$nightly_rustc" ] || [ -z "$nightly_cargo" ]; then
  echo "SKIPPED the comparison with the compiler: rustup has no nightly toolchain" \
    "(rustup toolchain install nightly)"
elif ! so=$(build_glue nightly "$nightly_cargo" "$nightly_rustc"); then
  exit 1
else
  echo "[nightly $("$nightly_rustc" --version | cut -d' ' -f2-)]"
fi
nightly() {  # nightly FILE EXTRA...: the compiler's diagnostics of FILE as a crate, as JSON
  local file=$1
  shift
  "$nightly_rustc" --edition 2024 --crate-type lib --emit metadata --error-format json \
    --out-dir "$dir/out" "$@" "$file" 2>&1
}

# After each block, the feature gate (unless the case says `ungated`) and
# the handler that shows whether the file was read: the macro refuses it at
# 4:6 of these lines (3:6 without the gate).
gate='#![feature(frontmatter)]\n'
handler='use tamblor_sdk_macro::invocation_handler;\n#[invocation_handler]\nfn h(a: String, b: String) -> String { a }\n'
refused="The invocation handler shouldn't have more than one argument"
# name | the file's text before the handler (printf) | its first error | ungated
n=0
while IFS='|' read -r name text want ungated; do
  n=$((n + 1))
  file=$dir/case$n.rs
  if [ -n "$ungated" ]; then
    printf -- "$text$handler" >"$file"
  else
    printf -- "$text$gate$handler" >"$file"
  fi
  want=${want//@refused/$refused}
  status=2
  [[ $want == *"$refused" ]] && status=1
  got=$("$EXPAND" --check --edition 2024 --error-format=json "$file" 2>&1 | first_error)
  same "$name: tamblor-expand" "$got" "$want"
  "$EXPAND" --check --edition 2024 "$file" 2>/dev/null
  same "$name: tamblor-expand's exit status" "$?" "$status"
  if [ -n "$so" ]; then
    same "$name: rustc +nightly" \
      "$(nightly "$file" --extern "tamblor_sdk_macro=$so" | first_error)" "$want"
  fi
done <<'CASES'
a shebang and frontmatter|#!/usr/bin/env cargo\n---\n[dependencies]\nfoo = "1"\n---\n|9:6: @refused
a shebang alone|#!/usr/bin/env cargo\n|5:6: @refused
a shebang, a blank line, frontmatter|#!/usr/bin/env cargo\n\n---\n---\n|8:6: @refused
frontmatter with an infostring|---cargo\n[package]\nedition = "2024"\n---\n|8:6: @refused
an infostring after a space|--- cargo\n---\n|6:6: @refused
blank lines and whitespace before|\n\t\n---\n---\n|8:6: @refused
spaces after the dashes|---  \nx\n---  \n|7:6: @refused
four dashes, three inside|----\nx\n---\n----\n|8:6: @refused
CR LF line breaks|---\r\nx\r\n---\r\n|7:6: @refused
without the feature gate|---\n---\n|5:6: @refused|ungated
unclosed|---\n[x]\n|1:1: unclosed frontmatter
unclosed after a shebang|#!/usr/bin/env cargo\n---\n|2:1: unclosed frontmatter
a closing of fewer dashes|----\nx\n---\n|1:1: frontmatter close does not match the opening
a closing of more dashes|---\nx\n----\n|1:1: frontmatter close does not match the opening
an indented opening|  ---\n---\n|1:1: invalid preceding whitespace for frontmatter opening
an infostring that is not one word|---cargo,x\n---\n|1:4: invalid infostring for frontmatter
text after the closing dashes|---\n---x\n---\n|2:1: extra characters after frontmatter close are not allowed
a second frontmatter|---\n---\n---\n---\n|3:1: expected item, found `-`
frontmatter after a comment|// c\n---\n---\n|2:1: expected item, found `-`
frontmatter after an attribute|#![allow(unused)]\n---\n---\n|2:1: expected item, found `-`
CASES

# An accepted handler after a shebang and frontmatter: the expansion keeps
# both as written, in every edition, and compiles.
accepted=$dir/accepted.rs
cat >"$accepted" <<'RS'
#!/usr/bin/env cargo
---
[dependencies]
---
#![feature(frontmatter)]
mod memory {
    pub fn read_request_from_mem(_: *mut u8, _: usize) -> Vec<u8> { Vec::new() }
    pub fn write_response_to_mem(_: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
}
use tamblor_sdk_macro::invocation_handler;
#[invocation_handler]
pub fn h(a: String) -> String { a }
RS
for edition in 2015 2018 2021 2024; do
  "$EXPAND" --edition "$edition" "$accepted" >"$dir/expanded.rs" 2>"$dir/err.txt"
  same "the accepted handler ($edition): exit status, diagnostics" "$? $(cat "$dir/err.txt")" "0 "
  same "the accepted handler ($edition): shebang and frontmatter kept" \
    "$(head -n 10 "$dir/expanded.rs")" "$(head -n 10 "$accepted")"
done
grep -q '^pub unsafe fn invoke(' "$dir/expanded.rs" ||
  same "the accepted handler: expanded" "no invoke" "invoke"
if [ -n "$so" ]; then
  same "the accepted handler: rustc +nightly with the macro" \
    "$(nightly "$accepted" --extern "tamblor_sdk_macro=$so" | first_error)" ""
  # The generated `#[no_mangle]` is of the macro crate's edition, 2021.
  grep -v '^use tamblor_sdk_macro::' "$dir/expanded.rs" >"$dir/plain.rs"
  same "the accepted handler: its expansion, by rustc +nightly" \
    "$("$nightly_rustc" --edition 2021 --crate-type lib --emit metadata --error-format json \
      --out-dir "$dir/out" "$dir/plain.rs" 2>&1 | first_error)" ""
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
