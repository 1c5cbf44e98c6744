#!/bin/bash
# Facts about what rustc hands an attribute macro, checked with a probe proc
# macro (tools/span_probe) under each supported compiler, because the glue
# and the reader rely on them:
# - attributes before and after ours are in the item stream; doc comments
#   arrive as `#[doc = "…"]`; `cfg_attr` is already resolved;
# - `#[attr()]` gives an empty attribute stream, as a bare `#[attr]` does;
# - tokens of macro_rules fragments arrive inside invisible (None) groups;
# - none of these tokens carries the placeholder span (`bytes(0..0)`);
# - an error at the call-site span is reported at the attribute's `#`;
# - `Literal::from_str` reports malformed text as a compile error.
set -u
source "$(dirname "$0")/lib/toolchains.sh"
facts=$SOURCE_DIR/tools/span_probe/facts

failures=0
passes=0
fact() {  # fact DESCRIPTION TEXT PATTERN: a line of TEXT matches PATTERN (grep -E).
  if grep -qE -- "$3" <<<"$2"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED $name: $1 (no line matching: $3)"
  fi
}
no_fact() {  # no_fact DESCRIPTION TEXT PATTERN: no line of TEXT matches PATTERN.
  if grep -qE -- "$3" <<<"$2"; then
    failures=$((failures + 1))
    echo "FAILED $name: $1"
  else
    passes=$((passes + 1))
  fi
}
call() {  # call N: the probe's dump of its Nth call.
  awk -v n="$1" '/^== call_site/{i++} i==n' <<<"$dump"
}

while read -r name cargo rustc; do
  if [ "$cargo" = "-" ]; then
    echo "SKIPPED [$name]: $(missing_toolchain_reason)"
    continue
  fi
  if ! so=$(build_probe "$name" "$cargo" "$rustc" span_probe); then
    failures=$((failures + 1))
    continue
  fi
  out=$(mktemp -d)
  dump=$("$rustc" --edition 2021 --crate-type lib --emit metadata --out-dir "$out" \
    --extern "span_probe=$so" "$facts/item_streams.rs" 2>&1)
  rm -rf "$out"
  around=$(call 1)
  fact "bare attribute: empty attribute stream" "$around" '^-- attr \(empty: true\)'
  fact "doc comment before ours arrives as #[doc = ...]" "$around" '^    Literal " Doc before\." '
  fact "attribute before ours is in the item" "$around" '^    Ident inline '
  fact "cfg_attr before ours arrives resolved" "$around" '^    Ident allow '
  fact "doc comment after ours is in the item" "$around" '^    Literal " Doc after\." '
  fact "attribute after ours is in the item" "$around" '^    Ident must_use '
  no_fact "cfg_attr with a false condition reached the macro" "$around" 'deprecated|cfg_attr'
  fact "#[attr()]: empty attribute stream" "$(call 2)" '^-- attr \(empty: true\)'
  fact "fragments arrive in invisible groups" "$(call 3)" '^  Group None '
  no_fact "a placeholder span among the probe's tokens" "$dump" 'bytes\(0\.\.0\)'
  if python3 "$SOURCE_DIR/tests/scripts/lib/run_fixtures.py" --rustc "$rustc" \
      --extern "span_probe=$so" --label "$name" \
      "$facts/call_site_error.rs" "$facts/literal_from_str.rs"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
  fi
done < <(toolchains)

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
