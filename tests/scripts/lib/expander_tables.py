"""The tables of the differential test of tamblor-expand against rustc
(expander_vs_rustc.py tables).

Each case is the text of one module file. `{ID}` stands for the case's id
(`c0042`): every name that a case gives an item ends in it, which is how the
harness tells which items the compiler hands the macro. A case is `valid`
when the compiler accepts it with an identity macro in place of
`#[invocation_handler]` (the harness checks that claim, both ways); the
tables say nothing of what the macro or the expander make of it: the
compiler is the referee.
"""

import itertools

EDITIONS = ("2015", "2018", "2021", "2024")

ITEM_STARTS = "item starts"
ITEM_EXTENT = "item extent"
CONFIGURATION = "configuration"
EDITION = "editions"
NOT_EXPANDED = "what rustc never expands"
ATTRIBUTES = "attribute forms"
GROUPS = (ITEM_STARTS, ITEM_EXTENT, CONFIGURATION, EDITION, NOT_EXPANDED, ATTRIBUTES)

USE = "use tamblor_sdk_macro::invocation_handler;\n"
IH = "#[invocation_handler]"
# A handler the macro accepts, and one it refuses (at `a`): where the refusal
# is reported shows that the handler was found.
OK = "fn h_{ID}(a: String) -> String { a }"
TWO = "fn h_{ID}(a: String, b: String) -> String { a + &b }"
DROP = "macro_rules! drop_{ID} { ($($t:tt)*) => {} }\n"
KEEP = "macro_rules! keep_{ID} { ($($t:tt)*) => { $($t)* } }\n"


class Case:
    def __init__(self, group, name, text, edition, valid, strict=False):
        self.group = group
        self.name = name
        self.text = text
        self.edition = edition
        self.valid = valid
        # The first error must be the compiler's, also when it is its own.
        self.strict = strict
        self.id = None
        self.file = None

    def label(self):
        return f"[{self.group}] {self.name} ({self.edition})"


class Tables:
    def __init__(self):
        self.cases = []

    def add(self, group, name, text, valid=True, editions=("2021",), strict=False):
        """`valid`: a bool, or the editions in which the case is valid.
        `strict`: the expander must give the compiler's first error even
        where it is the compiler's own (a syntax error, a feature gate)."""
        for edition in editions:
            ok = valid if isinstance(valid, bool) else edition in valid
            self.cases.append(Case(group, name, text, edition, ok, strict))


def indent(text, by):
    pad = " " * by
    return "\n".join(pad + line if line else line for line in text.split("\n"))


# Item positions: where an item is written, with `@` for the item, and what
# holds it (associated items have no `pub` in a trait or a trait impl, whose
# trait declares the handler's signature, `SIG`).
POSITIONS = [
    ("module", "@\n", "module"),
    ("nested module", "pub mod m_{ID} {\n    " + USE + "@\n}\n", "module"),
    ("module two deep",
     "pub mod m_{ID} {\n    pub mod n_{ID} {\n        " + USE + "@\n    }\n}\n", "module"),
    ("function body", "pub fn f_{ID}() {\n    @\n}\n", "module"),
    ("block in a function body", "pub fn f_{ID}() {\n    if true {\n        @\n    }\n}\n",
     "module"),
    ("closure body", "pub fn f_{ID}() {\n    let _c = || {\n        @\n    };\n}\n", "module"),
    ("match arm", "pub fn f_{ID}(x: u8) {\n    match x {\n        _ => {\n            @\n"
     "        }\n    }\n}\n", "module"),
    ("async block", "pub fn f_{ID}() {\n    let _f = async {\n        @\n    };\n}\n", "module"),
    ("unsafe block", "pub fn f_{ID}() {\n    unsafe {\n        @\n    }\n}\n", "module"),
    ("const _ block", "const _: () = {\n    @\n};\n", "module"),
    ("static initializer", "pub static S_{ID}: u8 = {\n    @\n    0\n};\n", "module"),
    ("after statements", "pub fn f_{ID}() {\n    let _v = vec![1, 2];\n    println!(\"{}\", 1);\n"
     "    let _s = S_{ID} { x: 1 };\n    @\n}\npub struct S_{ID} { pub x: u8 }\n", "module"),
    ("method body", "pub struct S_{ID};\nimpl S_{ID} {\n    pub fn m_{ID}(&self) {\n        @\n"
     "    }\n}\n", "module"),
    ("handler body", IH + "\nfn outer_{ID}(x: String) -> String {\n    @\n    x\n}\n", "module"),
    ("inherent impl", "pub struct S_{ID};\nimpl S_{ID} {\n    @\n}\n", "impl"),
    ("generic impl with where clause",
     "pub struct S_{ID}<T>(T);\nimpl<T> S_{ID}<T>\nwhere\n    T: Clone,\n{\n    @\n}\n", "impl"),
    ("trait impl", "pub struct S_{ID};\npub trait T_{ID} {\n    SIG;\n}\n"
     "impl T_{ID} for S_{ID} {\n    @\n}\n", "trait impl"),
    ("trait, default method", "pub trait T_{ID} {\n    @\n}\n", "trait"),
    ("trait with supertraits",
     "pub trait T_{ID}: Clone + Send\nwhere\n    Self: Sized,\n{\n    @\n}\n", "trait"),
    ("after a macro_rules definition",
     "macro_rules! mm_{ID} {\n    () => {};\n}\n@\n", "module"),
    ("after an item macro call", "macro_rules! mm_{ID} {\n    ($($t:tt)*) => {};\n}\n"
     "mm_{ID}! { fn x() {} }\nmm_{ID}!(struct Y;);\n@\n", "module"),
]


def place(position, item, handler_sig=None):
    """The module file with `item` in that position, indented as it is."""
    template = position[1]
    out = []
    for line in template.split("\n"):
        if "@" in line:
            pad = len(line) - len(line.lstrip())
            out.append(indent(item, pad))
        else:
            out.append(line)
    text = "\n".join(out)
    if handler_sig is not None:
        text = text.replace("SIG", handler_sig)
    return USE + text


def qualifier_strings():
    """Every qualifier sequence in the order of rustc's grammar before `fn`,
    `default? const? async? (unsafe | safe)? (extern ABI?)?`, with the ABI
    string plain, raw or escaped (its parser still refuses a few, such as
    `const safe`: the compiler says which)."""
    for d, c, a, s, e in itertools.product(
            ["", "default "], ["", "const "], ["", "async "], ["", "unsafe ", "safe "],
            ["", "extern ", 'extern "C" ', 'extern r"C" ', 'extern "\\x43" ']):
        yield d + c + a + s + e


def qualifiers_valid(q, kind, edition="2021"):
    if "default " in q or "safe " in q.replace("unsafe ", ""):
        return False
    if "const " in q and ("async " in q or kind in ("trait", "trait impl")):
        return False
    if "async " in q and edition == "2015":
        return False
    return True


def add_qualifiers(t):
    # Every order at module level.
    for q in qualifier_strings():
        t.add(ITEM_STARTS, f"qualifiers `{q.strip() or '(none)'}` at module level",
              USE + IH + "\npub " + q + "fn h_{ID}(a: String) -> String { a }\n",
              qualifiers_valid(q, "module"))
    # Orders that the grammar refuses.
    for q in ("unsafe const ", "async const ", "unsafe async ", 'extern "C" unsafe ',
              "safe unsafe ", "const default ", 'extern "C" const ', "unsafe safe "):
        t.add(ITEM_STARTS, f"misordered qualifiers `{q.strip()}`",
              USE + IH + "\npub " + q + "fn h_{ID}(a: String) -> String { a }\n", False)
    # A selection in the other positions that hold functions.
    selection = ["", "const ", "async ", "unsafe ", "safe ", "default ", "extern ", 'extern "C" ',
                 "async unsafe ", 'async extern "C" ', 'const unsafe extern "C" ',
                 'async unsafe extern "C" ', 'default async unsafe extern "C" ']
    wanted = ("nested module", "function body", "const _ block", "inherent impl", "trait impl",
              "trait, default method")
    for pos in POSITIONS:
        if pos[0] not in wanted:
            continue
        kind = pos[2]
        for q in selection:
            vis = "" if kind in ("trait", "trait impl") else "pub "
            item = IH + "\n" + vis + q + "fn h_{ID}(a: String) -> String { a }"
            sig = q.replace("default ", "") + "fn h_{ID}(a: String) -> String"
            t.add(ITEM_STARTS, f"qualifiers `{q.strip() or '(none)'}` in {pos[0]}",
                  place(pos, item, sig), qualifiers_valid(q, kind))
    # Visibilities.
    for vis in ["pub(crate) ", "pub(self) ", "pub(super) ", "pub(in crate) ", "crate "]:
        for q in ["", "const ", 'unsafe extern "C" ', "async "]:
            t.add(ITEM_STARTS, f"visibility `{vis.strip()}` with `{q.strip() or '(none)'}`",
                  USE + IH + "\n" + vis + q + "fn h_{ID}(a: String) -> String { a }\n",
                  vis != "crate " and qualifiers_valid(q, "module"))


