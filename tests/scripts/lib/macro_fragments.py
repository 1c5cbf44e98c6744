#!/usr/bin/env python3
"""Handlers written by macro_rules, checked against the real compiler.

A macro_rules macro hands each substituted fragment on in an invisible group
(`Delimiter::None`; `ident` and `tt` fragments arrive as plain tokens), and
the compiler reads a fragment wherever its grammar takes that kind. For every
signature position in POSITIONS and every fragment kind the compiler takes
there, this script writes a handler through a macro_rules wrapper and checks
that the macro gives the message and line:column that the handler rules and
the type classifier give for that item (or accepts it).

Each step compiles all its cases at once, as one crate with a module per
case:
1. The listed cases under an attribute macro that deletes its item
   (span_probe::delete) must leave no error: each item is valid Rust that the
   compiler parses and hands to an attribute macro. (A case marked `varies`,
   taken by some supported compilers only, is skipped where refused.)
2. Each kind that a position does not list, with a typical argument, must be
   refused: one the compiler takes is a position the table misses.
3. The listed cases under #[invocation_handler]: each refused case must give
   exactly its expected error, each accepted case none.
4. The accepted cases alone (an error stops the compiler before type
   checking), which must compile.

Usage: macro_fragments.py --rustc RUSTC --macro PATH --probe PATH
                          --memory memory.rs [--label LABEL] [--keep DIR]
"""

import argparse
import json
import os
import sys
import tempfile

import run_fixtures

KINDS = ["ty", "path", "ident", "expr", "literal", "lifetime", "pat", "pat_param", "vis",
         "block", "meta", "tt"]

MESSAGES = {
    "generic": "The invocation handler shouldn't use template parameters",
    "linkage": "The invocation handler shouldn't have any custom linkage",
    "no_return": "The invocation handler should have the return value",
    "not_path": "Incorrect argument type - only Vec<u8> and String are supported",
    "unsupported": "Only String and Vec<u8> input types are supported (also, it is possible not "
                   "to specify the input argument)",
    "vec_element": "Unsuitable type in Vec brackets - only Vec<u8> is supported",
    "unknown_argument": "Unknown argument",
}

# The argument tried for a kind that a position does not list, by the role
# of the position: what a fragment of that kind would typically hold there.
ROLES = {
    "attr": dict(ty="inline", path="inline", ident="inline", expr="inline", literal='"x"',
                 lifetime="'a", pat="inline", pat_param="inline", vis="pub", block="{ 3 }",
                 meta="inline", tt="inline"),
    "doc": dict(ty="u8", path="u8", ident="x", expr='"x"', literal='"x"', lifetime="'a",
                pat='"x"', pat_param='"x"', vis="pub", block='{ "x" }', meta="x", tt='"x"'),
    "vis": dict(ty="pub", path="pub", ident="pub", expr="pub", literal="3", lifetime="'a",
                pat="pub", pat_param="pub", vis="pub(crate)", block="{ 3 }", meta="pub",
                tt="pub"),
    "module": dict(ty="crate", path="crate", ident="crate", expr="crate", literal="3",
                   lifetime="'a", pat="crate", pat_param="crate", vis="pub", block="{ 3 }",
                   meta="crate", tt="crate"),
    "abi": dict(ty="C", path="C", ident="C", expr='"C"', literal='"C"', lifetime="'a",
                pat='"C"', pat_param='"C"', vis="pub", block='{ "C" }', meta="C", tt='"C"'),
    "name": dict(ty="h", path="h", ident="h", expr="h", literal="3", lifetime="'a", pat="h",
                 pat_param="h", vis="pub", block="{ 3 }", meta="h", tt="h"),
    "lifetime": dict(ty="a", path="a", ident="a", expr="a", literal="3", lifetime="'a",
                     pat="a", pat_param="a", vis="pub", block="{ 3 }", meta="a", tt="'a"),
    "bound": dict(ty="Copy", path="Copy", ident="Copy", expr="Copy", literal="3",
                  lifetime="'a", pat="Copy", pat_param="Copy", vis="pub", block="{ Copy }",
                  meta="Copy", tt="Copy"),
    "type": dict(ty="u8", path="u8", ident="u8", expr="u8", literal="3", lifetime="'a",
                 pat="u8", pat_param="u8", vis="pub", block="{ u8 }", meta="u8", tt="u8"),
    "const": dict(ty="N", path="N", ident="N", expr="3", literal="3", lifetime="'a", pat="3",
                  pat_param="3", vis="pub", block="{ 3 }", meta="N", tt="3"),
    "pattern": dict(ty="x", path="X", ident="x", expr="3", literal="3", lifetime="'a",
                    pat="(x, y)", pat_param="x", vis="pub", block="{ 3 }", meta="x", tt="x"),
    "body": dict(ty="u8", path="u8", ident="u8", expr="{ 3 }", literal="3", lifetime="'a",
                 pat="x", pat_param="x", vis="pub", block="{ 3 }", meta="x", tt="{ 3 }"),
}


