#!/usr/bin/env bash
# Compares `tamblor-expand --tokens` with the token trees the Rust compiler
# hands to a procedural macro, over a corpus of real Rust files: this
# repository's .rs files and the crate sources of Debian's librust-*-dev
# packages (when installed).
#
# Every corpus file is pasted, unchanged, as the body of one
# `token_probe::dump!` call in a generated crate; building that crate once
# makes the probe write the compiler's dump of each file. A file the compiler
# refuses must be refused by our lexer too. Any difference fails the test.
#
# Environment: TAMBLOR_SOURCE_DIR, TAMBLOR_BUILD_DIR, TAMBLOR_EXPAND_BIN;
# optional TAMBLOR_CORPUS_LIMIT (use only the first N files).
set -euo pipefail

if ! command -v cargo >/dev/null && [[ -d ${HOME:-/root}/.cargo/bin ]]; then
  export PATH=${HOME:-/root}/.cargo/bin:$PATH
fi

src="${TAMBLOR_SOURCE_DIR:?}"
build="${TAMBLOR_BUILD_DIR:?}"
bin="${TAMBLOR_EXPAND_BIN:?}"
registry="${TAMBLOR_CORPUS_REGISTRY:-/usr/share/cargo/registry}"
work="$build/lexer_vs_rustc"

# The crate sources are installed by scripts/setup.sh --tests, never here;
# without them the corpus is this repository's files alone.
source "$src/scripts/packages.sh"
missing=$(missing_packages librust-syn-dev librust-serde-dev librust-regex-syntax-dev | tr '\n' ' ')
if [[ -n $missing ]]; then
  echo "note: $missing not installed (scripts/setup.sh --tests installs them): their sources are not compared"
fi

rm -rf "$work/crate/src" "$work/theirs" "$work/ours" "$work/errors"
mkdir -p "$work/crate/src" "$work/theirs" "$work/ours" "$work/errors"

# The corpus, in a fixed order.
{
  find "$src" \( -path "$src/build" -o -name target -o -name .git \) -prune -o \
    -name '*.rs' -type f -print
  if [[ -d $registry ]]; then find "$registry" -name '*.rs' -type f -print; fi
} | LC_ALL=C sort >"$work/files.txt"
if [[ -n "${TAMBLOR_CORPUS_LIMIT:-}" ]]; then
  head -n "$TAMBLOR_CORPUS_LIMIT" "$work/files.txt" >"$work/files.tmp"
  mv "$work/files.tmp" "$work/files.txt"
fi
mapfile -t files <"$work/files.txt"
n=${#files[@]}
echo "corpus: $n files"

# One module per corpus file. Its first line opens the macro call and the
# body brace, so the file's own text starts at line 2, column 1; the probe
# counts lines from there. A byte order mark is dropped and a shebang line
# emptied, as the compiler does for a source file.
cat >"$work/crate/Cargo.toml" <<EOF
[package]
name = "lexer_corpus"
version = "0.0.0"
edition = "2021"
publish = false

[lib]
path = "src/lib.rs"

[dependencies]
token_probe = { path = "$src/tools/token_probe" }
EOF
for ((i = 0; i < n; i++)); do
  f="${files[$i]}"
  {
    printf 'token_probe::dump! { "%s/theirs/%05d.txt" {\n' "$work" "$i"
    # The shebang test mirrors the compiler's: `#!` not followed (after
    # whitespace and ordinary comments) by `[`.
    perl -0777 -pe 's/\A\xEF\xBB\xBF//;
      s{\A\#!(?!(?:\s|//(?!!)(?!/(?!/))[^\n]*|/\*(?!!)(?!\*(?![*/])).*?\*/)*\[)[^\n]*}{}s' "$f"
    printf '\n} }\n'
  } >"$work/crate/src/f$i.rs"
done

# Builds the crate without the refused modules until it builds; every module
# the compiler reports an error in is refused.
declare -A refused=()
write_lib() {
  {
    echo '#![allow(warnings, text_direction_codepoint_in_comment, text_direction_codepoint_in_literal)]'
    for ((i = 0; i < n; i++)); do
      [[ -n "${refused[$i]:-}" ]] || echo "mod f$i;"
    done
  } >"$work/crate/src/lib.rs"
}
export CARGO_TARGET_DIR="$work/target"
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  write_lib
  if cargo build --offline --quiet --manifest-path "$work/crate/Cargo.toml" \
    2>"$work/cargo.log"; then
    break
  fi
  new=0
  while read -r i; do
    if [[ -z "${refused[$i]:-}" ]]; then
      refused[$i]=1
      new=1
      # The compiler's first error for this file: "L:C: message".
      awk -v f="src/f$i.rs" '
        /^error/ { msg = $0; sub(/^error(\[E[0-9]+\])?: /, "", msg) }
        index($0, "--> " f ":") { split(substr($0, index($0, f ":") + length(f) + 1), p, ":");
          print (p[1] - 1) ":" p[2] ": " msg; exit }' "$work/cargo.log" >"$work/errors/$i.rustc"
    fi
  done < <(grep -oE -- '--> src/f[0-9]+\.rs' "$work/cargo.log" | grep -oE '[0-9]+' | sort -un)
  if ((!new)); then
    echo "the probe crate failed to build for a reason no corpus file explains:" >&2
    tail -n 40 "$work/cargo.log" >&2
    exit 1
  fi
  if ((attempt == 10)); then
    echo "the probe crate still fails after $attempt attempts" >&2
    exit 1
  fi
done

differences=0
tokens=0
compared=0
both_refused=0
same_error=0
report() {
  differences=$((differences + 1))
  if ((differences <= 20)); then echo "DIFFERENCE: $*"; fi
}
for ((i = 0; i < n; i++)); do
  f="${files[$i]}"
  ours="$work/ours/$i.txt"
  if "$bin" --tokens "$f" >"$ours" 2>"$work/errors/$i.ours"; then ok=1; else ok=0; fi
  if [[ -n "${refused[$i]:-}" ]]; then
    if ((ok)); then
      report "$f: the compiler refuses it ($(cat "$work/errors/$i.rustc")), we accept it"
    else
      both_refused=$((both_refused + 1))
      theirs_error="$(cat "$work/errors/$i.rustc")"
      ours_error="$(sed "s|^$f:||; s|: error: |: |" "$work/errors/$i.ours")"
      if [[ "$theirs_error" == "$ours_error" ]]; then same_error=$((same_error + 1)); fi
      echo "refused by both: $f"
      echo "  rustc: $theirs_error"
      echo "  ours:  $ours_error"
    fi
    continue
  fi
  theirs="$work/theirs/$(printf %05d "$i").txt"
  if ((!ok)); then
    report "$f: we refuse it ($(cat "$work/errors/$i.ours")), the compiler accepts it"
    continue
  fi
  compared=$((compared + 1))
  tokens=$((tokens + $(grep -cv '^ *end$' "$theirs" || true)))
  if ! cmp -s "$theirs" "$ours"; then
    report "$f: token dumps differ"
    if ((differences <= 20)); then
      diff "$theirs" "$ours" | head -n 10 || true
    fi
  fi
done

echo "files compared: $compared, tokens compared: $tokens," \
  "refused by both: $both_refused (same first error: $same_error), differences: $differences"
((differences == 0))