# Qualifier sequences as the compiler's parser reads them: it looks a second
# time, without asking that a second qualifier be reserved, when nothing
# else can start there (`async safe fn`, but not after a plain `pub`);
# takes `gen` from 2024 on; reads on past one misplaced `const`, `async`,
# `unsafe` or `safe` just before `fn`, and stops at anything else.
SEQUENCES = ["async safe", "const async safe", "unsafe safe", "safe unsafe", "async gen", "gen",
             "gen unsafe", "gen safe", "unsafe gen", "async pub", "gen pub", "const pub",
             "extern pub", 'extern "C" pub', 'extern "C" safe', 'extern "C" extern',
             "extern safe", "extern 1", 'extern b"C"', "async const unsafe",
             "async unsafe const", "pub", "pub safe", "default gen safe", "default gen unsafe",
             "default pub", "async async", "unsafe unsafe", "const const"]


def add_qualifier_sequences(t):
    for vis in ("", "pub ", "pub(crate) "):
        for q in SEQUENCES:
            t.add(ITEM_STARTS, f"qualifier sequence `{(vis + q).strip()}`",
                  USE + IH + "\n" + vis + q + " fn h_{ID}(a: String) -> String { a }\n",
                  vis + q == "pub", editions=EDITIONS, strict=True)
    body = ("function body", "pub fn f_{ID}() {\n    @\n}\n", "module")
    for q in ("safe", "gen", "async safe", "pub safe", "default", "pub(crate) async safe"):
        t.add(ITEM_STARTS, f"qualifier sequence `{q}` in a function body",
              place(body, IH + "\n" + q + " fn h_{ID}(a: String) -> String { a }"), False,
              editions=EDITIONS)


# Every sequence of up to three of these words before `fn`, in the editions
# that read them differently: what the compiler's parser hands the macro
# and its first error, which the expander must give.
SWEEP_WORDS = ["pub", "pub(crate)", "default", "const", "async", "gen", "unsafe", "safe",
               "extern", 'extern "C"']


def sweep_valid(words, edition):
    """A visibility, then `const`, `async`, `unsafe`, `extern` ABI? in that
    order, each at most once, `async` from 2018 on and not with `const`."""
    rest = list(words[1:] if words and words[0] in ("pub", "pub(crate)") else words)
    order = ["const", "async", "unsafe", "extern"]
    ranks = [order.index(w.split()[0]) if w.split()[0] in order else -1 for w in rest]
    if -1 in ranks or ranks != sorted(set(ranks)):
        return False
    return "async" not in rest or (edition != "2015" and "const" not in rest)


def add_qualifier_sweep(t):
    for edition in ("2015", "2021", "2024"):
        for n in range(4):
            for words in itertools.product(SWEEP_WORDS, repeat=n):
                q = "".join(w + " " for w in words)
                t.add(ITEM_STARTS, f"qualifier sweep `{q.strip()}`",
                      USE + IH + "\n" + q + "fn h_{ID}(a: String) -> String { a }\n",
                      sweep_valid(words, edition), editions=(edition,), strict=True)


# A name that `(`, `<` or `{` follows where the compiler's parser wants an
# item: after a plain `pub`, after `const`, or where a macro call's path
# may start, it guesses the keyword left out (from what follows the name)
# and stops there, with "expected identifier" first when the name is a
# keyword (`pub pub(crate) fn`).
MISSING_KEYWORDS = [
    "pub h_{ID}(a: String) -> String { a }", "pub h_{ID}(&self) {}", "pub h_{ID}(&'a mut self) {}",
    "pub h_{ID}(#[a] mut self) {}", "pub h_{ID}(*self) {}", "pub h_{ID}(*const self) {}",
    "pub h_{ID}(self::X) {}", "pub H_{ID} { a: u8 }", "pub H_{ID} { pub a: u8 }",
    "pub H_{ID} { /// a\n    a: u8 }", "pub H_{ID} { (a): u8 }", "pub H_{ID} { a::b }",
    "pub H_{ID} {}", "pub H_{ID} { A, B }", "pub H_{ID}<T>(T);", "pub H_{ID}<T>;",
    "pub H_{ID}<Vec<T>> {}", "pub H_{ID}<T> { a: T }", "pub h_{ID}();", "pub h_{ID}(self) x",
    "pub h_{ID} -> u8", "pub(crate) h_{ID}() {}", "h_{ID}() {}", "h_{ID}<T> {}",
    "h_{ID} {}", "default h_{ID}() {}", "const h_{ID}() {}", "pub const h_{ID}() {}",
    "const h_{ID} {}", "pub pub(crate) fn h_{ID}(a: String) -> String { a }",
    "pub r#pub(crate) fn h_{ID}(a: String) -> String { a }",
    "pub default pub(crate) fn h_{ID}(a: String) -> String { a }",
    "default const pub(crate) fn h_{ID}(a: String) -> String { a }",
    "pub unsafe(crate) fn h_{ID}(a: String) -> String { a }",
    "pub async(crate) fn h_{ID}(a: String) -> String { a }",
    "pub gen(crate) fn h_{ID}(a: String) -> String { a }",
    "pub _() {}",
]


def add_missing_keywords(t):
    for item in MISSING_KEYWORDS:
        t.add(ITEM_STARTS, f"missing keyword `{item}`", USE + IH + "\n" + item + "\n", False,
              editions=("2015", "2021", "2024") if "async" in item or "gen" in item else ("2021",),
              strict=True)
    # In item lists that name the macro, which the expander reads.
    for holder in ("pub struct S_{ID};\nimpl S_{ID} {\n    @\n}\n",
                   "pub trait T_{ID} {\n    @\n}\n", 'extern "C" {\n    @\n}\n',
                   "pub mod m_{ID} {\n    @\n}\n"):
        for item in ("pub h_{ID}(&mut self) {}", "h_{ID}(a: String);", "pub H_{ID}(u8);"):
            t.add(ITEM_STARTS, f"missing keyword `{item}` in `{holder.split('{')[0].strip()}`",
                  USE + holder.replace("@", IH + "\n    " + item), False, strict=True)