class Arg:
    """One argument for a fragment kind: its text, the expected outcome when
    it differs from the position's, and whether compilers differ on
    accepting it (then a compiler that refuses it skips it)."""

    def __init__(self, text, expect=None, varies=False):
        self.text, self.expect, self.varies = text, expect, varies


def a(text, expect=None, varies=False):
    return Arg(text, expect, varies)


class Position:
    """A signature position: the handler item with `$f` where the fragment
    goes, the outcome expected, the role that picks arguments for unlisted
    kinds, and the arguments per kind the compiler takes there. A kind may
    be `inner<outer`: a fragment of kind outer, forwarded by a second macro
    as kind inner.

    An outcome is "ok" (the handler is accepted) or KEY@WHERE: KEY names a
    message of MESSAGES; WHERE is `f` (the first `$f` of the template, where
    the compiler places the fragment's group), `tok` (a plain ident or tt
    fragment's token, which the compiler places at the argument of the
    invocation or, in some positions, at the `$f`), `site` (the attribute,
    the call site) or `^` (the token after the `^` in the template).

    `others` false leaves out the check that the compiler refuses the kinds
    not listed (for a position that repeats another with other outcomes)."""

    def __init__(self, name, template, expect, role, kinds, skip=(), others=True):
        self.name, self.template, self.expect, self.role = name, template, expect, role
        self.others = others
        self.kinds = {k: (v if isinstance(v, list) else [v]) for k, v in kinds.items()}
        self.kinds = {k: [x if isinstance(x, Arg) else Arg(x) for x in v]
                      for k, v in self.kinds.items()}
        # Kinds the compiler takes here that this test leaves out, with why.
        self.skip = dict(skip)


def P(name, template, expect, role, skip=(), others=True, **kinds):
    return Position(name, template, expect, role, kinds, skip, others)

# The arguments of the positions that take a fragment as a nested pattern,
# as a type, or as a bound.
IN_PATTERN = dict(path="X", ident="x", expr="3", literal="3", pat="(x, y)", pat_param="x",
                  block=a("{ 3 }", varies=True), tt="x")
AS_TYPE = dict(ty="u8", path="u8", ident="u8", tt="u8")
AS_BOUND = dict(path="Copy", ident="Copy", lifetime="'a", tt="Copy")

