#!/bin/bash
# tamblor-expand as a program: unusable input (a missing file, a directory,
# text that is not UTF-8, lexing errors) gets its message, its position and
# exit status 2 with nothing on standard output; files without handlers (an
# empty one included) are printed unchanged, byte for byte; standard input,
# --check, --error-format=json, --fmt, --tokens, --help and --version.
set -u
EXPAND=${TAMBLOR_EXPAND_BIN:?TAMBLOR_EXPAND_BIN is not set}
SOURCE_DIR=${TAMBLOR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

failures=0
passes=0
fail() {
  failures=$((failures + 1))
  echo "FAILED $*"
}

# expect NAME STATUS STDOUT_FILE_OR_- STDERR_PATTERN COMMAND...: runs COMMAND;
# its exit status must be STATUS, its standard output must equal the file
# (or be empty for -), and its standard error must match the grep -E pattern
# (empty pattern: standard error must be empty).
expect() {
  local name=$1 status=$2 stdout=$3 pattern=$4
  shift 4
  "$@" >out.txt 2>err.txt </dev/null
  local got=$?
  local ok=1
  if [ "$got" -ne "$status" ]; then
    fail "$name: exit status $got, expected $status"
    ok=0
  fi
  if [ "$stdout" = "-" ]; then
    if [ -s out.txt ]; then
      fail "$name: wrote to standard output"
      ok=0
    fi
  elif ! cmp -s out.txt "$stdout"; then
    fail "$name: standard output differs from $stdout"
    diff "$stdout" out.txt | head -5
    ok=0
  fi
  if [ -z "$pattern" ]; then
    if [ -s err.txt ]; then
      fail "$name: wrote to standard error: $(head -3 err.txt)"
      ok=0
    fi
  elif ! grep -qE -- "$pattern" err.txt; then
    fail "$name: standard error does not match /$pattern/:"
    sed 's/^/    /' err.txt
    ok=0
  fi
  [ "$ok" -eq 1 ] && passes=$((passes + 1))
}

mkdir a_directory
printf 'fn f() {}\n// caf\xc3\n' >not_utf8.rs
printf '#[invocation_handler]\nfn f() -> String {\n    "abc\n}\n' >unterminated.rs
printf 'fn f() {\n    if x {\n}\n' >unclosed.rs
printf 'fn f() {}\n}\n' >extra_close.rs
printf 'fn f() { (] }\n' >mismatched.rs
: >empty.rs
printf '\xef\xbb\xbf//! Crate docs.\r\n#![allow(dead_code)]\r\n\r\n/* block */ fn main() {\r\n\tlet s = r#"#[invocation_handler]"#; // #[invocation_handler]\r\n}\r\n#[inline] fn f() {}' >no_handler.rs
cat >handler.rs <<'RS'
use tamblor_sdk_macro::invocation_handler;
#[invocation_handler]
fn greet(name: String) -> String {
    format!("Hello, {}!", name)
}
RS
cat >refused.rs <<'RS'
use tamblor_sdk_macro::invocation_handler;
#[invocation_handler]
fn greet(name: String, other: String) -> String {
    name + &other
}
RS

expect "missing file" 2 - '^error: couldn.t read `missing\.rs`: No such file or directory \(os error 2\)$' \
  "$EXPAND" missing.rs
expect "directory" 2 - '^error: couldn.t read `a_directory`: Is a directory \(os error 21\)$' \
  "$EXPAND" a_directory
expect "not UTF-8" 2 - '^error: couldn.t read `not_utf8\.rs`: stream did not contain valid UTF-8$' \
  "$EXPAND" not_utf8.rs
expect "not UTF-8: position" 2 - '^ --> not_utf8\.rs:2:7$' "$EXPAND" not_utf8.rs
expect "unterminated string" 2 - '^error: unterminated double quote string$' \
  "$EXPAND" unterminated.rs
expect "unterminated string: position" 2 - '^ --> unterminated\.rs:3:5$' "$EXPAND" unterminated.rs
expect "unclosed brace" 2 - '^error: this file contains an unclosed delimiter$' \
  "$EXPAND" unclosed.rs
expect "closing brace too many" 2 - '^ --> extra_close\.rs:2:1$' "$EXPAND" extra_close.rs
expect "closing brace too many: message" 2 - '^error: unexpected closing delimiter: `\}`$' \
  "$EXPAND" extra_close.rs
expect "mismatched delimiters" 2 - '^error: mismatched closing delimiter: `\]`$' \
  "$EXPAND" mismatched.rs
expect "lexing error, --check" 2 - '^error: unterminated double quote string$' \
  "$EXPAND" --check unterminated.rs
expect "lexing error as JSON" 2 - '^\{"\$message_type":"diagnostic","message":"unterminated double quote string",.*"line_start":3,.*"column_start":5,' \
  "$EXPAND" --error-format=json unterminated.rs
expect "empty file" 0 empty.rs "" "$EXPAND" empty.rs
expect "no handler: printed unchanged" 0 no_handler.rs "" "$EXPAND" no_handler.rs
expect "no handler, --check" 0 - "" "$EXPAND" --check no_handler.rs

# A handler: the expansion is the handler as written, then invoke.
"$EXPAND" handler.rs >expanded.rs 2>/dev/null
expect "handler" 0 expanded.rs "" "$EXPAND" handler.rs
grep -q '^pub unsafe fn invoke(ptr: \*mut u8, len: usize) -> std::ptr::NonNull<u8> {$' expanded.rs ||
  fail "handler: no invoke in the expansion"
sed -n 2,4p expanded.rs | cmp -s - <(tail -n 3 handler.rs) ||
  fail "handler: the handler is not printed as written"
expect "handler from standard input" 0 expanded.rs "" sh -c "\"$EXPAND\" - <handler.rs"
expect "handler, --check" 0 - "" "$EXPAND" --check handler.rs

# A refused handler: the compile-error invocation, the diagnostic, status 1.
printf 'use tamblor_sdk_macro::invocation_handler;\ncompile_error ! { "The invocation handler shouldn'"'"'t have more than one argument" }\n' >refused_expected.rs
expect "refused" 1 refused_expected.rs '^error: The invocation handler shouldn.t have more than one argument$' \
  "$EXPAND" refused.rs
expect "refused: position" 1 refused_expected.rs '^ --> refused\.rs:3:10$' "$EXPAND" refused.rs
expect "refused, --check" 1 - '^3 \| fn greet\(name: String, other: String\) -> String \{$' \
  "$EXPAND" --check refused.rs
expect "refused from standard input" 1 refused_expected.rs '^ --> <stdin>:3:10$' \
  sh -c "\"$EXPAND\" --check - <refused.rs >/dev/null; \"$EXPAND\" - <refused.rs"
"$EXPAND" --check --error-format=json refused.rs 2>json.txt
python3 - json.txt <<'PY' || fail "refused, JSON: not one diagnostic with the compiler's fields"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 1, lines
d = json.loads(lines[0])
assert d["level"] == "error" and d["message"].startswith("The invocation handler shouldn't")
s, = d["spans"]
assert (s["file_name"], s["line_start"], s["column_start"], s["is_primary"]) == ("refused.rs", 3, 10, True)
assert set(s) >= {"byte_start", "byte_end", "line_end", "column_end"}
assert d["rendered"].startswith("error: The invocation handler")
PY

# --fmt: rustfmt's output when it is on PATH; otherwise the plain expansion
# with a warning.
if command -v rustfmt >/dev/null; then
  rustfmt --edition 2021 <expanded.rs >formatted.rs
  expect "--fmt" 0 formatted.rs "" "$EXPAND" --fmt handler.rs
  # rustfmt, and the temporary file it reads, in a folder whose name holds
  # a quote.
  quoted="$dir/it's \"here\" \$x"
  mkdir "$quoted"
  printf '#!/bin/sh\nexec "%s" "$@"\n' "$(command -v rustfmt)" >"$quoted/rustfmt"
  chmod +x "$quoted/rustfmt"
  expect "--fmt, from a folder with quotes" 0 formatted.rs "" \
    env PATH="$quoted:$PATH" TMPDIR="$quoted" "$EXPAND" --fmt handler.rs
fi
expect "--fmt without rustfmt" 0 expanded.rs '^warning: rustfmt is not on PATH' \
  env PATH=/nonexistent "$EXPAND" --fmt handler.rs

# The token dump of the token layer is unchanged.
expect "--tokens" 0 - "" true
"$EXPAND" --tokens handler.rs >tokens.txt 2>&1 || fail "--tokens: exit status $?"
grep -q '^ident fn @3:1$' tokens.txt || fail "--tokens: no token dump"

expect "--version" 0 - "" true
version=$(sed -n 's/^project(tamblor_sdk_macro VERSION \([0-9.]*\).*/\1/p' \
  "$SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] && [ "$("$EXPAND" --version)" = "tamblor-expand $version" ] ||
  fail "--version printed $("$EXPAND" --version)"
"$EXPAND" --help | grep -q -- '--error-format=FMT' || fail "--help lacks the options"
expect "unknown option" 2 - '^error: unknown option `--bogus`$' "$EXPAND" --bogus handler.rs
expect "no input" 2 - '^error: no input file$' "$EXPAND"
expect "bad --error-format" 2 - '^error: unknown error format `xml`' "$EXPAND" --error-format=xml handler.rs

# same NAME GOT WANT: GOT must equal WANT.
same() {
  if [ "$2" = "$3" ]; then
    passes=$((passes + 1))
  else
    fail "$1: got [$2], expected [$3]"
  fi
}

# --check over several inputs: every .rs file under a folder, hidden and
# `target` folders left out, in order; each diagnostic names its file; the
# exit status is the highest over all inputs, and an input that cannot be
# read stops nothing.
two_args='#[invocation_handler]\nfn h(a: String, b: String) -> String { a }\n'
mkdir -p tree/src/deep tree/.git tree/target/debug empty_tree
cp handler.rs tree/src/lib.rs
printf "// deep\n$two_args" >tree/src/deep/two.rs
printf "$two_args" >tree/src/deep/notes.txt
printf "$two_args" >tree/.git/hook.rs
printf "$two_args" >tree/target/debug/out.rs
cp unclosed.rs tree/src/unclosed.rs
"$EXPAND" --check refused.rs tree missing.rs handler.rs >out.txt 2>err.txt
same "--check FILE DIR FILE FILE: exit status" "$?" 2
same "--check FILE DIR FILE FILE: the files named, in order" \
  "$(grep -E '^( --> |error: couldn.t read)' err.txt)" \
  " --> refused.rs:3:10
 --> tree/src/deep/two.rs:3:6
 --> tree/src/unclosed.rs:3:3
error: couldn't read \`missing.rs\`: No such file or directory (os error 2)"
[ -s out.txt ] && fail "--check FILE DIR FILE FILE: wrote to standard output"
"$EXPAND" --check --error-format=json tree/ refused.rs 2>json.txt
same "--check DIR/ FILE, JSON: the files named" "$(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    print(json.loads(line)["spans"][0]["file_name"])' json.txt)" \
  "tree/src/deep/two.rs
tree/src/unclosed.rs
refused.rs"
expect "--check, no file refused" 0 - "" "$EXPAND" --check handler.rs no_handler.rs empty.rs
expect "--check, a file refused" 1 - '^ --> refused\.rs:3:10$' \
  "$EXPAND" --check handler.rs refused.rs
expect "--check, a missing file first" 2 - '^ --> refused\.rs:3:10$' \
  "$EXPAND" --check missing.rs refused.rs
expect "--check, a file not UTF-8" 2 - '^error: couldn.t read `not_utf8\.rs`' \
  "$EXPAND" --check handler.rs not_utf8.rs
expect "--check, a folder without sources" 0 - "" "$EXPAND" --check empty_tree
expect "--check, a folder" 1 - '^ --> tree/src/deep/two\.rs:3:6$' "$EXPAND" --check tree/src/deep
expect "--check, a folder from standard input too" 1 - '^ --> <stdin>:3:10$' \
  sh -c "\"$EXPAND\" --check empty_tree - <refused.rs"
# Without read permission (which root does not need): a file, and a folder
# in a folder, whose neighbours are checked all the same.
if [ "$(id -u)" -ne 0 ]; then
  cp handler.rs unreadable.rs
  chmod 000 unreadable.rs
  expect "--check, a file without read permission" 2 - \
    '^error: couldn.t read `unreadable\.rs`: Permission denied \(os error 13\)$' \
    "$EXPAND" --check unreadable.rs handler.rs
  mkdir -p closed/private
  cp refused.rs closed/private/a.rs
  cp refused.rs closed/b.rs
  chmod 000 closed/private
  expect "--check, a folder without read permission" 2 - \
    '^error: couldn.t read `closed/private`: Permission denied \(os error 13\)$' \
    "$EXPAND" --check closed
  expect "--check, beside a folder without read permission" 2 - '^ --> closed/b\.rs:3:10$' \
    "$EXPAND" --check closed
  chmod 755 closed/private
fi

# --cfg SPEC, against rustc --cfg SPEC (the compiler on PATH, rustup's
# stable; Debian's 1.63 also takes keywords and `_`): the options set, or
# the spec refused. Each of ours refuses its handler (two arguments) at its
# own line. (rustc renames its output into place: never give it /dev/null.)
printf '#[cfg(test)]\n#[invocation_handler]\nfn t(a: String, b: String) -> String { a }\n#[cfg(feature = "x")]\n#[invocation_handler]\nfn x(a: String, b: String) -> String { a }\n' >cfg_spec.rs
printf '#[cfg(test)]\ncompile_error!("test is set");\n#[cfg(feature = "x")]\ncompile_error!("feature x is set");\n' >cfg_spec_rustc.rs
ours_cfg() {
  local err
  err=$("$EXPAND" --check --cfg "$1" cfg_spec.rs 2>&1)
  [ $? -eq 2 ] && { echo refused; return; }
  grep -q -- '--> cfg_spec\.rs:3:' <<<"$err" && echo test
  grep -q -- '--> cfg_spec\.rs:6:' <<<"$err" && echo x
}
rustc_cfg() {
  local err
  err=$(rustc --cfg "$1" --crate-type lib --emit metadata --out-dir rustc_out \
    cfg_spec_rustc.rs 2>&1)
  grep -v -e '^error: aborting' -e '^error: .* is set$' <<<"$err" | grep -q '^error' &&
    { echo refused; return; }
  grep -q '^error: test is set$' <<<"$err" && echo test
  grep -q '^error: feature x is set$' <<<"$err" && echo x
}
if command -v rustc >/dev/null; then
  while IFS= read -r spec; do
    same "--cfg '$spec' as rustc reads it" "$(ours_cfg "$spec")" "$(rustc_cfg "$spec")"
  done <<'SPECS'
test
 test 
r#test
union
r#fn
fn
_
r#crate
a-b
test,
feature="x"
feature = "x"
r#feature="x"
feature=r#"x"#
feature="\x78"
feature="\u{78}"
feature="x" // a comment
feature="y"
feature=x
feature="x
feature="x"x
feature=b"x"
feature=c"x"
feature=1
feature="x\q"
feature="x"="y"
feature=
"x"
SPECS
else
  echo "SKIPPED --cfg against rustc: rustc is not on PATH"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