# Keywords written in another case, where nothing else can start an item:
# the compiler's second look takes them (but `pub`, `default`, `impl`,
# `union`, `macro_rules`), with its error, and hands the macro the item as
# written; `trait` and `mod` it then asks for in the right case.
WRONG_CASE = [
    "Fn h_{ID}(a: String) -> String { a }", "fN h_{ID}(a: String) -> String { a }",
    "PUB fn h_{ID}(a: String) -> String { a }", "pub Fn h_{ID}(a: String) -> String { a }",
    "pub(crate) Fn h_{ID}(a: String) -> String { a }",
    "default Fn h_{ID}(a: String) -> String { a }",
    "Async fn h_{ID}(a: String) -> String { a }", "ASYNC FN h_{ID}(a: String) -> String { a }",
    "async Unsafe fn h_{ID}(a: String) -> String { a }",
    "async Safe fn h_{ID}(a: String) -> String { a }",
    "Gen fn h_{ID}(a: String) -> String { a }", "async GEN fn h_{ID}(a: String) -> String { a }",
    "Const fn h_{ID}(a: String) -> String { a }",
    "unsafe Const fn h_{ID}(a: String) -> String { a }",
    "async const Fn h_{ID}(a: String) -> String { a }",
    'Extern "C" fn h_{ID}(a: String) -> String { a }', 'Extern "C" {}',
    "Extern Crate core as core_{ID};", "Use std::fmt as fmt_{ID};", "Struct S_{ID};",
    "Enum E_{ID} {}", "Type A_{ID} = u8;", "Const C_{ID}: u8 = 0;", "Static S_{ID}: u8 = 0;",
    "Unsafe static S_{ID}: u8 = 0;", "Macro m_{ID}() {}", "Trait T_{ID} {}", "Mod m_{ID} {}",
    "Impl S_{ID} {}", "Union U_{ID} { a: u8 }",
]


def add_wrong_case(t):
    for item in WRONG_CASE:
        editions = ("2015", "2021", "2024") if "sync" in item or "GEN" in item.upper() \
            else ("2021",)
        t.add(ITEM_STARTS, f"keyword in the wrong case `{item}`", USE + IH + "\n" + item + "\n",
              False, editions=editions, strict=True)
    t.add(ITEM_STARTS, "keyword in the wrong case in an impl",
          USE + "pub struct S_{ID};\nimpl S_{ID} {\n    " + IH +
          "\n    Fn h_{ID}(&self, a: String) -> String { a }\n}\n", False, strict=True)


# `default` and `final`, which the compiler reads where any item starts:
# only functions, constants, type aliases and impls take them; any other
# item is its error, read on past.
DEFAULTNESS = [
    "final fn h_{ID}(a: String) -> String { a }", "pub final fn h_{ID}(a: String) -> String { a }",
    "final async fn h_{ID}(a: String) -> String { a }",
    "pub(crate) final unsafe fn h_{ID}(a: String) -> String { a }",
    "default final fn h_{ID}(a: String) -> String { a }",
    "final default fn h_{ID}(a: String) -> String { a }",
    "final Fn h_{ID}(a: String) -> String { a }", "final h_{ID}() {}", "final",
    "final const C_{ID}: u8 = 0;", "final type A_{ID} = u8;", "final impl S_{ID} {}",
    "final struct S_{ID};", "default struct S_{ID};", "final struct pub;", "final enum E_{ID} {}",
    "final union U_{ID} { a: u8 }", "final trait T_{ID} {}", "final trait T_{ID} = Clone;",
    "default mod m_{ID} {}", "final static S_{ID}: u8 = 0;", "final use std::fmt as fmt_{ID};",
    "final extern crate core as core_{ID};", 'final extern "C" {}', "final const {}",
    "final m_{ID}! {}", "default macro_rules! m_{ID} {}", "final macro m_{ID}() {}",
]


def add_defaultness(t):
    for item in DEFAULTNESS:
        t.add(ITEM_STARTS, f"defaultness `{item}`", USE + IH + "\n" + item + "\n", False,
              editions=("2015", "2021", "2024") if "async" in item else ("2021",), strict=True)
    # Feature gates the compiler checks once the macros have run, also on
    # items that `cfg` removes (E0658): their error comes after the macro's.
    for item, editions in (("final fn g_{ID}() {}", ("2021",)),
                           ("gen fn g_{ID}() {}", ("2024",)),
                           ("async gen fn g_{ID}() {}", ("2024",))):
        t.add(ITEM_STARTS, f"gated `{item}` removed by cfg",
              USE + "#[cfg(any())]\n" + item + "\n" + IH + "\n" + OK + "\n", False,
              editions=editions)
        t.add(ITEM_STARTS, f"gated `{item}` before a refused handler",
              USE + "#[cfg(any())]\n" + item + "\n" + IH + "\n" + TWO + "\n", False,
              editions=editions)


def add_positions(t):
    for pos in POSITIONS:
        kind = pos[2]
        vis = "" if kind in ("trait", "trait impl") else "pub "
        for label, fn in (("accepted handler", OK), ("refused handler", TWO)):
            item = IH + "\n" + vis + fn
            sig = fn.split(" {")[0]
            t.add(ITEM_STARTS, f"{label} in {pos[0]}", place(pos, item, sig))
    # Items that are not functions, at module level and in impls, traits and
    # function bodies: the macro refuses each, which shows it was found.
    items = [
        "pub struct S_{ID};", "pub struct S_{ID}(pub u8);", "pub struct S_{ID} { pub a: u8 }",
        "pub enum E_{ID} { A, B }", "pub union U_{ID} { a: u8 }", "pub trait T_{ID} {}",
        "pub unsafe trait T_{ID} {}", "pub struct S_{ID};\n" + IH + "\nimpl S_{ID} {}",
        "unsafe impl Send for X_{ID} {}", "impl<T> From<T> for Y_{ID}<T> { fn from(t: T) -> Self "
        "{ Y_{ID}(t) } }", "pub mod m_{ID} {}", "use std::fmt as fmt_{ID};",
        "pub use std::fmt::{self as fmt_{ID}, Debug as Debug_{ID}};",
        "pub static S_{ID}: u8 = 0;", "pub static mut S_{ID}: u8 = 0;",
        "pub const C_{ID}: u8 = 0;", "pub const C_{ID}: S_{ID} = S_{ID} {};",
        "const _: u8 = { let _t_{ID} = 0; 0 };", "pub type A_{ID} = u8;",
        "extern crate core as core_{ID};",
        'extern "C" { fn x_{ID}(); }', 'unsafe extern "C" { fn x_{ID}(); }',
        "extern { fn x_{ID}(); }", "macro_rules! m_{ID} { () => {} }",
        "m_{ID}! { fn x() {} }", "m_{ID}!(fn x() {});", "m_{ID}![fn x() {}];",
    ]
    support = ("pub struct S_{ID} {}\npub struct X_{ID};\npub struct Y_{ID}<T>(T);\n"
               "macro_rules! m_{ID} { ($($t:tt)*) => {} }\n")
    for item in items:
        text = item if item.startswith("pub struct S_{ID};\n") else IH + "\n" + item
        sup = support
        if "struct S_{ID}" in item:
            sup = sup.replace("pub struct S_{ID} {}\n", "")
        if item.startswith("macro_rules! m_"):
            sup = sup.replace("macro_rules! m_{ID} { ($($t:tt)*) => {} }\n", "")
        t.add(ITEM_STARTS, f"item `{item.splitlines()[-1][:40]}` at module level",
              USE + sup + text + "\n")
    assoc = [("impl", "pub struct S_{ID};\nimpl S_{ID} {\n    @\n}\n",
              ["pub const C_{ID}: u8 = 0;", "pub type A_{ID} = u8;",
               "m_{ID}! { fn x() {} }", "crate::xm_{ID}! {}"], (True, False, True, True)),
             ("trait", "pub trait T_{ID} {\n    @\n}\n",
              ["const C_{ID}: u8;", "type A_{ID};", "m_{ID}! {}", "fn f_{ID}();"],
              (True, True, True, True)),
             ("function body", "pub fn f_{ID}() {\n    @\n}\n",
              ["struct S_{ID};", "let x_{ID} = 1;", "const C_{ID}: u8 = 0;",
               "use std::fmt as fmt_{ID};", "m_{ID}! { fn x() {} }", "crate::xm_{ID}! {}"],
              (True, False, True, True, False, False))]
    macros = ("macro_rules! m_{ID} { ($($t:tt)*) => {} }\n"
              "#[macro_export]\nmacro_rules! xm_{ID} { ($($t:tt)*) => {} }\n")
    for where, template, its, valid in assoc:
        for item, v in zip(its, valid):
            t.add(ITEM_STARTS, f"item `{item}` in {where}",
                  macros + place((where, template, where), IH + "\n" + item), v)
    # Items of extern blocks.
    blocks = ['extern "C"', 'unsafe extern "C"', "extern", 'extern "Rust"', 'extern r"C"']
    members = [("fn x_{ID}() -> String;", True), ("pub fn x_{ID}(a: String) -> String;", True),
               ("safe fn x_{ID}() -> String;", "unsafe"), ("unsafe fn x_{ID}() -> String;",
                                                           "unsafe"),
               ("pub static X_{ID}: u8;", True), ("safe static X_{ID}: u8;", "unsafe"),
               ("fn x_{ID}(a: String, b: String) -> String { a }", False),
               ("m_{ID}! {}", True)]
    for block in blocks:
        for member, v in members:
            valid = v if isinstance(v, bool) else block.startswith("unsafe")
            t.add(ITEM_STARTS, f"`{member.split('(')[0]}` in `{block}` block",
                  USE + "macro_rules! m_{ID} { ($($t:tt)*) => {} }\n" + block + " {\n    " + IH
                  + "\n    " + member + "\n}\n", valid)
    for label, template in (("function body", "pub fn f_{ID}() {\n    @\n}\n"),
                            ("nested module", "pub mod m_{ID} {\n    " + USE + "@\n}\n")):
        t.add(ITEM_STARTS, f"item of an extern block in {label}",
              place((label, template, "module"),
                    'unsafe extern "C" {\n    ' + IH + "\n    pub fn x_{ID}() -> String;\n}"))