POSITIONS = [
    # --- Attributes, visibility, qualifiers, name.
    P("attribute", "#[$f] fn h(a: String) {}", "no_return@site", "attr",
      ty="inline", path="inline", ident="inline", meta=["inline", "doc = \"x\""], tt="inline"),
    P("doc value", "#[doc = $f] fn h(a: String) {}", "no_return@site", "doc",
      path="u8", ident="x", expr='"x"', literal='"x"', block='{ "x" }', tt='"x"'),
    P("visibility", "$f fn h(a: String) -> String { a }", "ok", "vis",
      ident="pub", vis=["pub", "", "pub(crate)", "pub(in crate)"], tt="pub",
      **{"vis<vis": ""}),
    P("visibility path", "pub(in $f) fn h(a: String) {}", "no_return@site", "module",
      ty="crate", path=["crate", "self"], ident="crate", tt="crate"),
    P("visibility word", "pub($f) fn h(a: String) {}", "no_return@site", "module",
      ident="crate", tt="crate"),
    P("abi", "^extern $f fn h(a: String) -> String {}", "linkage@^", "abi",
      expr='"C"', literal=['"C"', 'r"C"'], tt='"C"', **{"expr<literal": '"C"'}),
    P("name", "fn $f(a: String) {}", "no_return@site", "name", ident="h", tt="h"),
    # --- Generic parameters.
    P("lifetime parameter", "^fn h<$f>() -> String {}", "generic@^", "lifetime",
      ident="T", lifetime="'a", tt="'a"),
    P("lifetime bound", "^fn h<'b: $f>() -> String {}", "generic@^", "lifetime",
      lifetime="'a", tt="'a"),
    P("bound", "^fn h<T: $f>() -> String {}", "generic@^", "bound",
      path=["Copy", "std::marker::Copy", "Fn(u8) -> u8"], ident="Copy", lifetime="'a",
      tt="Copy", **{"path<path": "Copy"}),
    P("second bound", "^fn h<T: Send + $f>() -> String {}", "generic@^", "bound",
      **AS_BOUND),
    P("maybe bound", "^fn h<T: ?$f>() -> String {}", "generic@^", "bound",
      ty=a("Sized", varies=True), path="Sized", ident="Sized", tt="Sized"),
    P("higher-ranked bound", "^fn h<T: for<'a> $f>() -> String {}", "generic@^", "bound",
      ty=a("Fn(&'a u8)", varies=True), path="Fn(&'a u8)", ident="Copy", tt="Copy"),
    P("parenthesized bound", "^fn h<T: ($f)>() -> String {}", "generic@^", "bound",
      ty=a("Copy", varies=True), path="Copy", ident="Copy", tt="Copy"),
    P("type parameter default", "^fn h<T = $f>() -> String {}", "generic@^", "type",
      **AS_TYPE),
    P("const parameter type", "^fn h<const N: $f>() -> String {}", "generic@^", "type",
      ty="usize", path="usize", ident="usize", tt="usize"),
    P("const parameter default", "^fn h<const N: usize = $f>() -> String {}", "generic@^", "const",
      path="N", ident="N", expr=["3", "-3", "{ 3 }", "N"], literal=["3", "-3"],
      block="{ 3 }", tt="3", **{"expr<literal": "3"}),
    P("generic parameter attribute", "^fn h<#[$f] T>() -> String {}", "generic@^", "attr",
      ty="inline", path="inline", ident="inline", meta="inline", tt="inline"),
    # --- Parameter patterns: the type after them decides.
    P("parameter pattern", "fn h($f: ^u8) -> String {}", "unsupported@^", "pattern",
      path="X", ident="x", expr=["3", "1 + 2", "x", "{ 3 }"], literal=["3", "-3"],
      pat=["(x, y)", "mut x", "ref x @ 1..=2"], pat_param=["x", "_"],
      block=a("{ 3 }", varies=True), tt="x"),
    P("accepted parameter pattern", "fn h($f: String) -> String { String::new() }", "ok",
      "pattern", others=False, ident="x", pat=["x", "mut x", "_", "ref x", "(x)"],
      pat_param="x", tt="x", **{"pat_param<ident": "x"}),
    P("parenthesized pattern", "fn h(($f): ^u8) -> String {}", "unsupported@^", "pattern",
      path="X", ident="x", expr="3", literal="3", pat=["(x, y)", "x | y"], pat_param="x",
      block=a("{ 3 }", varies=True), tt="x"),
    P("tuple pattern element", "fn h(($f, b): ^u8) -> String {}", "unsupported@^", "pattern",
      **IN_PATTERN),
    P("reference pattern", "fn h(&$f: ^u8) -> String {}", "unsupported@^", "pattern",
      **IN_PATTERN),
    P("subpattern", "fn h(x @ $f: ^u8) -> String {}", "unsupported@^", "pattern",
      **IN_PATTERN),
    P("slice pattern element", "fn h([$f]: ^u8) -> String {}", "unsupported@^", "pattern",
      **IN_PATTERN),
    P("or pattern alternative", "fn h(($f | 1): ^u8) -> String {}", "unsupported@^", "pattern",
      **IN_PATTERN),
    P("tuple-struct pattern path", "fn h($f(x): ^u8) -> String {}", "unsupported@^", "pattern",
      path=["W", "a::W"], ident="W", tt="W"),
    P("struct pattern path", "fn h($f { x }: ^u8) -> String {}", "unsupported@^", "pattern",
      path="W", ident="W", tt="W"),
    P("tuple-struct pattern element", "fn h(W($f): ^u8) -> String {}", "unsupported@^", "pattern",
      **IN_PATTERN),
    P("range pattern start", "fn h($f..=5: ^u8) -> String {}", "unsupported@^", "const",
      path="N", ident="N", expr=["3", "1 + 2"], literal=["3", "-3"],
      block=a("{ 3 }", varies=True), tt="3"),
    P("range pattern end", "fn h(0..=$f: ^u8) -> String {}", "unsupported@^", "const",
      path="N", ident="N", expr="3", literal="3", block=a("{ 3 }", varies=True), tt="3"),
    P("range pattern end alone", "fn h(..=$f: ^u8) -> String {}", "unsupported@^", "const",
      path=a("N", varies=True), ident=a("N", varies=True), expr=a("3", varies=True),
      literal=a("3", varies=True), tt=a("3", varies=True)),
    P("half-open range pattern", "fn h($f..: ^u8) -> String {}", "unsupported@^", "const",
      path="N", ident="N", expr="3", literal="3", block=a("{ 3 }", varies=True), tt="3"),
    P("parameter attribute", "fn h(#[$f] a: ^u8) -> String {}", "unsupported@^", "attr",
      ty="inline", path="inline", ident="inline", meta="inline", tt="inline"),
    # --- Receivers.
    P("receiver lifetime", "fn h(^&$f self) -> String {}", "unknown_argument@^", "lifetime",
      lifetime="'a", tt="'a"),
    P("mutable receiver lifetime", "fn h(^&$f mut self) -> String {}", "unknown_argument@^",
      "lifetime", lifetime="'a", tt="'a"),
    P("typed receiver", "fn h(self: $f) -> String {}", "not_path@f", "type",
      ty="Box<Self>", path="Box<Self>", ident=a("Box", "unsupported@tok"),
      tt=a("Self", "unsupported@tok")),
    # --- Parameter and return types.
    P("parameter type", "fn h(a: $f) -> String {}", "not_path@f", "type",
      ty=["i32", "String"], path=["i32", "std::string::String"], ident=a("i32", "unsupported@tok"),
      tt=a("i32", "unsupported@tok"), **{"ty<path": "String"}),
    P("parameter trait object", "fn h(a: $f + Send) -> String {}", "not_path@f", "bound",
      path=["Copy", "std::marker::Copy"], ident=a("Copy", "not_path@tok"), lifetime="'a",
      tt=a("Copy", "not_path@tok")),
    P("return type", "fn h(a: String) -> $f {}", "not_path@f", "type",
      ty="i32", path="i32", ident=a("i32", "unsupported@tok"), tt=a("i32", "unsupported@tok")),
    P("return trait object", "fn h(a: String) -> $f + Send {}", "not_path@f", "bound",
      path="Copy", ident=a("Copy", "not_path@tok"), lifetime="'a", tt=a("Copy", "not_path@tok")),
    P("parenthesized trait object", "fn h(a: String) -> ^&($f + Send) {}", "not_path@^", "bound",
      **AS_BOUND),
    P("reference lifetime", "fn h(a: String) -> ^&$f u8 {}", "not_path@^", "lifetime",
      lifetime="'a", tt="'a"),
    P("referenced type", "fn h(a: String) -> ^&'a $f {}", "not_path@^", "type",
      **AS_TYPE),
    P("pointed-to type", "fn h(a: String) -> ^*const $f {}", "not_path@^", "type",
      **AS_TYPE),
    P("slice element", "fn h(a: String) -> ^[$f] {}", "not_path@^", "type",
      **AS_TYPE),
    P("array element", "fn h(a: String) -> ^[$f; 3] {}", "not_path@^", "type",
      **AS_TYPE),
    P("array length", "fn h(a: String) -> ^[u8; $f] {}", "not_path@^", "const",
      path="N", ident="N", expr=["3", "1 + 2"], literal="3", block="{ 3 }", tt="3"),
    P("tuple element", "fn h(a: String) -> ^($f,) {}", "not_path@^", "type",
      **AS_TYPE),
    P("parenthesized type", "fn h(a: String) -> ^($f) {}", "not_path@^", "type",
      **AS_TYPE),
    P("Vec element", "fn h(a: String) -> Vec<$f> { Vec::new() }", "vec_element@f", "type",
      ty="u8", path="u8", ident=a("u8", "ok"), expr=["u8", "3", "-3", "{ 3 }"],
      literal="3", lifetime="'a", block="{ 3 }", tt=a("u8", "ok"),
      **{"expr<literal": "3", "ty<path": "u8"}),
    P("generic argument", "fn h(a: String) -> ^Option<$f> {}", "unsupported@^", "type",
      ty="u8", path="u8", ident="u8", expr=["u8", "3", "-3", "'c'", "true", "{ 3 }",
                                             "unsafe { 3 }"],
      literal=["3", "-3", '"s"'], lifetime="'a", block="{ 3 }", tt="u8",
      **{"expr<literal": "3", "expr<block": "{ 3 }"}),
    P("second generic argument", "fn h(a: String) -> ^Cow<'a, $f> {}", "unsupported@^", "const",
      ty="N", path="N", ident="N", expr="3", literal="3", lifetime="'a", block="{ 3 }",
      tt="3"),
    P("associated type", "fn h(a: String) -> ^Box<dyn Iterator<Item = $f>> {}", "unsupported@^",
      "type", ty="u8", path="u8", ident="u8", tt="u8",
      skip={k: "an associated const (unstable), refused after expansion"
            for k in ("expr", "literal", "block")}),
    P("associated item name", "fn h(a: String) -> ^Foo<$f = u8> {}", "unsupported@^", "name",
      ty="Item", path="Item", ident="Item", tt="Item"),
    P("associated bound name", "fn h(a: String) -> ^Foo<$f: Copy> {}", "unsupported@^", "name",
      ty="Item", path="Item", ident="Item", tt="Item"),
    P("associated type bound", "fn h(a: String) -> ^Foo<Item: $f> {}", "unsupported@^", "bound",
      **AS_BOUND),
    P("Fn arguments", "fn h(a: String) -> ^Box<dyn Fn($f) -> $f> {}", "unsupported@^", "type",
      **AS_TYPE),
    P("function pointer", "fn h(a: String) -> ^fn($f) -> $f {}", "not_path@^", "type",
      **AS_TYPE),
    P("function pointer parameter", "fn h(a: String) -> ^fn(x: $f) {}", "not_path@^", "type",
      **AS_TYPE),
    P("function pointer abi", "fn h(a: String) -> ^extern $f fn() {}", "not_path@^", "abi",
      expr='"C"', literal='"C"', tt='"C"'),
    P("dyn bound", "fn h(a: String) -> ^Box<dyn $f> {}", "unsupported@^", "bound",
      **AS_BOUND),
    P("second dyn bound", "fn h(a: String) -> ^Box<dyn Send + $f> {}", "unsupported@^", "bound",
      **AS_BOUND),
    P("higher-ranked dyn bound", "fn h(a: String) -> ^Box<dyn for<'a> $f> {}", "unsupported@^",
      "bound", ty=a("Fn(&'a u8)", varies=True), path="Fn(&'a u8)", ident="Copy", tt="Copy"),
    P("impl bound", "fn h(a: String) -> ^impl $f {}", "not_path@^", "bound",
      **AS_BOUND),
    P("first of impl bounds", "fn h(a: String) -> ^impl $f + Send {}", "not_path@^", "bound",
      **AS_BOUND),
    P("trait object in arguments", "fn h(a: String) -> ^Box<$f + Send> {}", "unsupported@^",
      "bound", **AS_BOUND),
    P("impl Fn argument", "fn h(a: String) -> ^impl Fn($f) {}", "not_path@^", "type",
      **AS_TYPE),
    P("qualified self", "fn h(a: String) -> <$f as Tr>::^i32 {}", "unsupported@^", "type",
      **AS_TYPE),
    P("qualified self alone", "fn h(a: String) -> <$f>::^i32 {}", "unsupported@^", "type",
      **AS_TYPE),
    P("qualified trait", "fn h(a: String) -> <u8 as $f>::^i32 {}", "unsupported@^", "bound",
      ty="Tr", path=["Tr", "a::Tr<u8>"], ident="Tr", tt="Tr"),
    P("qualified trait, longer", "fn h(a: String) -> <u8 as $f>::X::^i32 {}", "unsupported@^",
      "bound", ty="Tr", path="Tr", ident="Tr", tt="Tr"),
    P("type macro", "fn h(a: String) -> $f!() {}", "not_path@f", "bound",
      path="m", ident=a("m", "not_path@tok"), tt=a("m", "not_path@tok")),
    P("path segment", "fn h(a: String) -> a::$f::^i32 {}", "unsupported@^", "name",
      ident="b", tt="b"),
    P("const argument in an array", "fn h(a: String) -> ^[Foo<$f>; 1] {}", "not_path@^", "const",
      ty="N", path="N", ident="N", expr="3", literal="3", lifetime="'a", block="{ 3 }",
      tt="3"),
    # --- Where clauses and the body.
    P("bounded type", "^fn h() -> String where $f: Copy {}", "generic@^", "type",
      **AS_TYPE),
    P("where bound", "^fn h() -> String where T: $f {}", "generic@^", "bound",
      **AS_BOUND),
    P("bounded lifetime", "^fn h() -> String where $f: 'b {}", "generic@^", "lifetime",
      ty="u8", path="u8", ident="u8", lifetime="'a", tt="'a"),
    P("lifetime in where bound", "^fn h() -> String where 'a: $f {}", "generic@^", "lifetime",
      lifetime="'b", tt="'b"),
    P("where binder", "^fn h() -> String where for<$f> T: Copy {}", "generic@^", "lifetime",
      lifetime="'a", tt="'a",
      skip={"ident": "a non-lifetime binder (`for<T>`), not a fragment position"}),
    P("body after where", "^fn h() -> String where $f", "generic@^", "body",
      block="{ String::new() }", tt="{ String::new() }"),
    P("body after a where predicate", "^fn h() -> String where T: Copy, $f", "generic@^", "body",
      block="{ String::new() }", tt="{ String::new() }"),
    P("body after a where bound", "^fn h() -> String where T: Copy $f", "generic@^", "body",
      block="{ String::new() }", tt="{ String::new() }"),
    P("body", "fn h(a: String) -> String $f", "ok", "body",
      block="{ String::new() }", tt="{ String::new() }"),
    P("body of a handler without return type", "fn h(a: String) $f", "no_return@site", "body",
      block="{ drop(a) }", tt="{ drop(a) }"),
]

