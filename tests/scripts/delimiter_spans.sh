#!/bin/bash
# The groups that the item already held come back from the macro as the
# compiler's own trees, so that each delimiter keeps its own span. A probe
# attribute after ours (tools/span_probe, `delimiters`) prints every group
# of the item it gets, with its span and its delimiters' spans; on the item
# our macro re-emitted, it must print what it prints on the item as the
# compiler gave it (the same file with our attribute blanked out, so that
# every byte keeps its place), with each supported compiler. A group made
# anew with `Group::set_span` has the whole group's span at both ends.
set -u
source "$(dirname "$0")/lib/toolchains.sh"
fixture=$SOURCE_DIR/tools/span_probe/facts/delimiter_spans.rs

# The same item as the compiler hands it over: our attribute blanked out.
reference=$(mktemp -d)
trap 'rm -rf "$reference"' EXIT
sed 's/^#\[invocation_handler\]$/                     /' "$fixture" >"$reference/fixture.rs"
# groups: the probe's lines for the groups that have delimiters.
groups() { grep '^group ' | grep -v '^group None '; }

failures=0
passes=0
while read -r name cargo rustc; do
  if [ "$cargo" = "-" ]; then
    echo "SKIPPED [$name]: $(missing_toolchain_reason)"
    continue
  fi
  label="$name $("$rustc" --version | cut -d' ' -f2)"
  so=$(build_glue "$name" "$cargo" "$rustc") || { failures=$((failures + 1)); continue; }
  probe=$CARGO_OUT/span_probe-$name
  if ! RUSTC=$rustc "$cargo" build --offline --quiet \
    --manifest-path "$SOURCE_DIR/tools/span_probe/Cargo.toml" --target-dir "$probe"; then
    failures=$((failures + 1))
    continue
  fi
  # dump_groups FILE: the probe's lines when FILE is compiled with both macros.
  dump_groups() {
    local out status
    out=$(mktemp -d)
    "$rustc" --edition 2021 --crate-type lib --emit metadata --out-dir "$out" \
      --extern "tamblor_sdk_macro=$so" --extern "span_probe=$probe/debug/libspan_probe.so" \
      "$1" 2>&1
    status=$?
    rm -rf "$out"
    return $status
  }
  if ! ours=$(dump_groups "$fixture") || ! theirs=$(dump_groups "$reference/fixture.rs"); then
    failures=$((failures + 1))
    echo "FAILED [$label]: the fixture does not compile:"
    echo "$ours$theirs" | head -20
    continue
  fi
  count=$(groups <<<"$theirs" | wc -l)
  if [ "$count" -lt 8 ]; then
    failures=$((failures + 1))
    echo "FAILED [$label]: the probe saw $count groups, expected 8 or more"
  elif diff <(groups <<<"$theirs") <(groups <<<"$ours") >"$reference/diff"; then
    passes=$((passes + 1))
    echo "ok [$label]: the $count groups of the re-emitted item keep the compiler's delimiter spans"
  else
    failures=$((failures + 1))
    echo "FAILED [$label]: groups of the re-emitted item (>) differ from the compiler's (<):"
    sed 's/^/    /' "$reference/diff"
  fi
done < <(toolchains)

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