def add_macro_calls(t):
    """Item-position macro calls: rooted paths, weak-keyword names, before a
    handler and around one."""
    export = ("#[macro_export]\nmacro_rules! xdrop_{ID} { ($($t:tt)*) => {} }\n"
              "#[macro_export]\nmacro_rules! xkeep_{ID} { ($($t:tt)*) => { $($t)* } }\n")
    calls = [("crate::xdrop_{ID}! {}", ("2018", "2021")), ("crate::xdrop_{ID}!();", ("2021",)),
             ("self::mac_{ID}! {}", ("2021",)), ("::xdrop_{ID}! {}", ("2015",)),
             ("::std::thread_local! { static X_{ID}: u8 = 0; }", ("2018", "2021")),
             ("std::thread_local! { static X_{ID}: u8 = 0; }", ("2021",)),
             ("xdrop_{ID}! {}", ("2021",))]
    reexport = "macro_rules! mac_{ID} { ($($t:tt)*) => {} }\npub(crate) use mac_{ID};\n"
    for call, editions in calls:
        base = USE + export + (reexport if "mac_" in call else "")
        t.add(ITEM_STARTS, f"attribute on the macro call `{call}`", base + IH + "\n" + call + "\n",
              editions=editions)
        t.add(ITEM_STARTS, f"handler after the macro call `{call}`",
              base + call + "\n" + IH + "\n" + TWO + "\n", editions=editions)
        if "thread_local" not in call:
            inner = call.replace("! {}", "! { " + IH + " " + TWO + " }").replace(
                "!();", "!(" + IH + " " + TWO + ");")
            t.add(ITEM_STARTS, f"handler in the tokens of `{call}`", base + inner + "\n",
                  editions=editions)
            kept = inner.replace("drop", "keep")
            if kept != inner:
                t.add(ITEM_STARTS, f"handler in the tokens of `{call.replace('drop', 'keep')}`",
                      base + kept + "\n", editions=editions)
            t.add(ITEM_STARTS, f"macro call `{call}` in a function body, then a handler",
                  base + "pub fn f_{ID}() {\n    " + call + "\n    " + IH + "\n    " + TWO
                  + "\n}\n", editions=editions)
    # Macros whose names are weak keywords (or raw keywords): an attribute on
    # the call, and a handler in tokens the macro drops.
    weak = [("union", EDITIONS), ("safe", EDITIONS), ("default", EDITIONS), ("auto", EDITIONS),
            ("raw", EDITIONS), ("gen", ("2015", "2018", "2021")),
            ("async", ("2015",)), ("try", ("2015",)), ("dyn", ("2015",)),
            ("r#try", ("2018", "2021", "2024")), ("r#async", ("2018", "2021", "2024")),
            ("r#gen", ("2021", "2024")), ("r#union", ("2021",))]
    for name, editions in weak:
        define = f"macro_rules! {name} {{ ($($t:tt)*) => {{}} }}\n"
        t.add(ITEM_STARTS, f"attribute on the macro call `{name}! {{}}`",
              USE + define + IH + "\n" + name + "! { x_{ID} }\n", editions=editions)
        t.add(ITEM_STARTS, f"handler in the tokens of `{name}! {{}}`, which drops them",
              USE + define + name + "! {\n    " + IH + "\n    " + TWO + "\n}\n",
              editions=editions)
        t.add(ITEM_STARTS, f"handler after `{name}! {{}}`",
              USE + define + name + "! { fn x() {} }\n" + IH + "\n" + TWO + "\n",
              editions=editions)
        t.add(ITEM_STARTS, f"statement `{name}!();` before a handler in a body",
              USE + define + "pub fn f_{ID}() {\n    " + name + "!(x);\n    " + IH + "\n    "
              + TWO + "\n}\n", editions=editions)
    # macro_rules bodies.
    t.add(ITEM_STARTS, "handler in a macro_rules body, invoked",
          USE + "macro_rules! make_{ID} {\n    () => {\n        " + IH + "\n        " + TWO
          + "\n    };\n}\nmake_{ID}!();\n")
    t.add(ITEM_STARTS, "accepted handler in a macro_rules body, invoked",
          USE + "macro_rules! make_{ID} {\n    () => {\n        " + IH + "\n        " + OK
          + "\n    };\n}\nmake_{ID}!();\n")
    t.add(ITEM_STARTS, "handler in a macro_rules body, never invoked",
          USE + "macro_rules! make_{ID} {\n    () => {\n        " + IH + "\n        " + TWO
          + "\n    };\n}\n")
    t.add(ITEM_STARTS, "handler after a macro_rules body that holds `#[`",
          USE + "macro_rules! make_{ID} {\n    ($i:item) => { #[inline] $i };\n}\n"
          "make_{ID}!(fn x_{ID}() {});\n" + IH + "\n" + TWO + "\n")
    t.add(ITEM_STARTS, "handler in the tokens of a keeping macro",
          USE + KEEP + "keep_{ID}! {\n    " + IH + "\n    " + TWO + "\n}\n")


