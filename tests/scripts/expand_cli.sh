#!/bin/bash
# tamblor-expand as a program: unusable input (a missing file, a directory,
# text that is not UTF-8, lexing errors) gets its message, its position and
# exit status 2 with nothing on standard output; files without handlers (an
# empty one included) are printed unchanged, byte for byte; standard input,
# --check, --error-format=json, --fmt, --tokens, --help and --version;
# --check over several files and folders; the edition from --edition or the
# package's Cargo.toml (checked with cargo); the configuration from rustc on
# PATH, --target and --cfg, or the built-in table (checked with rustc).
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
expect "unterminated string" 2 - '^error\[E0765\]: unterminated double quote string$' \
  "$EXPAND" unterminated.rs
expect "unterminated string: position" 2 - '^ --> unterminated\.rs:3:5$' "$EXPAND" unterminated.rs
expect "unclosed brace" 2 - '^error: this file contains an unclosed delimiter$' \
  "$EXPAND" unclosed.rs
expect "closing brace too many" 2 - '^ --> extra_close\.rs:2:1$' "$EXPAND" extra_close.rs
expect "closing brace too many: message" 2 - '^error: unexpected closing delimiter: `\}`$' \
  "$EXPAND" extra_close.rs
expect "mismatched delimiters" 2 - '^error: mismatched closing delimiter: `\]`$' \
  "$EXPAND" mismatched.rs
expect "lexing error, --check" 2 - '^error\[E0765\]: unterminated double quote string$' \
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

