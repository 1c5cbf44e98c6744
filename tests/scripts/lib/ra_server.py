"""Drives rust-analyzer's proc-macro server with the built macro, as the
editor does: newline-delimited JSON requests on its standard input, token
trees as flat arrays of numbers, spans as numeric ids (the server's default
span mode).

    ra_server.py SERVER MACRO_SO EXPAND_BIN

Checks, in one server process:
- `ListMacros` names `invocation_handler` as an attribute macro;
- an accepted handler expands to what tamblor-expand prints for it (the
  handler and `invoke`), every token of the handler keeps the id of its span
  and every group of it the ids of its delimiters;
- a refused handler expands to its `compile_error!`, at the offending token;
- the same answers over many calls.
Exits 77 (skipped) when the server speaks a protocol version this driver
does not know.
"""

import json
import re
import subprocess
import sys
import tempfile

# Versions whose flat trees this driver reads and writes: from 3 (global
# spans in the request) on; 5 added literal kinds and identifier rawness; 6
# changed only the other span mode.
KNOWN_VERSIONS = range(3, 7)
CLOSE_SPAN_VERSION = 2
EXTENDED_LEAF_VERSION = 5
CALL_SITE = 0
CALLS = 1000
# A flat tree's "no string".
NONE = 0xFFFFFFFF

# Token model: ("ident", text, raw, id), ("punct", char, joint, id),
# ("literal", text, id), ("group", delimiter, open_id, close_id, children).
DELIMITERS = {"(": ("paren", ")"), "[": ("bracket", "]"), "{": ("brace", "}")}
KIND_CODES = {"none": 0, "paren": 1, "brace": 2, "bracket": 3}
KIND_NAMES = {v: k for k, v in KIND_CODES.items()}
PUNCT = set("=<>!~+-*/%^&|@.,;:#$?'")
TOKEN = re.compile(
    r"""(?P<ws>\s+|//[^\n]*)
    |(?P<ident>(?:r\#)?[A-Za-z_][A-Za-z0-9_]*)
    |(?P<literal>"(?:[^"\\]|\\.)*"|[0-9][0-9_]*(?:[A-Za-z_][A-Za-z0-9_]*)?)
    |(?P<open>[(\[{])|(?P<close>[)\]}])
    |(?P<punct>[=<>!~+\-*/%^&|@.,;:\#$?'])""",
    re.X | re.S,
)


class Ids:
    """Hands out span ids; 0 is the call site."""

    def __init__(self):
        self.next = 1

    def __call__(self):
        self.next += 1
        return self.next - 1


def lex(text, ids):
    """The token trees of `text` (a small subset of Rust: identifiers,
    punctuation, strings and integers, groups), each with a fresh span id."""
    stack = [[]]
    opens = []
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise ValueError(f"cannot lex {text[pos:pos + 20]!r}")
        pos = m.end()
        kind = m.lastgroup
        s = m.group(kind)
        if kind == "ws":
            continue
        if kind == "ident":
            raw = s.startswith("r#")
            stack[-1].append(("ident", s[2:] if raw else s, raw, ids()))
        elif kind == "literal":
            stack[-1].append(("literal", s, ids()))
        elif kind == "punct":
            joint = pos < len(text) and text[pos] in PUNCT
            stack[-1].append(("punct", s, joint, ids()))
        elif kind == "open":
            opens.append((DELIMITERS[s][0], ids()))
            stack.append([])
        else:
            delimiter, open_id = opens.pop()
            children = stack.pop()
            stack[-1].append(("group", delimiter, open_id, ids(), children))
    assert not opens, "unbalanced input"
    return stack[0]


def literal_parts(text):
    """(kind code, symbol, suffix) of a literal, as version 5 sends them."""
    if text.startswith('"'):
        return 5, text[1:-1], ""
    m = re.fullmatch(r"([0-9][0-9_]*)([A-Za-z_][A-Za-z0-9_]*)?", text)
    return 3, m.group(1), m.group(2) or ""


def literal_text(kind, symbol, suffix):
    """The source text of a literal that the server sent in parts."""
    code, hashes = kind & 0xFF, "#" * (kind >> 8)
    forms = {1: "b'{}'", 2: "'{}'", 5: '"{}"', 6: 'r' + hashes + '"{}"' + hashes,
             7: 'b"{}"', 8: 'br' + hashes + '"{}"' + hashes, 9: 'c"{}"'}
    return forms.get(code, "{}").format(symbol) + suffix