def add_extent(t):
    w = "pub struct W_{ID}<const N: usize>;\n"
    cases = [
        ("refused handler returning `W<{ 1 }>`",
         IH + "\npub fn h_{ID}() -> W_{ID}<{ 1 }> { W_{ID} }\n"),
        ("refused handler returning `W<{ 1 }>` with a handler in its body",
         IH + "\npub fn h_{ID}() -> W_{ID}<{ 1 + 1 }> {\n    " + IH + "\n    "
         + TWO.replace("h_", "g_") + "\n    W_{ID}\n}\n"),
        ("disabled item returning `W<{ 1 }>` with a handler in its body",
         "#[cfg(any())]\n" + IH + "\npub fn h_{ID}() -> W_{ID}<{ 1 }> {\n    " + IH + "\n    "
         + TWO.replace("h_", "g_") + "\n    W_{ID}\n}\n"),
        ("disabled function returning `W<{ 1 }>` with a handler in its body",
         "#[cfg(any())]\npub fn f_{ID}() -> W_{ID}<{ 1 }> {\n    " + IH + "\n    "
         + TWO + "\n    W_{ID}\n}\n"),
        ("handler with `where W<{ 1 }>: Sized`",
         IH + "\npub fn h_{ID}(a: String) -> String\nwhere\n    W_{ID}<{ 1 }>: Sized,\n{\n"
         "    a\n}\n"),
        ("handler taking `W<{ 1 }>`", IH + "\npub fn h_{ID}(a: W_{ID}<{ 1 }>) -> String "
         "{ String::new() }\n"),
        ("handler in `impl W<{ 1 }>`",
         "impl W_{ID}<{ 1 }> {\n    " + IH + "\n    pub " + TWO + "\n}\n"),
        ("accepted handler in `impl W<{ 1 }>`",
         "impl W_{ID}<{ 1 }> {\n    " + IH + "\n    pub " + OK + "\n}\n"),
        ("handler in a disabled `impl W<{ 1 }>`",
         "#[cfg(any())]\nimpl W_{ID}<{ 1 }> {\n    " + IH + "\n    pub " + TWO + "\n}\n"),
        ("attribute on `impl W<{ 1 }>`", IH + "\nimpl W_{ID}<{ 1 }> {\n    fn f() {}\n}\n"),
        ("handler in a trait with supertrait `Tr<{ 1 }>`",
         "pub trait Tr_{ID}<const N: usize> {}\npub trait T_{ID}: Tr_{ID}<{ 1 }> {\n    " + IH
         + "\n    " + TWO + "\n}\n"),
        ("attribute on a struct with default `{ 1 }`",
         IH + "\npub struct X_{ID}<const N: usize = { 1 }>;\n"),
        ("attribute on a type alias of `W<{ 1 }>`", IH + "\npub type A_{ID} = W_{ID}<{ 1 }>;\n"),
        ("attribute on a const of `W<{ 1 }>`",
         IH + "\npub const C_{ID}: W_{ID}<{ 1 }> = W_{ID};\n"),
        ("handler after a function returning `W<{ 2 }>`",
         "pub fn f_{ID}() -> W_{ID}<{ 2 }> { W_{ID} }\n" + IH + "\n" + OK + "\n"),
        ("handler after `impl W<{ 1 }> {}`",
         "impl W_{ID}<{ 1 }> {}\n" + IH + "\n" + TWO + "\n"),
        ("handler after a `let` of `W<{ 3 }>` in a body",
         "pub fn f_{ID}() {\n    let _w: W_{ID}<{ 3 }> = W_{ID};\n    " + IH + "\n    " + TWO
         + "\n}\n"),
        ("handler after a disabled struct with default `{ 1 }`",
         "#[cfg(any())]\npub struct X_{ID}<const N: usize = { 1 }>;\n" + IH + "\n" + TWO + "\n"),
        ("handler after a disabled `type` of `W<{ 1 }>` and a brace",
         "#[cfg(any())]\npub type A_{ID} = W_{ID}<{ 1 }>;\n" + IH + "\n" + TWO + "\n"),
        ("handler with a block in a parameter's array length",
         IH + "\npub fn h_{ID}(a: [u8; { 4 }], b: String) -> String { b }\n"),
        ("accepted handler after a struct literal in a static",
         "pub struct P_{ID} { pub x: u8 }\npub static Q_{ID}: P_{ID} = P_{ID} { x: 1 };\n" + IH
         + "\n" + OK + "\n"),
        ("disabled handler with `W<{ 1 }>`, then a handler",
         "#[cfg(any())]\n" + IH + "\npub fn g_{ID}() -> W_{ID}<{ 1 }> { W_{ID} }\n" + IH + "\n"
         + TWO + "\n"),
        ("disabled handler with a block in a `where` clause, then an accepted handler",
         "#[cfg(any())]\n" + IH + "\npub fn g_{ID}() where W_{ID}<{ 1 }>: Sized { }\n" + IH
         + "\n" + OK + "\n"),
    ]
    for name, text in cases:
        t.add(ITEM_EXTENT, name, USE + w + text)


