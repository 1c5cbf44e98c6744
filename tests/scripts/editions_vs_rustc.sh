#!/usr/bin/env bash
# The edition-dependent facts of Rust's lexical grammar and its keywords,
# checked against the compiler on PATH for every edition:
# - lexing: each snippet below, lexed by `tamblor-expand --edition E
#   --tokens`, against the token trees a procedural macro is handed for it
#   in a crate of edition E (tools/token_probe); where the compiler refuses
#   the snippet, we must refuse it too;
# - keywords: for each word of the token table (src/tokens/token_kinds.def),
#   whether `fn WORD() {}` and `fn r#WORD() {}` compile in edition E, against
#   the class and flags the table gives it.
set -euo pipefail
source "$(dirname "$0")/lib/toolchains.sh"
bin="${TAMBLOR_EXPAND_BIN:?}"
work="$BUILD_DIR/editions_vs_rustc"
rustc=$(command -v rustc || true)
cargo=$(command -v cargo || true)
if [[ -z $rustc || -z $cargo ]]; then
  echo "no rustc and cargo on PATH"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
probe=$(build_probe stable "$cargo" "$rustc" token_probe)

# One snippet a line.
snippets=$(
  cat <<'EOF'
c"x"
cr"y"
cr#"y"#
c"\0"
c'x'
f"x"
rb"x"
a#b
k#x
x'y'
'ab#c
'a'b
'r#a
'r#fn
'r#self
r#fn
r#async
r#dyn
r#gen
r#try
r#_
r#self
##
a ###
#"x"#
###"x"###
#"x"
#"x
# "x"
#![a] #[b] # "x"
b'x' br"x" r#"x"#
r#a#b
async move dyn try gen union
EOF
)

failures=0
checks=0
fail() {
  failures=$((failures + 1))
  echo "FAILED: $*"
}

# lexing: snippet N of edition E is $work/lex/E/N.rs; the probe's dump is
# N.theirs, the compiler's verdict N.rustc (0 accepted), ours N.ours.
mapfile -t lines <<<"$snippets"
for edition in 2015 2018 2021 2024; do
  dir="$work/lex/$edition"
  mkdir -p "$dir"
  for i in "${!lines[@]}"; do
    printf '%s\n' "${lines[$i]}" >"$dir/$i.rs"
    {
      printf '#[macro_use] extern crate token_probe;\ndump! { "%s" {\n' "$dir/$i.theirs"
      printf '%s\n' "${lines[$i]}"
      printf '} }\n'
    } >"$dir/$i.crate.rs"
  done
done
# The compiler's runs, six at a time.
find "$work/lex" -name '*.crate.rs' -print0 | xargs -0 -P 6 -I{} sh -c '
  f={}; edition=$(basename "$(dirname "$f")")
  if "$1" --edition "$edition" --crate-name probe --crate-type lib --emit metadata -o "${f%.crate.rs}.rmeta" \
      --extern "token_probe=$2" "$f" >"${f%.crate.rs}.log" 2>&1; then echo 0; else echo 1; fi \
    >"${f%.crate.rs}.rustc"' _ "$rustc" "$probe"
for edition in 2015 2018 2021 2024; do
  dir="$work/lex/$edition"
  for i in "${!lines[@]}"; do
    checks=$((checks + 1))
    snippet=${lines[$i]}
    if "$bin" --edition "$edition" --tokens "$dir/$i.rs" >"$dir/$i.ours" 2>"$dir/$i.err"; then
      ours=0
    else
      ours=1
    fi
    if [[ $(cat "$dir/$i.rustc") == 1 ]]; then
      if ((ours == 0)); then
        fail "[$edition] $snippet: the compiler refuses it, we accept it"
        grep -m1 '^error' "$dir/$i.log" || true
      fi
    elif ((ours == 1)); then
      fail "[$edition] $snippet: we refuse it ($(cat "$dir/$i.err")), the compiler accepts it"
    elif ! cmp -s "$dir/$i.theirs" "$dir/$i.ours"; then
      fail "[$edition] $snippet: token dumps differ"
      diff "$dir/$i.theirs" "$dir/$i.ours" | head -n 10 || true
    fi
  done
done

# keywords: the table's words with their class, first edition, class
# before and flags, one a line.
table=$(sed -n 's/^TAMBLOR_KEYWORD(\([A-Za-z]*\), "\([^"]*\)", \([A-Za-z]*\), \([0-9]*\), \([A-Za-z]*\), \(.*\))$/\2 \3 \4 \5 \6/p' \
  "$SOURCE_DIR/src/tokens/token_kinds.def")
if [[ $(wc -l <<<"$table") -lt 60 ]]; then
  fail "read only $(wc -l <<<"$table") keywords from token_kinds.def"
fi
mkdir -p "$work/kw"
while read -r word cls from before flags; do
  for edition in 2015 2018 2021 2024; do
    printf 'fn %s() {}\n' "$word" >"$work/kw/$word.$edition.plain.rs"
    printf 'fn r#%s() {}\n' "$word" >"$work/kw/$word.$edition.raw.rs"
  done
done <<<"$table"
find "$work/kw" -name '*.rs' -print0 | xargs -0 -P 6 -I{} sh -c '
  f={}; edition=${f%.*.rs}; edition=${edition##*.}
  if "$1" --edition "$edition" --crate-name probe --crate-type lib --emit metadata -o "${f%.rs}.rmeta" "$f" \
      >/dev/null 2>&1; then echo 0; else echo 1; fi >"${f%.rs}.rustc"' _ "$rustc"
while read -r word cls from before flags; do
  for edition in 2015 2018 2021 2024; do
    checks=$((checks + 2))
    class=$cls
    ((edition >= from)) || class=$before
    # A word is refused as a name when it is a keyword or reserved in the
    # edition, or `_`; weak keywords are names.
    case $class in
      Plain | Weak) want=0 ;;
      *) want=1 ;;
    esac
    got=$(cat "$work/kw/$word.$edition.plain.rustc")
    if [[ $got != "$want" ]]; then
      fail "[$edition] \`fn $word() {}\`: the table says $class (refused: $want), the compiler refused: $got"
    fi
    want=0
    [[ $flags != *NotRaw* ]] || want=1
    got=$(cat "$work/kw/$word.$edition.raw.rustc")
    if [[ $got != "$want" ]]; then
      fail "[$edition] \`fn r#$word() {}\`: the table's NotRaw says $want, the compiler refused: $got"
    fi
  done
done <<<"$table"

echo "$("$rustc" --version): $checks checks, $failures failed"
((failures == 0))
