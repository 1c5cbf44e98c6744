#!/bin/bash
# tamblor-expand as a command-line tool: `--` ends the options; diagnostics
# are coloured on a terminal (a pseudo-terminal made by `script`) and not in
# a pipe, never with NO_COLOR, always with CLICOLOR_FORCE or --color always,
# in the compiler's own colours; and each diagnostic of the macro's catalogue
# and of the expander's own errors (a file that is not UTF-8, the lexer's
# faults with all the places they mark, a refusal on a line too long to
# show whole) is the
# compiler's, in JSON field by field and as text, plain and coloured
# (lib/diagnostics_vs_rustc.py, against the real compiler with the real
# macro).
set -u
source "$(dirname "$0")/lib/toolchains.sh"
EXPAND=${TAMBLOR_EXPAND_BIN:-$BUILD_DIR/tamblor-expand}
source "$SOURCE_DIR/tests/scripts/lib/checks.sh"
rustc=$(command -v rustc)
cargo=$(command -v cargo)
so=$(build_glue stable "$cargo" "$rustc") || exit 1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

cat >refused.rs <<'RS'
use tamblor_sdk_macro::invocation_handler;
#[invocation_handler]
fn greet(a: String, b: String) -> String {
    a
}
RS
cp refused.rs ./-refused.rs
cp refused.rs ./--check

# `--`: what follows is an input, even when it looks like an option.
"$EXPAND" --check -- -refused.rs 2>err.txt
check "-- then a file named -refused.rs" [ $? -eq 1 ]
check "-- then a file named -refused.rs: its diagnostic" grep -q -- "--> -refused.rs:3:10" err.txt
"$EXPAND" -- --check >out.txt 2>err.txt
check "-- then a file named --check is expanded, not checked" \
  grep -q "compile_error" out.txt
"$EXPAND" --check -refused.rs 2>err.txt
check "without --, -refused.rs is an unknown option" grep -q "unknown option \`-refused.rs\`" err.txt

# Colour: `script` runs the command on a pseudo-terminal.
on_terminal() { script -qec "$*" /dev/null </dev/null | tr -d '\r'; }
escape=$'\e\['
has_colour() { grep -q "$escape" "$1"; }
on_terminal "'$EXPAND' --check refused.rs" >tty.txt
check "coloured on a terminal" has_colour tty.txt
on_terminal "'$rustc' --edition 2021 --crate-type lib --emit metadata --out-dir '$dir' --extern tamblor_sdk_macro='$so' refused.rs" >rustc_tty.txt
# The first diagnostic (up to its blank line), as the compiler colours it.
first() { awk 'BEGIN { RS = ""; ORS = "\n\n" } NR == 1 { print }' "$1"; }
check "coloured as the compiler colours it on a terminal" \
  cmp -s <(first tty.txt) <(first rustc_tty.txt)
"$EXPAND" --check refused.rs 2>pipe.txt
check "not coloured in a pipe" bash -c "! grep -q '$escape' pipe.txt"
NO_COLOR=1 on_terminal "'$EXPAND' --check refused.rs" >tty.txt
check "NO_COLOR: not coloured on a terminal" bash -c "! grep -q '$escape' tty.txt"
NO_COLOR= on_terminal "'$EXPAND' --check refused.rs" >tty.txt
check "an empty NO_COLOR is unset" has_colour tty.txt
on_terminal "'$EXPAND' --color never --check refused.rs" >tty.txt
check "--color never: not coloured on a terminal" bash -c "! grep -q '$escape' tty.txt"
CLICOLOR_FORCE=1 "$EXPAND" --check refused.rs 2>pipe.txt
check "CLICOLOR_FORCE: coloured in a pipe" has_colour pipe.txt
CLICOLOR_FORCE=0 "$EXPAND" --check refused.rs 2>pipe.txt
check "CLICOLOR_FORCE=0: not coloured in a pipe" bash -c "! grep -q '$escape' pipe.txt"
NO_COLOR=1 CLICOLOR_FORCE=1 "$EXPAND" --check refused.rs 2>pipe.txt
check "NO_COLOR wins over CLICOLOR_FORCE" bash -c "! grep -q '$escape' pipe.txt"
NO_COLOR=1 "$EXPAND" --color always --check refused.rs 2>pipe.txt
check "--color always wins over NO_COLOR" has_colour pipe.txt
"$EXPAND" --color sometimes refused.rs 2>err.txt
check "--color with an unknown value is a usage error" \
  grep -q "unknown \`--color\` value \`sometimes\`" err.txt

# The expander's own errors, for the comparison with the compiler.
mkdir own
printf 'fn f() {}\n// caf\xc3\nfn g() {}\n' >own/not_utf8.rs
printf '\xef\xbb\xbffn f() {}\n// \xe2\x82\n' >own/not_utf8_after_bom.rs
printf 'fn f() {}\n}\n' >own/extra_close.rs
python3 - <<'PY'
head = "use tamblor_sdk_macro::invocation_handler;\n"
handler = "#[invocation_handler] fn greet(a: String, b: String) -> String { a }"
before = " ".join("fn a%d() {}" % i for i in range(300))
after = " ".join("fn b%d() {}" % i for i in range(300))
files = {
    "long_line_middle.rs": before + " " + handler + " " + after,
    "long_line_start.rs": handler + " " + after,
    "long_line_end.rs": before + " " + handler,
    "long_line_indented.rs": " " * 100 + handler + " " + after,
    "long_line_tabs.rs": "\t" * 30 + handler + " " + after,
}
for name, line in files.items():
    open("own/" + name, "w").write(head + line + "\n")