def add_cfg(t):
    refused = IH + "\n" + TWO + "\n"
    # Inner cfg of what holds the handler.
    holders = [
        ("inline module", "pub mod m_{ID} {\n    #![CFG]\n    " + USE + "    " + IH + "\n    "
         + TWO + "\n}\n"),
        ("module file", "#![CFG]\n" + IH + "\n" + TWO + "\n"),
        ("function", "pub fn f_{ID}() {\n    #![CFG]\n    " + IH + "\n    " + TWO + "\n}\n"),
        ("impl", "pub struct S_{ID};\nimpl S_{ID} {\n    #![CFG]\n    " + IH + "\n    pub " + TWO
         + "\n}\n"),
        ("trait", "pub trait T_{ID} {\n    #![CFG]\n    " + IH + "\n    " + TWO + "\n}\n"),
        ("extern block", 'unsafe extern "C" {\n    #![CFG]\n    ' + IH
         + "\n    pub fn x_{ID}() -> String;\n}\n"),
        ("handler itself", IH + "\npub fn h_{ID}(a: String, b: String) -> String {\n"
         "    #![CFG]\n    a + &b\n}\n"),
        ("method holding a handler", "pub struct S_{ID};\nimpl S_{ID} {\n    pub fn m() {\n"
         "        #![CFG]\n        " + IH + "\n        " + TWO + "\n    }\n}\n"),
    ]
    for where, text in holders:
        for cfg in ("cfg(any())", "cfg(all())", "cfg_attr(all(), cfg(any()))",
                    "cfg(not(unix))"):
            # An inner attribute of the module file comes before its items.
            text_of = text.replace("CFG", cfg)
            text_of = text_of.replace("\n", "\n" + USE, 1) if where == "module file" \
                else USE + text_of
            t.add(CONFIGURATION, f"inner `#![{cfg}]` of the {where}", text_of)
    t.add(CONFIGURATION, "inner `#![cfg(any())]` after an inner doc comment of a module",
          USE + "pub mod m_{ID} {\n    //! Docs.\n    #![allow(unused)]\n    #![cfg(any())]\n    "
          + USE + "    " + refused.replace("\n", "\n    ") + "}\n")
    t.add(CONFIGURATION, "inner `#![cfg(any())]` of a block statement",
          USE + "pub fn f_{ID}() {\n    {\n        #![cfg(any())]\n        " + IH + "\n        "
          + TWO + "\n    }\n}\n")
    t.add(CONFIGURATION, "inner `#![cfg(any())]` of a `const _` block",
          USE + "const _: () = {\n    #![cfg(any())]\n    " + IH + "\n    " + TWO + "\n};\n",
          False)

    # cfg on generic parameters and on parameters.
    generics = [
        ("type parameter", "pub fn h_{ID}<#[cfg(CFG)] T>(a: String) -> String { a }"),
        ("lifetime parameter", "pub fn h_{ID}<#[cfg(CFG)] 'a>(a: String) -> String { a }"),
        ("const parameter", "pub fn h_{ID}<#[cfg(CFG)] const N: usize>(a: String) -> String { a }"),
        ("parameter", "pub fn h_{ID}(#[cfg(CFG)] b: u8, a: String) -> String { a }"),
        ("cfg_attr on a parameter",
         "pub fn h_{ID}(#[cfg_attr(CFG, allow(unused))] a: String) -> String { a }"),
    ]
    for label, fn in generics:
        for cfg in ("any()", "all()", "target_has_atomic = \"64\""):
            t.add(CONFIGURATION, f"`cfg({cfg})` on a {label}", USE + IH + "\n"
                  + fn.replace("CFG", cfg) + "\n")
    # What `cfg` removes around a handler in a block of a type: a parameter
    # of a function that is no handler, a tuple struct's or a tuple
    # variant's field; and a parameter carrying the attribute, which the
    # compiler refuses unless `cfg` removes the parameter first. (The
    # compiler hands the macro a handler's own parameters with their `cfg`:
    # above.)
    in_type = "[u8; {\n    " + IH + "\n    " + TWO + "\n    1\n}]"
    holders = [
        ("function parameter", "pub fn f_{ID}(#[cfg(CFG)] _x: TY, _y: u8) {}\n", True),
        ("second function parameter", "pub fn f_{ID}(_y: u8, #[cfg(CFG)] _x: TY) {}\n", True),
        ("trait method parameter", "pub trait T_{ID} {\n    fn f(#[cfg(CFG)] _x: TY);\n}\n",
         True),
        ("tuple struct field", "pub struct S_{ID}(#[cfg(CFG)] pub TY, pub u8);\n", True),
        ("tuple variant field", "pub enum E_{ID} {\n    A(#[cfg(CFG)] TY, u8),\n}\n", True),
        ("parameter carrying the attribute",
         "pub fn f_{ID}(_y: u8, #[cfg(CFG)] #[invocation_handler] _x: u8) {}\n", "any()"),
        ("parameter carrying the attribute by `cfg_attr`",
         "pub fn f_{ID}(#[cfg_attr(CFG, invocation_handler)] _x: u8) {}\n", "any()"),
    ]
    for label, text, valid in holders:
        for cfg in ("any()", "all()"):
            t.add(CONFIGURATION, f"`cfg({cfg})` on a {label}",
                  USE + text.replace("TY", in_type).replace("CFG", cfg),
                  valid is True or valid == cfg, strict=True)
    t.add(CONFIGURATION, "`cfg(any())` on a generic parameter of the impl of a handler",
          USE + "pub struct S_{ID};\nimpl<#[cfg(any())] T> S_{ID} {\n    " + IH + "\n    pub "
          + TWO + "\n}\n")

    # Predicates, each with its negation.
    predicates = ['unix', 'windows', 'debug_assertions', 'test', 'panic = "unwind"',
                  'panic = "abort"', 'target_os = "linux"', 'target_family = "unix"',
                  'target_arch = "x86_64"', 'target_pointer_width = "64"',
                  'target_endian = "little"', 'target_env = "gnu"', 'target_vendor = "unknown"',
                  'target_abi = ""', 'target_has_atomic = "8"', 'target_has_atomic = "64"',
                  'target_has_atomic = "128"', 'target_has_atomic = "ptr"',
                  'target_feature = "sse2"', 'target_feature = "fxsr"', 'target_feature = "avx2"',
                  'target_feature = "crt-static"', 'feature = "std"', 'doc', 'miri',
                  'proc_macro', 'true', 'false',
                  'all(unix, target_has_atomic = "64")',
                  'any(windows, target_feature = "sse2")']
    for p in predicates:
        for cfg in (p, f"not({p})"):
            t.add(CONFIGURATION, f"`#[cfg({cfg})]` on a handler",
                  USE + f"#[cfg({cfg})]\n" + refused)
    t.add(CONFIGURATION, "`#[cfg(overflow_checks)]` (unstable) on a handler",
          USE + "#[cfg(overflow_checks)]\n" + refused, False)
    # A name that stable refuses is the compiler's error wherever it
    # configures: in bodies the expander steps over too, in `cfg!`, on an
    # expression; not in what an outer `cfg` removes, nor in a comment.
    # Beside a handler; a file without one comes back as it is, since the
    # file alone does not show which features its crate enables (package
    # mode knows: lib/package_cases.py).
    gated = [
        ("a statement", "pub fn f_{ID}() {\n    #[cfg(overflow_checks)]\n    let _x = 1;\n}\n",
         False),
        ("`cfg!` in a body", "pub fn f_{ID}() -> bool {\n    cfg!(overflow_checks)\n}\n", False),
        ("`cfg!` in a constant", "pub const X_{ID}: bool = cfg!(ub_checks);\n", False),
        ("an array element", "pub fn f_{ID}() -> usize {\n    [#[cfg(overflow_checks)] 1, 2]"
         ".len()\n}\n", False),
        ("a field", "pub struct S_{ID} {\n    #[cfg(fmt_debug = \"full\")]\n    pub x: u8,\n}\n",
         False),
        ("an item of a module", "pub mod m_{ID} {\n    #[cfg_attr(overflow_checks, allow(unused))]"
         "\n    pub fn g() {}\n}\n", False),
        ("a method", "pub struct S_{ID};\nimpl S_{ID} {\n    #[cfg(overflow_checks)]\n"
         "    pub fn g() {}\n}\n", False),
        ("a statement that `cfg` removes", "pub fn f_{ID}() {\n    #[cfg(any())]\n    {\n"
         "        #[cfg(overflow_checks)]\n        let _x = 1;\n    }\n}\n", True),
        ("a module that `cfg` removes", "#[cfg(any())]\npub mod m_{ID} {\n"
         "    #[cfg(overflow_checks)]\n    pub fn g() {}\n}\n", True),
        ("a comment", "// cfg(overflow_checks)\npub fn f_{ID}() {}\n", True),
    ]
    for label, text, valid in gated:
        t.add(CONFIGURATION, f"unstable name in {label}", text, valid)
        t.add(CONFIGURATION, f"unstable name in {label}, beside a handler",
              USE + text + IH + "\n" + OK + "\n", valid, strict=True)
    t.add(CONFIGURATION, "`#[cfg(target_has_atomic)]` without a value on a handler",
          USE + "#[cfg(target_has_atomic)]\n" + refused)

    # String values.
    values = ['"linux"', 'r"linux"', 'r#"linux"#', '"lin\\x75x"', '"linu\\u{78}"',
              '"\\u{6c}\\u{69}nux"', '"li\\\n    nux"', '"linux\\n"', '"Linux"', '"\\u{6C}inux"']
    for v in values:
        shown = v.replace("\n", "\\n")
        for cfg in (f"target_os = {v}", f"not(target_os = {v})"):
            t.add(CONFIGURATION, f"`{cfg}`".replace(v, shown),
                  USE + f"#[cfg({cfg})]\n" + refused)
    for v in ('r"windows"', '"win\\x64ows"', 'r#"macos"#'):
        t.add(CONFIGURATION, f"`target_os = {v}`", USE + f"#[cfg(target_os = {v})]\n" + refused)
    t.add(CONFIGURATION, "`target_feature = \"sse\\x32\"`",
          USE + '#[cfg(target_feature = "sse\\x32")]\n' + refused)
    t.add(CONFIGURATION, "`target_has_atomic = r\"64\"` in `cfg_attr`",
          USE + '#[cfg_attr(target_has_atomic = r"64", invocation_handler)]\n' + TWO + "\n")
    for v in ('b"linux"', 'c"linux"', "1", "linux"):
        t.add(CONFIGURATION, f"`target_os = {v}` (not a string)",
              USE + f"#[cfg(target_os = {v})]\n" + refused, False)

    # cfg_attr.
    attrs = [
        "cfg_attr(all(), invocation_handler)",
        "cfg_attr(any(), invocation_handler)",
        "cfg_attr(unix, invocation_handler)",
        "cfg_attr(all(), inline, invocation_handler)",
        "cfg_attr(all(), cfg_attr(all(), invocation_handler))",
        "cfg_attr(all(), cfg_attr(any(), invocation_handler))",
        "cfg_attr(all(), cfg(any()))",
        "cfg_attr(all(), tamblor_sdk_macro::invocation_handler)",
        'cfg_attr(target_feature = "sse2", invocation_handler)',
        'cfg_attr(not(target_has_atomic = "128"), invocation_handler)',
        "cfg_attr(all(),)",
    ]
    for attr in attrs:
        t.add(CONFIGURATION, f"`#[{attr}]` on a refused handler", USE + f"#[{attr}]\n"
              + ("" if "invocation_handler" in attr else IH + "\n") + TWO + "\n")
    # Errors at the call site of an attribute that cfg_attr makes.
    t.add(CONFIGURATION, "error at the call site, attribute made by `cfg_attr`",
          USE + "#[cfg_attr(all(), invocation_handler(init_fn))]\n" + OK + "\n")
    t.add(CONFIGURATION, "error at the call site, nested `cfg_attr`, after a doc comment",
          USE + "/// Docs.\n#[cfg_attr(unix, cfg_attr(all(), invocation_handler))]\n"
          "pub fn h_{ID}(a: Vec<i8>) -> String { String::new() }\n")
    t.add(CONFIGURATION, "`#[cfg_attr(all(), invocation_handler(init_fn = s))]` accepted",
          USE + "fn s_{ID}() {}\n#[cfg_attr(all(), invocation_handler(init_fn = s_{ID}))]\n"
          + OK + "\n")
    # cfg in the other positions.
    for pos in POSITIONS:
        if pos[0] not in ("function body", "inherent impl", "trait, default method",
                          "nested module", "const _ block"):
            continue
        for cfg in ("any()", "all()"):
            vis = "" if pos[2] in ("trait", "trait impl") else "pub "
            t.add(CONFIGURATION, f"`#[cfg({cfg})]` on a handler in {pos[0]}",
                  place(pos, f"#[cfg({cfg})]\n" + IH + "\n" + vis + TWO))
    # Malformed predicates: the compiler's own errors.
    for bad in ("foo(unix)", "", "unix, windows", '"unix"', 'unix = "a" = "b"',
                "any(unix,,)", "not()", "not(unix, windows)", "r#unix"):
        t.add(CONFIGURATION, f"malformed `#[cfg({bad})]` on a handler",
              USE + f"#[cfg({bad})]\n" + refused, bad == "r#unix")


