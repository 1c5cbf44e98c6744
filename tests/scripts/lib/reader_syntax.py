#!/usr/bin/env python3
"""Handlers whose signatures the compiler's parser takes in some editions,
checked against the real compiler with the real macro.

Each group of GROUPS is syntax that the compiler hands to an attribute macro
although it refuses it later, or only in some editions: keywords of 2018
and later, nesting far deeper than real code, and syntax that the compiler
gates after parsing or refuses after expansion. For every case and every
edition it names, this script checks, with one crate per edition:
1. Under an attribute macro that deletes its item (span_probe::delete), the
   compiler reports nothing but the case's gate error, if it has one: the
   item is one that the compiler parses and hands over. A case marked
   `varies`, parsed by some supported compilers only, is skipped where it
   is refused.
2. Under #[invocation_handler], the macro reports exactly the message of the
   handler rules or the type classifier, at its place (the gate error may
   come too).

Every case is a handler that the rules refuse, so the crates need no
runtime module.

Usage: reader_syntax.py --rustc RUSTC --macro PATH --probe PATH
                        [--label LABEL] [--keep DIR]
"""

import argparse
import os
import sys
import tempfile

import run_fixtures
from macro_fragments import MESSAGES, errors_by_case

ALL = ("2015", "2018", "2021", "2024")
LATER = ("2018", "2021", "2024")

GATES = {
    "negative": "negative bounds are not supported",
    "const": "const trait impls are experimental",
    "async": "`async` trait bounds are unstable",
    "rtn": "return type notation is experimental",
    "where_attr": "attributes in `where` clause are unstable",
}


class Case:
    """A handler item, with `^` before the token that the expected message
    points at, the outcome (KEY@^, or KEY@site for the attribute, the call
    site; KEY names a message of MESSAGES), the editions, the gate
    error's key in GATES, and whether supported compilers differ on parsing
    it."""

    def __init__(self, item, expect, editions=ALL, gate=None, varies=False, name=None):
        self.item, self.expect, self.editions = item, expect, editions
        self.gate, self.varies = gate, varies
        self.name = name or item
        self.lines = (0, 0)
        self.where = {}

    def describe(self, edition):
        return f"[{edition}] {self.name}"


def deep(name, template, n, expect, varies=True):
    """A case whose item `template(n)` nests `n` levels deep."""
    return Case(template(n), expect, varies=varies, name=f"{name}, {n} deep")


def repeat(s, n):
    return s * n


