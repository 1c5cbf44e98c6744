#!/bin/bash
# Hostile items through the real compiler: fixtures generated here (too big
# to keep in the repository), each of which must end in exactly the compile
# error it expects or in a clean build, with the compiler itself surviving
# (lib/run_fixtures.py fails a fixture on an internal compiler error or a
# signal). Sizes stay within what the compiler itself survives: it overflows
# its stack on a type nested 10 000 deep (references: 4 000) before any macro
# runs, and on an array expression nested 2 000 deep in a body.
# Only the toolchain on PATH: the fixtures test the macro's limits, not the
# compilers'.
set -u
source "$(dirname "$0")/lib/toolchains.sh"

out=$BUILD_DIR/hostile_fixtures
rm -rf "$out"
mkdir -p "$out"
rustc=$(command -v rustc)
so=$(build_glue stable "$(command -v cargo)" "$rustc") || exit 1

python3 - "$out" "$SOURCE_DIR/tests/fixtures/support/memory.rs" <<'PY'
import os
import sys

out, memory = sys.argv[1], sys.argv[2]
HEAD = f'use tamblor_sdk_macro::invocation_handler;\n#[path = "{memory}"]\nmod memory;\n'


def fixture(name, body, error=None):
    """`error` is (line, column, message) of the one error the compiler must
    report; lines count from the first line of `body`, after the header and
    the comment line."""
    text = ""
    if error:
        line, column, message = error
        text += f"// expect-error: {line + 4}:{column}: {message}\n"
    else:
        text += "// builds without errors\n"
    with open(os.path.join(out, name + ".rs"), "w") as f:
        f.write(text + HEAD + body)


fixture("params_100k",
        "#[invocation_handler]\nfn h(" + ", ".join(f"a{i}: u8" for i in range(100000))
        + ") -> String { String::new() }\n",
        (2, 6, "The invocation handler shouldn't have more than one argument"))
fixture("vec_1000_deep",
        "#[invocation_handler]\nfn h(x: " + "Vec<" * 1000 + "u8" + ">" * 1000
        + ") -> String { String::new() }\n",
        (1, 1, "Unsuitable type in Vec brackets - only Vec<u8> is supported"))
fixture("reference_pattern_1000_deep",
        "#[invocation_handler]\nfn h(" + "&" * 1000 + "x: u8) -> String { String::new() }\n",
        (2, 6 + 1000 + 3, "Only String and Vec<u8> input types are supported (also, it is "
         "possible not to specify the input argument)"))
fixture("reference_3000_deep",
        "#[invocation_handler]\nfn h(x: " + "&" * 3000 + "u8) -> String { String::new() }\n",
        (2, 9, "Incorrect argument type - only Vec<u8> and String are supported"))
fixture("attribute_groups_10000_deep",
        "#[invocation_handler(" + "(" * 10000 + ")" * 10000 + ")]\nfn h() -> String { String::new() }\n",
        (1, 22, "Expected a valid ident"))
fixture("body_groups_1000_deep",
        "#[invocation_handler]\nfn h() -> String { let _ = " + "[" * 1000 + "0" + "]" * 1000
        + "; String::new() }\n")
fixture("attributes_100k",
        '#[doc = "x"]\n' * 100000 + "#[invocation_handler]\nfn h() -> String { String::new() }\n")
fixture("or_pattern_2000",
        "#[invocation_handler]\n#[allow(unreachable_patterns)]\nfn h(x @ ("
        + " | ".join(["_"] * 2000) + "): String) -> String { x }\n")
fixture("pattern_120_deep",
        "#[invocation_handler]\n#[allow(unused_parens)]\nfn h(" + "(" * 120 + "x" + ")" * 120
        + ": String) -> String { x }\n")
fixture("generic_arguments_100k",
        "#[invocation_handler]\nfn h(x: Vec<u16" + ", u8" * 100000 + ">) -> String { String::new() }\n",
        (1, 1, "Unsuitable type in Vec brackets - only Vec<u8> is supported"))
PY

python3 "$SOURCE_DIR/tests/scripts/lib/run_fixtures.py" --rustc "$rustc" \
  --extern "tamblor_sdk_macro=$so" --label "hostile $("$rustc" --version | cut -d' ' -f2)" "$out"