def add_editions(t):
    early = ("2015", "2018")
    for tokens, valid in (("a#b", early), ("f\"x\"", early), ("k#x", early), ("r#a#b", EDITIONS),
                          ("c\"x\"", EDITIONS), ("cr\"x\"", EDITIONS), ("b'x'", EDITIONS),
                          ("'r#a", EDITIONS), ("##", ("2015", "2018", "2021")),
                          ("#\"x\"#", ("2015", "2018", "2021")),
                          ("rb\"x\"", early), ("'a'b", EDITIONS)):
        t.add(EDITION, f"`{tokens}` in a macro's tokens before a handler",
              USE + DROP + "drop_{ID}! { " + tokens + " }\n" + IH + "\n" + TWO + "\n", valid,
              EDITIONS)
    t.add(EDITION, "`a#b` in an attribute of a handler", USE + "#[doc = \"x\"]\n#[allow(a#b)]\n"
          + IH + "\n" + TWO + "\n", (), EDITIONS)
    # gen: a keyword from 2024.
    t.add(EDITION, "handler named `gen`", USE + IH + "\npub fn gen(a: String, b: String) -> String "
          "{ let t_{ID} = a; t_{ID} }\n", ("2015", "2018", "2021"), EDITIONS)
    t.add(EDITION, "accepted handler named `gen`", USE + IH + "\npub fn gen(a: String) -> String "
          "{ let t_{ID} = a; t_{ID} }\n", ("2015", "2018", "2021"), EDITIONS)
    t.add(EDITION, "handler named `r#gen`", USE + IH + "\npub fn r#gen(a: String, b: String) -> "
          "String { let t_{ID} = a; t_{ID} }\n", True, EDITIONS)
    t.add(EDITION, "handler with a parameter named `gen`",
          USE + IH + "\npub fn h_{ID}(gen: String) -> String { gen }\n", ("2015", "2018", "2021"),
          EDITIONS)
    t.add(EDITION, "`gen fn` handler",
          USE + IH + "\npub gen fn h_{ID}(a: String) -> String { a }\n", (), ("2021", "2024"))
    t.add(EDITION, "`gen` block in a handler's body",
          USE + IH + "\npub fn h_{ID}(a: String, b: String) -> String {\n    let _g = gen { };\n"
          "    a\n}\n", (), ("2021", "2024"))
    # 2015: dyn, async and try are identifiers.
    for word in ("async", "try", "dyn"):
        t.add(EDITION, f"handler named `{word}`",
              USE + IH + f"\npub fn {word}(a: String, b: String) -> String "
              "{ let t_{ID} = a; t_{ID} }\n",
              ("2015",), EDITIONS)
        t.add(EDITION, f"accepted handler with a parameter named `{word}`",
              USE + IH + f"\npub fn h_{{ID}}({word}: String) -> String {{ {word} }}\n",
              ("2015",), EDITIONS)
    t.add(EDITION, "`async fn` handler", USE + IH + "\npub async fn h_{ID}(a: String, b: String) "
          "-> String { a }\n", ("2018", "2021", "2024"), EDITIONS)
    t.add(EDITION, "`async` block in a handler's body",
          USE + IH + "\npub fn h_{ID}(a: String, b: String) -> String {\n    let _f = async {};\n"
          "    a\n}\n", ("2018", "2021", "2024"), EDITIONS)
    t.add(EDITION, "`async` as a struct name before a handler",
          USE + "pub struct async;\n" + IH + "\n" + TWO + "\n", ("2015",), EDITIONS)
    t.add(EDITION, "`dyn` trait object in a handler's parameter",
          USE + IH + "\npub fn h_{ID}(a: Box<dyn Fn()>, b: String) -> String { b }\n", True,
          EDITIONS)
    t.add(EDITION, "2015 bare trait object in a handler's parameter",
          USE + IH + "\npub fn h_{ID}(a: Box<Fn()>, b: String) -> String { b }\n", early,
          EDITIONS)
    t.add(EDITION, "anonymous parameter of a trait method before a handler",
          USE + "pub trait T_{ID} {\n    fn f(u8);\n}\n" + IH + "\n" + TWO + "\n", ("2015",),
          EDITIONS)
    # 2024: extern blocks are unsafe, `unsafe` attributes.
    t.add(EDITION, "handler declared in `extern \"C\" {}`",
          USE + 'extern "C" {\n    ' + IH + "\n    fn x_{ID}() -> String;\n}\n",
          ("2015", "2018", "2021"), EDITIONS)
    t.add(EDITION, "`safe fn` in `unsafe extern \"C\" {}`",
          USE + 'unsafe extern "C" {\n    ' + IH + "\n    pub safe fn x_{ID}() -> String;\n}\n",
          True, EDITIONS)
    t.add(EDITION, "`#[unsafe(no_mangle)]` before a refused handler",
          USE + "#[unsafe(no_mangle)]\n" + IH + "\n" + TWO + "\n", True, EDITIONS)
    t.add(EDITION, "accepted handler with `#[unsafe(export_name)]` after the attribute",
          USE + IH + '\n#[unsafe(export_name = "handler_{ID}")]\n' + OK + "\n", True, EDITIONS)
    # Qualifiers in every edition.
    for q in ("", "const ", "async ", "unsafe ", 'extern "C" ', 'async extern "C" ',
              "safe ", 'async unsafe extern "C" '):
        t.add(EDITION, f"qualifiers `{q.strip() or '(none)'}`",
              USE + IH + "\npub " + q + "fn h_{ID}(a: String) -> String { a }\n",
              [e for e in EDITIONS if qualifiers_valid(q, "module", e)], EDITIONS)
    # The macro's import, in every edition.
    t.add(EDITION, "accepted handler under its full path",
          "#[tamblor_sdk_macro::invocation_handler]\n" + OK + "\n", True, EDITIONS)