GROUPS = {
    # `dyn` is read as a keyword, as from edition 2018 on, in every edition.
    "dyn": [
        Case("fn h(a: ^dyn ::String) -> String {}", "not_path@^"),
        Case("fn h(a: ^dyn::String) -> String {}", "not_path@^"),
        Case("fn h(a: ^dyn) -> String {}", "not_path@^"),
        Case("fn h(a: ^&dyn) -> String {}", "not_path@^"),
        Case("fn h(a: Vec<^dyn>) -> String {}", "vec_element@^"),
        Case("fn h(a: String) -> ^dyn {}", "not_path@^"),
        Case("fn h(a: ^impl) -> String {}", "not_path@^"),
    ],
    # `async` where no bound can follow is the path edition 2015 reads;
    # before a bound it is a modifier, as from edition 2018 on.
    "async": [
        Case("fn h(a: ^async) -> String {}", "unsupported@^", ("2015",)),
        Case("fn h(a: String) -> ^async {}", "unsupported@^", ("2015",)),
        Case("fn h(a: ^&async) -> String {}", "not_path@^", ("2015",)),
        Case("fn h(a: Vec<async>) -> String {}", "vec_element@site", ("2015",)),
        Case("^fn h() -> String where async: Copy {}", "generic@^", ("2015",)),
        Case("fn h(a: ^async ::String) -> String {}", "not_path@^", LATER, gate="async",
             varies=True),
    ],
    # Bound modifiers that the compiler's parser takes and gates later.
    "bound modifiers": [
        Case("^fn h<T: !Send>() -> String {}", "generic@^", gate="negative"),
        Case("^fn h<T: (!Send)>() -> String {}", "generic@^", gate="negative"),
        Case("fn h(a: ^impl !Send) -> String {}", "not_path@^", gate="negative"),
        Case("fn h(a: ^Box<dyn !Send>) -> String {}", "unsupported@^", LATER, gate="negative"),
        Case("^fn h<T: ~const Tr>() -> String {}", "generic@^", gate="const"),
        Case("^fn h<T: [const] Tr>() -> String {}", "generic@^", gate="const", varies=True),
        Case("^fn h<T: const Tr>() -> String {}", "generic@^", gate="const", varies=True),
        Case("fn h(a: ^impl [const] Tr) -> String {}", "not_path@^", gate="const", varies=True),
        Case("^fn h<T: async Fn()>() -> String {}", "generic@^", LATER, gate="async",
             varies=True),
    ],
    # Parenthesized arguments of an associated item in a constraint, and
    # return type notation.
    "associated item arguments": [
        Case("fn h(a: ^X<Item(): Send>) -> String {}", "unsupported@^"),
        Case("fn h(a: ^X<Item(u8) -> u8: Send>) -> String {}", "unsupported@^"),
        Case("fn h(a: ^X<Item() = u8>) -> String {}", "unsupported@^"),
        Case("fn h(a: ^X<Item(..): Send>) -> String {}", "unsupported@^", gate="rtn",
             varies=True),
        Case("fn h(a: X::^Item(..)) -> String {}", "unsupported@^", gate="rtn", varies=True),
        Case("^fn h() -> String where T::method(..): Send {}", "generic@^", gate="rtn",
             varies=True),
    ],
    # Attributes on where predicates.
    "where attributes": [
        Case("^fn h() -> String where #[cfg(all())] T: Copy {}", "generic@^",
             gate="where_attr", varies=True),
        Case("^fn h() -> String where #[allow(unused)] 'a: 'a, {}", "generic@^",
             gate="where_attr", varies=True),
    ],
    # Patterns as the parameter names of a function pointer type.
    "function pointer patterns": [
        Case("fn h(a: ^fn(mut x: u8)) -> String {}", "not_path@^"),
        Case("fn h(a: ^fn(&x: &u8)) -> String {}", "not_path@^"),
        Case("fn h(a: ^fn(&&x: &&u8)) -> String {}", "not_path@^"),
        Case("fn h(a: String) -> ^fn(_: u8, mut y: u8) {}", "not_path@^"),
    ],
    # Nesting past the 128 levels that the reader once refused. The compiler's
    # parser recurses on its own stack and crashes somewhat deeper: each
    # depth here is below what both supported compilers read.
    "deep nesting": [
        deep("references", lambda n: "fn h(x: ^" + repeat("&", n) + "u8) -> String {}", 2000,
             "not_path@^"),
        deep("reference patterns",
             lambda n: "fn h(" + repeat("&", n) + "x: ^u8) -> String {}", 2000, "unsupported@^"),
        deep("slice patterns",
             lambda n: "fn h(" + repeat("[", n) + "x" + repeat("]", n) + ": ^u8) -> String {}",
             1000, "unsupported@^"),
        deep("Vec arguments",
             lambda n: "fn h(x: " + repeat("Vec<", n) + "u8" + repeat(">", n) + ") -> String {}",
             1000, "vec_element@site"),
        deep("parentheses",
             lambda n: "fn h() -> ^" + repeat("(", n) + "String" + repeat(")", n) + " {}", 2000,
             "not_path@^"),
        deep("qualified selves",
             lambda n: "fn h(x: " + repeat("<", n) + "T" + repeat(" as A>::B", n - 1) +
             " as A>::^B) -> String {}", 2000, "unsupported@^"),
        deep("function pointers",
             lambda n: "fn h(x: ^" + repeat("fn(", n) + repeat(")", n) + ") -> String {}", 500,
             "not_path@^"),
        deep("impl return types",
             lambda n: "fn h(x: ^" + repeat("impl Fn() -> ", n) + "u8) -> String {}", 500,
             "not_path@^"),
        deep("associated type bounds",
             lambda n: "^fn h<T: " + repeat("A<Item: ", n) + "B" + repeat(">", n) +
             ">() -> String {}", 1000, "generic@^"),
    ],
}