INDENT = " " * 12
HEADER = """\
// Generated by tests/scripts/lib/macro_fragments.py.
#![allow(warnings)]
#[path = {memory}]
mod memory;
"""


class Case:
    def __init__(self, position, kind, arg, expect, listed):
        self.position, self.kind, self.arg, self.expect = position, kind, arg, expect
        self.listed = listed
        self.lines = (0, 0)
        self.where = {}

    def describe(self):
        return (f"{self.position.name}: ${self.kind} = {self.arg.text!r} "
                f"in `{self.position.template}`")


def cases():
    out = []
    for p in POSITIONS:
        for kind, args in p.kinds.items():
            for arg in args:
                out.append(Case(p, kind, arg, arg.expect or p.expect, True))
        for kind in KINDS if p.others else []:
            if kind not in p.kinds and kind not in p.skip:
                out.append(Case(p, kind, Arg(ROLES[p.role][kind]), None, False))
    return out


def write_crate(path, memory, selected, attribute):
    """Writes one module per case; records each case's lines and the
    positions its outcome may point at."""
    lines = HEADER.format(memory=json.dumps(memory)).splitlines()
    for i, c in enumerate(selected):
        inner, _, outer = c.kind.partition("<")
        start = len(lines) + 1
        template = c.position.template
        caret = template.find("^")
        template = template.replace("^", "")
        lines.append(f"mod case_{i} {{")
        lines.append("    use super::memory;")
        lines.append(f"    use {attribute} as invocation_handler;")
        lines.append("    macro_rules! case {")
        lines.append(f"        ($f:{inner} ,) => {{")
        lines.append(f"{INDENT}#[invocation_handler]")
        item_line = len(lines) + 1
        lines.append(INDENT + template)
        lines.append("        };")
        lines.append("    }")
        if outer:
            lines.append(f"    macro_rules! outer {{ ($g:{outer} ,) => {{ case!($g ,); }}; }}")
            call = "    outer!("
        else:
            call = "    case!("
        lines.append(f"{call}{c.arg.text} ,);")
        lines.append("}")
        c.lines = (start, len(lines))
        c.where = {"f": (item_line, len(INDENT) + template.find("$f") + 1),
                   "arg": (len(lines) - 1, len(call) + 1),
                   "site": (item_line - 1, len(INDENT) + 1)}
        if caret >= 0:
            c.where["^"] = (item_line, len(INDENT) + caret + 1)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def compile_errors(args, path, out_dir):
    """The errors of compiling `path`, as ((line, column), message)."""
    externs = ["tamblor_sdk_macro=" + args.macro, "span_probe=" + args.probe]
    return [((line, col), message) for line, col, message in
            run_fixtures.compile_errors(args.rustc, externs, path, out_dir, "2021")]