def add_not_expanded(t):
    body = "pub fn f_{ID}() {\n    @\n}\n"
    stmts = [
        ("macro call `m!();`", "m_{ID}!(x_{ID});"),
        ("macro call `m! {}`", "m_{ID}! { x_{ID} }"),
        ("macro call `m![];`", "m_{ID}![x_{ID}];"),
        ("`let` statement", "let x_{ID} = 1;"),
        ("expression statement", "x_{ID}();"),
        ("block statement", "{ x_{ID}(); }"),
    ]
    mac = "macro_rules! m_{ID} { ($($t:tt)*) => {} }\npub fn x_{ID}() {}\n"
    for label, stmt in stmts:
        t.add(NOT_EXPANDED, f"attribute on the statement {label}",
              USE + mac + body.replace("@", IH + "\n    " + stmt), False)
    t.add(NOT_EXPANDED, "attribute on an expression",
          USE + mac + "pub fn f_{ID}() {\n    let _y = " + IH + " x_{ID}();\n}\n", False)
    t.add(NOT_EXPANDED, "attribute on the tail expression of a block",
          USE + mac + "pub fn f_{ID}() {\n    " + IH + "\n    x_{ID}()\n}\n", False)
    t.add(NOT_EXPANDED, "attribute on a struct field",
          USE + "pub struct S_{ID} {\n    " + IH + "\n    pub a: u8,\n}\n", False)
    t.add(NOT_EXPANDED, "attribute on an enum variant",
          USE + "pub enum E_{ID} {\n    " + IH + "\n    A,\n}\n", False)
    t.add(NOT_EXPANDED, "attribute on a match arm",
          USE + "pub fn f_{ID}(x: u8) {\n    match x {\n        " + IH + "\n        _ => {}\n"
          "    }\n}\n", False)
    t.add(NOT_EXPANDED, "attribute on a function parameter",
          USE + "pub fn f_{ID}(" + IH + " x: u8) {}\n", False)
    t.add(NOT_EXPANDED, "inner attribute `#![invocation_handler]` of a function",
          USE + "pub fn h_{ID}(a: String, b: String) -> String {\n    #![invocation_handler]\n"
          "    a\n}\n", False)
    t.add(NOT_EXPANDED, "inner attribute `#![invocation_handler]` of a module",
          USE + "pub mod m_{ID} {\n    #![tamblor_sdk_macro::invocation_handler]\n    pub "
          + TWO + "\n}\n", False)
    # Inputs that fail before the macro sees the handler, or around it.
    broken = [
        ("`let` without a pattern before a handler", "pub fn f_{ID}() {\n    let\n}\n" + IH
         + "\n" + TWO + "\n"),
        ("parse error in the body of a refused handler",
         IH + "\npub fn h_{ID}(a: String, b: String) -> String {\n    let\n}\n"),
        ("parse error in the body of an accepted handler",
         IH + "\npub fn h_{ID}(a: String) -> String {\n    let = a;\n    a\n}\n"),
        ("missing comma between parameters",
         IH + "\npub fn h_{ID}(a: String b: String) -> String { a }\n"),
        ("number as a handler's name", IH + "\npub fn 1h_{ID}(a: String) -> String { a }\n"),
        ("stray tokens after a handler", IH + "\n" + TWO + "\n1 + 1\n"),
        ("`let` at module level before a handler", "let x_{ID} = 1;\n" + IH + "\n" + TWO + "\n"),
        ("attribute with nothing after it", "pub fn f_{ID}() {}\n" + IH + "\n"),
        ("attribute at the end of an impl",
         "pub struct S_{ID};\nimpl S_{ID} {\n    " + IH + "\n}\n"),
        ("attribute at the end of a block",
         "pub fn f_{ID}() {\n    " + IH + "\n}\n"),
        ("unterminated string in a handler", IH + "\npub fn h_{ID}() -> String {\n    \"abc\n}\n"),
        ("unclosed brace after a handler", IH + "\n" + TWO + "\npub fn f_{ID}() {\n"),
        ("mismatched delimiter in a handler", IH + "\npub fn h_{ID}(a: String] -> String { a }\n"),
        ("struct with a missing comma before a handler",
         "pub struct S_{ID} {\n    a: u8\n    b: u8,\n}\n" + IH + "\n" + TWO + "\n"),
        ("`pub(foo)` on a handler", IH + "\npub(foo) fn h_{ID}(a: String) -> String { a }\n"),
        ("doc comment documenting nothing after a handler", IH + "\n" + TWO + "\n/// Nothing.\n"),
        ("key-value form of the attribute", "#[invocation_handler = \"x\"]\n" + TWO + "\n"),
        ("handler with an unknown-prefix literal", IH + "\npub fn h_{ID}(a: String) -> String "
         "{ let _x = 1x; a }\n"),
        ("unicode escape out of range in a handler",
         IH + "\npub fn h_{ID}(a: String) -> String { let _c = '\\u{110000}'; a }\n"),
        ("handler after an unclosed char literal in a macro",
         DROP + "drop_{ID}! { ' }\n" + IH + "\n" + TWO + "\n"),
    ]
    for label, text in broken:
        t.add(NOT_EXPANDED, label, USE + text, False)


def add_attributes(t):
    forms = [
        ("full path without import", "", "#[tamblor_sdk_macro::invocation_handler]", EDITIONS),
        ("rooted full path", "", "#[::tamblor_sdk_macro::invocation_handler]",
         ("2018", "2021")),
        ("raw name", USE, "#[r#invocation_handler]", ("2021",)),
        ("spaced", USE, "# [ invocation_handler ]", ("2021",)),
        ("empty parentheses", USE, "#[invocation_handler()]", ("2021",)),
        ("empty brackets", USE, "#[invocation_handler[]]", ("2021",)),
        ("empty braces", USE, "#[invocation_handler{}]", ("2021",)),
        ("renamed on import", "use tamblor_sdk_macro::invocation_handler as ih_{ID};\n",
         "#[ih_{ID}]", ("2021",)),
        ("crate renamed", "use tamblor_sdk_macro as t_{ID};\n", "#[t_{ID}::invocation_handler]",
         ("2021",)),
        ("glob import", "use tamblor_sdk_macro::*;\n", "#[invocation_handler]", ("2021",)),
        ("re-exported by a module",
         "pub mod x_{ID} {\n    pub use tamblor_sdk_macro::invocation_handler;\n}\n",
         "#[x_{ID}::invocation_handler]", ("2021",)),
        ("re-exported, `self::` path",
         "pub mod x_{ID} {\n    pub use tamblor_sdk_macro::invocation_handler;\n}\n",
         "#[self::x_{ID}::invocation_handler]", ("2021",)),
        ("re-exported, `crate::` path",
         "pub mod x_{ID} {\n    pub use tamblor_sdk_macro::invocation_handler;\n}\n",
         "#[crate::{ID}::x_{ID}::invocation_handler]", ("2021",)),
        ("after a doc comment and `#[inline]`", USE,
         "/// Docs.\n#[inline]\n#[invocation_handler]\n#[allow(unused)]", ("2021",)),
        ("after `#[doc = ...]` with a bracket in the string", USE,
         "#[doc = \"]\"]\n#[invocation_handler]", ("2021",)),
        ("twice", USE, "#[invocation_handler]\n#[invocation_handler]", ("2021",)),
    ]
    for label, head, attr, editions in forms:
        t.add(ATTRIBUTES, f"attribute {label} on a refused handler",
              head + attr + "\n" + TWO + "\n", True, editions)
        if label != "twice":
            t.add(ATTRIBUTES, f"attribute {label} on an accepted handler",
                  head + attr + "\n" + OK + "\n", True, editions)
    # The probe takes any arguments: each case is valid Rust.
    args = ["init_fn = s_{ID}", "init_fn = r#s_{ID}", "init = s_{ID}", "init_fn: s_{ID}",
            'init_fn = "s"', "init_fn = s_{ID},", "init_fn", "init_fn = s_{ID}, x = y",
            "init_fn = self::s_{ID}", "init_fn = 1u7"]
    for a in args:
        for open_, close in (("(", ")"), ("[", "]")):
            t.add(ATTRIBUTES, f"arguments `{open_}{a}{close}`",
                  USE + "fn s_{ID}() {}\n#[invocation_handler" + open_ + a + close + "]\n" + OK
                  + "\n")
    others = [
        ("unresolved path ending in invocation_handler", "#[nowhere::invocation_handler]", False),
        ("tool path ending in invocation_handler", "#[rustfmt::invocation_handler]", True),
        ("clippy path ending in invocation_handler", "#[clippy::invocation_handler]", True),
    ]
    for label, attr, valid in others:
        t.add(ATTRIBUTES, label, USE + attr + "\n" + TWO + "\n", valid)


def cases():
    t = Tables()
    add_qualifiers(t)
    add_qualifier_sequences(t)
    add_qualifier_sweep(t)
    add_missing_keywords(t)
    add_wrong_case(t)
    add_defaultness(t)
    add_positions(t)
    add_macro_calls(t)
    add_extent(t)
    add_cfg(t)
    add_editions(t)
    add_not_expanded(t)
    add_attributes(t)
    for i, c in enumerate(t.cases, 1):
        c.id = f"c{i:04d}"
        c.file = c.id + ".rs"
    return t.cases