def encode(trees, version, root_id):
    """The flat tree of `trees` under an invisible root, breadth first as the
    server's own writer lays it out."""
    flat = {"subtree": [], "literal": [], "punct": [], "ident": [], "token_tree": [], "text": []}
    strings = {}

    def intern(s):
        if s not in strings:
            strings[s] = len(flat["text"])
            flat["text"].append(s)
        return strings[s]

    subtrees = [("none", root_id, root_id, trees)]
    ranges = []
    i = 0
    while i < len(subtrees):
        _, _, _, children = subtrees[i]
        first = len(flat["token_tree"])
        for t in children:
            if t[0] == "group":
                subtrees.append((t[1], t[2], t[3], t[4]))
                flat["token_tree"].append((len(subtrees) - 1) << 2)
            elif t[0] == "literal":
                if version >= EXTENDED_LEAF_VERSION:
                    kind, symbol, suffix = literal_parts(t[1])
                    flat["literal"] += [t[2], intern(symbol), kind,
                                        intern(suffix) if suffix else NONE]
                    n = len(flat["literal"]) // 4
                else:
                    flat["literal"] += [t[2], intern(t[1])]
                    n = len(flat["literal"]) // 2
                flat["token_tree"].append((n - 1) << 2 | 1)
            elif t[0] == "punct":
                flat["punct"] += [t[3], ord(t[1]), 1 if t[2] else 0]
                flat["token_tree"].append((len(flat["punct"]) // 3 - 1) << 2 | 2)
            else:
                if version >= EXTENDED_LEAF_VERSION:
                    flat["ident"] += [t[3], intern(t[1]), 1 if t[2] else 0]
                    n = len(flat["ident"]) // 3
                else:
                    flat["ident"] += [t[3], intern(("r#" if t[2] else "") + t[1])]
                    n = len(flat["ident"]) // 2
                flat["token_tree"].append((n - 1) << 2 | 3)
        ranges.append((first, len(flat["token_tree"])))
        i += 1
    for (kind, open_id, close_id, _), (lo, hi) in zip(subtrees, ranges):
        ids = [open_id, close_id] if version >= CLOSE_SPAN_VERSION else [open_id]
        flat["subtree"] += ids + [KIND_CODES[kind], lo, hi]
    return flat


def decode(flat, version):
    """The token trees of a flat tree's invisible root."""
    n_sub = 5 if version >= CLOSE_SPAN_VERSION else 4
    n_lit = 4 if version >= EXTENDED_LEAF_VERSION else 2
    n_ident = 3 if version >= EXTENDED_LEAF_VERSION else 2
    sub = [flat["subtree"][i:i + n_sub] for i in range(0, len(flat["subtree"]), n_sub)]
    text = flat["text"]

    def leaf(tag, idx):
        if tag == 1:
            r = flat["literal"][idx * n_lit:(idx + 1) * n_lit]
            if version >= EXTENDED_LEAF_VERSION:
                suffix = text[r[3]] if r[3] != NONE else ""
                return ("literal", literal_text(r[2], text[r[1]], suffix), r[0])
            return ("literal", text[r[1]], r[0])
        if tag == 2:
            r = flat["punct"][idx * 3:(idx + 1) * 3]
            return ("punct", chr(r[1]), r[2] == 1, r[0])
        r = flat["ident"][idx * n_ident:(idx + 1) * n_ident]
        s = text[r[1]]
        raw = r[2] == 1 if version >= EXTENDED_LEAF_VERSION else s.startswith("r#")
        return ("ident", s[2:] if s.startswith("r#") else s, raw, r[0])

    def tree(i):
        r = sub[i]
        open_id, close_id = (r[0], r[1]) if n_sub == 5 else (r[0], r[0])
        lo, hi = r[-2], r[-1]
        children = []
        for code in flat["token_tree"][lo:hi]:
            tag, idx = code & 3, code >> 2
            children.append(tree(idx) if tag == 0 else leaf(tag, idx))
        return ("group", KIND_NAMES[r[-3]], open_id, close_id, children)

    root = tree(0)
    return root[4] if root[1] == "none" else [root]


def texts(trees):
    """The token texts, delimiters included, in order."""
    out = []
    for t in trees:
        if t[0] == "group":
            if t[1] != "none":
                out.append({"paren": "(", "bracket": "[", "brace": "{"}[t[1]])
            out += texts(t[4])
            if t[1] != "none":
                out.append({"paren": ")", "bracket": "]", "brace": "}"}[t[1]])
        else:
            out.append(("r#" if t[0] == "ident" and t[2] else "") + t[1])
    return out


def spans(trees):
    """Every (kind, text, ids) in order: a leaf's id, a group's two."""
    out = []
    for t in trees:
        if t[0] == "group":
            out.append(("group", t[1], (t[2], t[3])))
            out += spans(t[4])
        else:
            out.append((t[0], t[1], (t[-1],)))
    return out


class Server:
    def __init__(self, path):
        env = {"RUST_ANALYZER_INTERNALS_DO_NOT_USE": "1", "PATH": "/usr/bin:/bin"}
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1)

    def call(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the server closed its output")
            if line.startswith("{"):  # anything else is a macro printing
                return json.loads(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def expansion_of(expand_bin, attr, item):
    """What tamblor-expand prints for the item under the attribute."""
    with tempfile.NamedTemporaryFile("w", suffix=".rs") as f:
        f.write(f"#[invocation_handler{attr}]\n{item}\n")
        f.flush()
        return subprocess.run([expand_bin, f.name], capture_output=True, text=True).stdout


def main():
    server_path, so, expand_bin = sys.argv[1:4]
    results = []

    def check(ok, what):
        print(("ok " if ok else "FAILED ") + what)
        results.append(ok)
        return ok

    server = Server(server_path)
    version = server.call({"ApiVersionCheck": {}})["ApiVersionCheck"]
    if version not in KNOWN_VERSIONS:
        print(f"SKIPPED: the server speaks protocol version {version}; this test knows "
              f"{KNOWN_VERSIONS.start} to {KNOWN_VERSIONS.stop - 1}")
        server.close()
        return 77
    print(f"protocol version {version}")
    macros = server.call({"ListMacros": {"dylib_path": so}})["ListMacros"]
    check(macros.get("Ok") == [["invocation_handler", "Attr"]], f"ListMacros: {macros}")

    def expand(attr_text, item_text):
        ids = Ids()
        attr, item = lex(attr_text, ids), lex(item_text, ids)
        request = {"ExpandMacro": {
            "lib": so, "env": [], "current_dir": None,
            "macro_body": encode(item, version, ids()), "macro_name": "invocation_handler",
            "attributes": encode(attr, version, ids()),
            "has_global_spans": {"def_site": CALL_SITE, "call_site": CALL_SITE,
                                 "mixed_site": CALL_SITE},
        }}
        answer = server.call(request)["ExpandMacro"]
        if "Ok" not in answer:
            return item, None, answer
        return item, decode(answer["Ok"], version), None

    # An accepted handler: the handler as given, keeping its spans, then invoke.
    accepted_attr, accepted = "init_fn = setup", (
        '#[allow(unused_parens)] fn greeting((name): String) -> String '
        '{ let pair = (1, [2, 3]); format!("Hello, {}! {:?}", name, pair) }')
    item, out, err = expand(accepted_attr, accepted)
    if check(out is not None, f"the accepted handler expands (error: {err})"):
        want = texts(lex(expansion_of(expand_bin, f"({accepted_attr})", accepted), Ids()))
        check(texts(out) == want, "it expands to what tamblor-expand prints: the handler and invoke")
        given, back = spans(item), spans(out)[:len(spans(item))]
        lost = [(g, b) for g, b in zip(given, back) if g != b]
        check(not lost and len(back) == len(given),
              "every token and delimiter of the handler keeps its span ids"
              + (f"; first difference: {lost[0]}" if lost else ""))
        check(sum(1 for s in given if s[0] == "group") >= 6, "the handler holds 6 groups or more")

    # A refused handler: its compile_error!, at the offending token.
    refused = "const fn h(a: String) -> String { a }"
    item, out_refused, err = expand("", refused)
    if check(out_refused is not None, f"the refused handler expands (error: {err})"):
        const_id = item[0][3]
        got = spans(out_refused)
        check(texts(out_refused) == ["compile_error", "!", "{",
                                     "\"The invocation handler shouldn't be constant\"", "}"],
              f"it expands to its compile_error!: {' '.join(texts(out_refused))}")
        check(got[0] == ("ident", "compile_error", (const_id,)),
              f"at the offending token `const` (span {const_id}): {got[0]}")

    # Many calls: every answer the same as the first.
    if out is not None and out_refused is not None:
        same = 0
        for i in range(CALLS):
            again = expand(accepted_attr, accepted)[1] if i % 2 == 0 else expand("", refused)[1]
            same += again == (out if i % 2 == 0 else out_refused)
        check(same == CALLS, f"{same} of {CALLS} further calls gave the same answer")
    server.close()
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