def errors_by_case(errors, selected, problems):
    found = {i: [] for i in range(len(selected))}
    for where, message in errors:
        owner = [i for i, c in enumerate(selected) if c.lines[0] <= where[0] <= c.lines[1]]
        if owner:
            found[owner[0]].append((where, message))
        else:
            problems.append(f"an error outside every case: {where[0]}:{where[1]}: {message}")
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rustc", required=True)
    ap.add_argument("--macro", required=True, help="the tamblor_sdk_macro library")
    ap.add_argument("--probe", required=True, help="the span_probe library")
    ap.add_argument("--memory", required=True, help="the memory module of the fixtures")
    ap.add_argument("--label", default="")
    ap.add_argument("--keep", help="write the generated crates into this directory")
    args = ap.parse_args()
    prefix = f"[{args.label}] " if args.label else ""

    problems, skipped = [], []
    all_cases = cases()
    with tempfile.TemporaryDirectory() as tmp:
        work = args.keep or tmp
        os.makedirs(work, exist_ok=True)
        src = lambda name: os.path.join(work, name + ".rs")

        # 1. Validity: the listed cases together leave no error under a
        # deleting macro. Some errors (unstable syntax) are reported only
        # when no other error stopped the compiler first, so the batch is
        # compiled again without the cases refused, until it is clean.
        checked = [c for c in all_cases if c.listed]
        for _ in range(3):
            write_crate(src("valid"), args.memory, checked, "span_probe::delete")
            errors = compile_errors(args, src("valid"), tmp)
            refused = errors_by_case(errors, checked, problems)
            if not errors:
                break
            for i, c in enumerate(checked):
                if refused[i] and c.arg.varies:
                    skipped.append(c)
                elif refused[i]:
                    problems.append(f"the compiler refuses {c.describe()}: {refused[i][0][1]}")
            checked = [c for i, c in enumerate(checked) if not refused[i]]
        # 2. The kinds a position does not list must be refused.
        unlisted = [c for c in all_cases if not c.listed]
        write_crate(src("unlisted"), args.memory, unlisted, "span_probe::delete")
        refused = errors_by_case(compile_errors(args, src("unlisted"), tmp), unlisted, problems)
        for i, c in enumerate(unlisted):
            if not refused[i]:
                problems.append(f"the compiler takes {c.describe()}, which the table misses")

        # 3. The macro's outcome for each case.
        write_crate(src("macro"), args.memory, checked, "tamblor_sdk_macro::invocation_handler")
        got = errors_by_case(compile_errors(args, src("macro"), tmp), checked, problems)
        for i, c in enumerate(checked):
            if c.expect == "ok":
                expected = []
            else:
                key, _, where = c.expect.partition("@")
                places = ["arg", "f"] if where == "tok" else [where]
                expected = [(c.where[places[0]], MESSAGES[key])]
                if len(got[i]) == 1 and got[i][0] in [(c.where[w], MESSAGES[key]) for w in places]:
                    expected = got[i]
            if got[i] != expected:
                show = lambda e: "; ".join(f"{w[0]}:{w[1]}: {m}" for w, m in e) or "no error"
                problems.append(f"{c.describe()}\n      expected: {show(expected)}"
                                f"\n      got:      {show(got[i])}")

        # 4. The accepted handlers compile.
        accepted = [c for c in checked if c.expect == "ok"]
        write_crate(src("accepted"), args.memory, accepted,
                    "tamblor_sdk_macro::invocation_handler")
        errors = compile_errors(args, src("accepted"), tmp)
        for i, found in errors_by_case(errors, accepted, problems).items():
            for (line, col), message in found:
                problems.append(f"{accepted[i].describe()}: accepted, but then "
                                f"{line}:{col}: {message}")

    for p in problems:
        print(f"{prefix}FAILED {p}")
    for c in skipped:
        print(f"{prefix}skipped (this compiler refuses it) {c.describe()}")
    print(f"{prefix}{len(checked)} cases checked ({len(accepted)} accepted), "
          f"{len(unlisted)} unlisted kinds tried, "
          f"{len(skipped)} skipped, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