# The lexer's faults, whose reports mark several places: every delimiter
# still open at the end (five at most), the block that a closing
# delimiter may have been meant for, nested comments, a literal that runs
# to the end of the file.
lexer = {
    "unclosed_two.rs": "fn f() {\n    if x {\n",
    "unclosed_tabs.rs": "\tfn f() {\n\t\tif x {\n",
    "unclosed_many.rs": "fn a() { ( [ { ( [ { (\n",
    "unclosed_indentation.rs": "fn f() {\n    if x {\n  }\n",
    "unclosed_far.rs": "fn f() {\n" + "    let x = 1;\n" * 120 + "    if x {\n",
    "unclosed_long_line.rs": "fn f() {\n    " + " ".join("g%d();" % i for i in range(100))
    + " if x {\n",
    "mismatched_same_line.rs": "fn f() {\n    g(1, 2];\n}\n",
    "mismatched_candidate.rs": "fn f() {\n    let x = (1, 2;\n}\n",
    "mismatched_candidate_is_unclosed.rs": "fn f() {\n    if x {\n        g(1, 2};\n    }\n}\n",
    "mismatched_far.rs": "fn f() {\n    g(\n" + "        1,\n" * 120 + "    ];\n}\n",
    "unexpected_after_block.rs": "fn f() {\n    g();\n}\n}\n",
    "unexpected_suspicious.rs": "fn f() {\n    match x {\n        1 => {}\n      }\n}\n}\n",
    "unexpected_empty_block.rs": "fn f() {\n    if x {\n        {}\n  }\n}\n}\n",
    "unterminated_string.rs": "fn f() {\n    let s = \"abc;\n}\n",
    "unterminated_string_crlf.rs": "fn f() {\r\n    let s = \"abc;\r\n}\r\n",
    "unterminated_string_no_newline.rs": "fn f() { let s = \"abc; }",
    "unterminated_string_long.rs": "fn f() {\n    let s = \"abc;\n" + "\n" * 6 + "    fn g() {}\n}\n",
    "unterminated_byte_string.rs": "fn f() { let s = b\"abc; }\n",
    "unterminated_c_string.rs": "fn f() { let s = c\"abc; }\n",
    "unterminated_comment.rs": "fn f() {}\n/* abc\n fn g() {}\n",
    "unterminated_comment_nested.rs": "/* a /* b */\nfn f() {}\n",
    "unterminated_comment_two_nested.rs": "/* a\n  /* b */ /* c\n  */\nfn f() {}\n",
    "unterminated_doc_comment.rs": "fn f() {}\n/** doc\n",
}
# The lexer's other faults that carry an error code, a label, a note or a
# suggestion, each over the span the compiler gives it.
lexer.update({
    "unterminated_byte_constant.rs": "fn f() { let c = b'ab; }\n",
    "unterminated_character.rs": "fn f() { let c = '\\\\\n",
    "unterminated_raw_string.rs": "fn f() { let s = r\"abc ; }\n",
    "unterminated_raw_string_hashes.rs": "fn f() { let s = r#\"abc; }\n",
    "unterminated_raw_string_near_end.rs": "fn f() { let s = r###\"abc \"# x \"## y \"## ; }\n",
    "no_digits.rs": "fn f() { let x = 0x; }\n",
    "empty_exponent.rs": "fn f() { let x = 1e; }\n",
    "hex_float.rs": "fn f() { let x = 0x1.5; }\n",
    "lifetime_number.rs": "fn f<'1a>() {}\n",
    "raw_self.rs": "fn f() { let x = r#self; }\n",
})
# Faults in an escape, over the escape or the character the compiler marks,
# with its label and help lines.
for i, literal in enumerate([r'"\x4"', r'"\xZZ"', r'"\xFF"', r"'\xff'", r'"\u{_41}"', r'"\u{}"',
                             r'"\u{4Z}"', r'"\u{1234567}"', r'b"\u{41}"', r"b'\u{41}'",
                             r'"\u{D800}"', r'"\u{11_0000}"', r'b"\q"', "''"]):
    lexer["escape_%02d.rs" % i] = "fn f() { let _ = %s; }\n" % literal
# Spans over several lines where a line is too long to show whole: one
# window for all the lines shown; and a span on one line far wider than
# the window, its middle left out.
calls = " ".join("g%d();" % i for i in range(60))
lexer.update({
    "long_string_middle_line.rs": "fn f() {\n    let s = \"abc;\n    " + calls + "\n}\n",
    "long_string_first_line.rs": "fn f() { " + calls + " let s = \"abc;\n    h();\n}\n",
    "long_string_first_line_indented.rs": " " * 80 + "fn f() { " + calls
    + " let s = \"abc;\n    h();\n}\n",
    "long_comment_last_line.rs": "fn f() {}\n/* abc\n" + calls + "\n",
    "long_unclosed_two_lines.rs": "fn f() { " + calls + " if x {\n    " + calls + " if y {\n",
    "long_string_one_line.rs": "fn f() { let s = \"abc " + calls + " }\n",
    "long_comment_one_line.rs": "fn f() {} /* abc " + calls + " \n",
})
for name, text in lexer.items():
    open("own/" + name, "w", newline="").write(text)
PY
python3 "$SOURCE_DIR/tests/scripts/lib/diagnostics_vs_rustc.py" --rustc "$rustc" \
  --extern "tamblor_sdk_macro=$so" --expand "$EXPAND" \
  --catalogue "$SOURCE_DIR/docs/diagnostics.md" --work "$dir/catalogue" own/*.rs
check "diagnostics as the compiler gives them" [ $? -eq 0 ]

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