INDENT = " " * 4
HEADER = """\
// Generated by tests/scripts/lib/reader_syntax.py.
#![allow(warnings)]
"""


def write_crate(path, selected, attribute):
    """Writes one module per case; records each case's lines and the
    positions its outcome may point at."""
    lines = HEADER.splitlines()
    for i, c in enumerate(selected):
        start = len(lines) + 1
        caret = c.item.find("^")
        item = c.item.replace("^", "")
        lines.append(f"mod case_{i} {{")
        lines.append(f"    #[{attribute}]")
        site = len(lines)
        lines.append(INDENT + item)
        lines.append("}")
        c.lines = (start, len(lines))
        c.where = {"site": (site, len(INDENT) + 1)}
        if caret >= 0:
            c.where["^"] = (site + 1, len(INDENT) + caret + 1)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rustc", required=True)
    ap.add_argument("--macro", required=True, help="the tamblor_sdk_macro library")
    ap.add_argument("--probe", required=True, help="the span_probe library")
    ap.add_argument("--label", default="")
    ap.add_argument("--keep", help="write the generated crates into this directory")
    args = ap.parse_args()
    prefix = f"[{args.label}] " if args.label else ""
    externs = ["tamblor_sdk_macro=" + args.macro, "span_probe=" + args.probe]

    problems, skipped, checked = [], [], 0
    with tempfile.TemporaryDirectory() as tmp:
        work = args.keep or tmp
        os.makedirs(work, exist_ok=True)
        for edition in ALL:
            if not run_fixtures.edition_supported(args.rustc, edition, tmp):
                print(f"{prefix}skipped edition {edition}: this compiler does not know it")
                continue
            cases = [c for group in GROUPS.values() for c in group if edition in c.editions]

            def compile_crate(name, selected, attribute):
                path = os.path.join(work, f"{name}_{edition}.rs")
                write_crate(path, selected, attribute)
                errors = run_fixtures.compile_errors(args.rustc, externs, path, tmp, edition)
                return errors_by_case([((line, col), m) for line, col, m in errors], selected,
                                      problems)

            # 1. The compiler hands each item over: nothing but its gate error.
            # A parse error may stop the compiler before it reads the cases
            # after it, so the cases left are compiled again until clean.
            taken = cases
            while True:
                refused = compile_crate("valid", taken, "span_probe::delete")
                kept = []
                for i, c in enumerate(taken):
                    others = [m for _, m in refused[i] if not c.gate or m != GATES[c.gate]]
                    if others and c.varies:
                        skipped.append(c.describe(edition))
                    elif others:
                        problems.append(f"the compiler refuses {c.describe(edition)}: {others[0]}")
                    else:
                        kept.append(c)
                if len(kept) == len(taken):
                    break
                taken = kept

            # 2. The macro's outcome for each case.
            got = compile_crate("macro", taken, "tamblor_sdk_macro::invocation_handler")
            for i, c in enumerate(taken):
                checked += 1
                found = [(w, m) for w, m in got[i] if not c.gate or m != GATES[c.gate]]
                key, _, where = c.expect.partition("@")
                expected = [(c.where[where], MESSAGES[key])]
                if found != expected:
                    show = lambda e: "; ".join(f"{w[0]}:{w[1]}: {m}" for w, m in e) or "no error"
                    problems.append(f"{c.describe(edition)}\n      expected: {show(expected)}"
                                    f"\n      got:      {show(found)}")

    for p in problems:
        print(f"{prefix}FAILED {p}")
    for s in skipped:
        print(f"{prefix}skipped (this compiler refuses it) {s}")
    print(f"{prefix}{checked} cases checked, {len(skipped)} skipped, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