# The edition a file is read in: --edition, else that of the package in the
# nearest Cargo.toml (2015 when it names none, the workspace's when it
# inherits it), else 2021. The handler's body shows it, as rustc reports it:
# in 2015 and 2018 it lexes and the macro refuses the handler at 3:6; from
# 2021 the prefix `z#` is reserved (3:51), and in 2024 `##` too (3:43).
# cargo, when it is on PATH, must read each manifest's edition the same.
edition_of_check() {
  local err
  err=$("$EXPAND" --check "$@" 2>&1)
  case $err in
    *"error: reserved multi-hash token is forbidden"*" --> "*":3:43"*) echo 2024 ;;
    *'error: prefix `z` is unknown'*" --> "*":3:51"*) echo 2021 ;;
    *"error: The invocation handler shouldn't have more than one argument"*" --> "*":3:6"*)
      echo 2015/2018 ;;
    *) echo "none of them: $err" ;;
  esac
}
cargo_edition() {  # the edition cargo reads in the manifest MANIFEST
  cargo metadata --offline --no-deps --format-version 1 --manifest-path "$1" 2>/dev/null |
    python3 -c '
import json, os, sys
for p in json.load(sys.stdin)["packages"]:
    if os.path.samefile(p["manifest_path"], sys.argv[1]):
        print(p["edition"])' "$1"
}
package() {  # package DIR [LINE...]: DIR/Cargo.toml with a [package] of these lines
  local dir=$1
  shift
  mkdir -p "$dir/src"
  printf '[package]\nname = "%s"\nversion = "0.1.0"\n' "$(basename "$dir")" >"$dir/Cargo.toml"
  printf '%s\n' "$@" >>"$dir/Cargo.toml"
  printf 'macro_rules! m { ($($t:tt)*) => {} }\n#[invocation_handler]\nfn h(a: String, b: String) -> String { m!(##); m!(z#a); a + &b }\n' >"$dir/src/lib.rs"
}
mkdir -p editions && cd editions
package none && rm none/Cargo.toml
package p2015
package p2018 "edition = '2018'  # a comment"
package p2024 'edition = "2024"'
mkdir -p p2024/src/a/b && cp p2024/src/lib.rs p2024/src/a/b/deep.rs
package outer 'edition = "2024"'
package outer/inner
printf '[workspace]\nmembers = ["m", "n", "o"]\nresolver = "2"\n\n[workspace.package]\nedition = "2024"\n' >ws.toml
package ws/m 'edition.workspace = true'
package ws/n 'edition = { workspace = true }'
package ws/o
mv ws.toml ws/Cargo.toml
mkdir -p ws/tools && cp none/src/lib.rs ws/tools/lib.rs
have_cargo=$(command -v cargo)
[ -n "$have_cargo" ] || echo "SKIPPED the editions as cargo reads them: cargo is not on PATH"
# file | options | the edition seen | the manifest's edition as cargo reads it
while IFS='|' read -r file options want manifest; do
  # shellcheck disable=SC2086
  same "edition of $file $options" "$(edition_of_check $options "$file")" "$want"
  if [ -n "$manifest" ] && [ -n "$have_cargo" ]; then
    pkg=${file%%/src/*}
    same "cargo's edition of $pkg" "$(cargo_edition "$pkg/Cargo.toml")" "$manifest"
  fi
done <<'EDITIONS'
none/src/lib.rs||2021|
p2015/src/lib.rs||2015/2018|2015
p2018/src/lib.rs||2015/2018|2018
p2024/src/lib.rs||2024|2024
p2024/src/a/b/deep.rs||2024|2024
outer/inner/src/lib.rs||2015/2018|2015
outer/src/lib.rs||2024|2024
ws/m/src/lib.rs||2024|2024
ws/n/src/lib.rs||2024|2024
ws/o/src/lib.rs||2015/2018|2015
ws/tools/lib.rs||2021|
p2015/src/lib.rs|--edition 2024|2024|
p2024/src/lib.rs|--edition 2018|2015/2018|
p2024/src/lib.rs|--edition=2021|2021|
none/src/lib.rs|--edition 2015|2015/2018|
EDITIONS
same "edition of standard input, in a package" "$(cd p2024 && edition_of_check - <src/lib.rs)" 2024
same "edition of standard input, without a package" \
  "$(cd none && edition_of_check - <src/lib.rs)" 2021
same "edition of several inputs, each its own" \
  "$("$EXPAND" --check p2015 p2024 none 2>&1 | grep -E '^error|-->' | tr '\n' '|')" \
  "error: The invocation handler shouldn't have more than one argument| --> p2015/src/lib.rs:3:6|\
error: reserved multi-hash token is forbidden| --> p2024/src/lib.rs:3:43|\
error: prefix \`z\` is unknown| --> none/src/lib.rs:3:51|"
# A file of a package that no `mod` of its crates names is not built by
# cargo: not checked either.
same "--check DIR: a file of the package that no crate reads" \
  "$("$EXPAND" --check p2024 2>&1 | grep '^warning')" \
  "warning: \`p2024/src/a/b/deep.rs\` is not checked: no crate of the package \`p2024\` reads it \
as a module (a \`cfg\` removes its \`mod\`, or no \`mod\` names it)"
expect "unknown edition" 2 - '^error: unknown edition `2019` \(expected 2015, 2018, 2021 or 2024\)$' \
  "$EXPAND" --edition 2019 p2015/src/lib.rs
cd ..

# `cfg` is judged on what `rustc --print cfg` prints for the compiler on
# PATH (the host, or --target), with --cfg added; without a compiler that
# runs, on the built-in table of the host, or of the target with a warning;
# a target that neither knows is an error. Each handler of cfg_targets.rs is
# refused at its own line: the lines refused tell which cfg held.
: >cfg_targets.rs
line=0
for predicate in 'target_os = "linux"' 'target_os = "macos"' 'target_arch = "wasm32"' \
    'feature = "x"' 'target_os = "tamblor"' 'target_os = "none"'; do
  printf '#[cfg(%s)]\n#[invocation_handler]\nfn h%s(a: String, b: String) -> String { a }\n' \
    "$predicate" "$line" >>cfg_targets.rs
  line=$((line + 3))
done
cfg_held() {  # cfg_held PATH OPTIONS...: the predicates that held, or the error
  local search=$1 err
  shift
  err=$(env PATH="$search" "$EXPAND" --check "$@" cfg_targets.rs 2>&1)
  [ $? -eq 2 ] && { grep -m1 '^error' <<<"$err"; return; }
  local held=""
  for name in linux:3 macos:6 wasm32:9 x:12 tamblor:15 none:18; do
    grep -q -- "--> cfg_targets\.rs:${name#*:}:" <<<"$err" && held="$held ${name%%:*}"
  done
  echo "${held# }"
}
# A compiler in a folder whose name holds quotes, which prints a
# configuration of its own; and one that fails.
fake="$dir/it's \"rustc\" \$here"
mkdir "$fake" failing
cat >"$fake/rustc" <<'SH'
#!/bin/sh
[ "$*" = "--print cfg" ] || exit 1
echo 'target_os="tamblor"'
SH
printf '#!/bin/sh\nexit 1\n' >failing/rustc
chmod +x "$fake/rustc" failing/rustc
rustc_dir=$(dirname "$(command -v rustc 2>/dev/null || echo /nonexistent/rustc)")
# rustc on PATH: the real one, none, the one printing its own, the failing one
while IFS='|' read -r which options want; do
  case $which in
    real) search=$rustc_dir ;;
    none) search=/nonexistent ;;
    fake) search=$fake ;;
    failing) search=$dir/failing ;;
  esac
  if [ "$which" = real ] && [ "$search" = /nonexistent ]; then
    echo "SKIPPED cfg with options $options from rustc: rustc is not on PATH"
    continue
  fi
  # shellcheck disable=SC2086
  same "cfg with rustc $which, options [$options]" "$(cfg_held "$search" $options)" "$want"
done <<'TARGETS'
real||linux
real|--target aarch64-apple-darwin|macos
real|--target=wasm32-unknown-unknown|wasm32
real|--target x86_64-unknown-none|none
real|--cfg feature="x"|linux x
real|--target aarch64-apple-darwin --cfg feature="x"|macos x
real|--target bogus-triple|error: unknown target `bogus-triple`: rustc could not print its configuration and no built-in one names it
none||linux
none|--cfg feature="x"|linux x
none|--target aarch64-apple-darwin|macos
none|--target wasm32-unknown-unknown --cfg feature="x"|wasm32 x
none|--target x86_64-unknown-none|error: unknown target `x86_64-unknown-none`: rustc could not print its configuration and no built-in one names it
fake||tamblor
fake|--cfg feature="x"|x tamblor
failing||linux
TARGETS
expect "a target's built-in configuration: the warning" 1 - \
  '^warning: rustc could not be run for target `aarch64-apple-darwin`: `cfg` is judged on its built-in configuration$' \
  env PATH=/nonexistent "$EXPAND" --check --target aarch64-apple-darwin cfg_targets.rs
expect "the host's built-in configuration: no warning" 1 - '^error' \
  env PATH=/nonexistent "$EXPAND" --check cfg_targets.rs
grep -q '^warning' err.txt && fail "the host's built-in configuration: a warning"
# The built-in table of the host holds every option that the compiler it
# was made from prints (tools/cfg_tables/generate.sh makes it).
table_rustc=$(sed -n 's|^// Generated by tools/cfg_tables/generate.sh from \(rustc .*\): what$|\1|p' \
  "$SOURCE_DIR/src/cli/cfg_tables.inc")
if [ "$rustc_dir" = /nonexistent ]; then
  echo "SKIPPED the built-in table against rustc --print cfg: rustc is not on PATH"
elif [ "$(rustc --version)" != "$table_rustc" ]; then
  echo "SKIPPED the built-in table against rustc --print cfg: it was made from" \
    "$table_rustc, not $(rustc --version)"
else
  rustc --print cfg >host_cfg.txt
  : >host_cfg.rs
  while IFS= read -r option; do
    printf '#[cfg(%s)]\n#[invocation_handler]\nfn h(a: String, b: String) -> String { a }\n' \
      "$option" >>host_cfg.rs
  done <host_cfg.txt
  env PATH=/nonexistent "$EXPAND" --check host_cfg.rs 2>&1 |
    sed -n 's/^ *--> host_cfg\.rs:\([0-9]*\):.*/\1/p' >host_cfg_held.txt
  missing=$(awk 'NR == FNR { held[$1] = 1; next } !held[3 * FNR] { print }' \
    host_cfg_held.txt host_cfg.txt)
  same "the built-in table of the host: the options rustc prints that it lacks" "$missing" ""
fi

# --cfg SPEC, against rustc --cfg SPEC (the compiler on PATH, rustup's
# stable; Debian's 1.63 also takes keywords and `_`): the options set, or
# the value refused. Each of ours refuses its handler (two arguments) at its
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
